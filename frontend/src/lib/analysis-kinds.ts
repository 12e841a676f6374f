// The analyses that the run launcher sets up, in the order every menu lists them.

export interface AnalysisKind {
  id: "calibration" | "sensitivity" | "scenarios" | "statistics";
  label: string;
  menuLabel: string;
  description: string;
  routeSuffix: string;
}

export const ANALYSIS_KINDS: readonly AnalysisKind[] = [
  { id: "calibration", label: "Calibration", menuLabel: "Calibrate…", description: "Fit parameters to observations", routeSuffix: "/calibration" },
  { id: "sensitivity", label: "Sensitivity", menuLabel: "Sensitivity…", description: "Find which parameters matter", routeSuffix: "/sensitivity" },
  { id: "scenarios", label: "Scenarios", menuLabel: "Scenarios…", description: "Run model variations as a batch", routeSuffix: "/ensemble" },
  { id: "statistics", label: "Statistics", menuLabel: "Statistics…", description: "Frequency, trends, uncertainty", routeSuffix: "/statistics" },
];

export type AnalysisKindId = AnalysisKind["id"];

export function isAnalysisKindId(value: unknown): value is AnalysisKindId {
  return ANALYSIS_KINDS.some((k) => k.id === value);
}

/** An unknown id gives the first kind. */
export function analysisKind(id: unknown): AnalysisKind {
  return ANALYSIS_KINDS.find((k) => k.id === id) ?? ANALYSIS_KINDS[0];
}

// The page events through which parts of the interface ask one another to act.
export const PAGE_EVENTS = {
  commandPalette: "tarnlight:command-palette",
  runModel: "tarnlight:run-model",
  stopRun: "tarnlight:stop-run",
  runLauncher: "tarnlight:run-launcher",
} as const;
