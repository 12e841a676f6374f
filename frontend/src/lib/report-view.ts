// The Reports view's own rules: the section order, presets and formats, how
// the choices change, which sections go into a report, the requests sent for
// the preview and for a new report, and the texts of the saved-report list.

import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import { isNewerResult, jobFromLatest, type SensitivityJob } from "@/lib/sensitivity";

export const REPORT_SECTION_IDS = ["overview", "data", "performance", "water_balance", "calibration", "sensitivity", "scenarios", "warnings"] as const;
type ReportSectionId = (typeof REPORT_SECTION_IDS)[number];

export type ReportPresetId = "full" | "calibration" | "summary";
interface ReportPreset {
  id: ReportPresetId;
  label: string;
  title: string;
  sections: readonly ReportSectionId[];
}

export const REPORT_PRESETS: readonly ReportPreset[] = [
  { id: "full", label: "Full technical", title: "Technical report", sections: REPORT_SECTION_IDS },
  {
    id: "calibration",
    label: "Calibration summary",
    title: "Calibration summary",
    sections: ["overview", "performance", "calibration", "sensitivity", "warnings"],
  },
  { id: "summary", label: "One-page summary", title: "Model summary", sections: ["overview", "performance", "water_balance"] },
];

export type ReportFormatId = "pdf" | "docx" | "pptx" | "markdown";
export const REPORT_FORMATS: readonly { value: ReportFormatId; label: string; description: string }[] = [
  { value: "pdf", label: "PDF", description: "For sharing and printing" },
  { value: "docx", label: "Word", description: "To edit before sending" },
  { value: "pptx", label: "PowerPoint", description: "One slide per section and chart" },
  { value: "markdown", label: "Markdown", description: "Plain text for notes, wikis and Git (no charts)" },
];

export const formatLabel = (format: ReportFormatId) => REPORT_FORMATS.find((f) => f.value === format)?.label ?? format;

/** The choices of the view; `preset` null is a custom choice of sections. */
export interface ReportChoices {
  preset: ReportPresetId | null;
  title: string;
  titleEdited: boolean;
  sections: ReportSectionId[];
}

export const INITIAL_REPORT_CHOICES: ReportChoices = {
  preset: "full",
  title: "Technical report",
  titleEdited: false,
  sections: [...REPORT_SECTION_IDS],
};

const inOrder = (ids: Iterable<string>): ReportSectionId[] => {
  const set = new Set(ids);
  return REPORT_SECTION_IDS.filter((id) => set.has(id));
};

export type ReportChoiceAction =
  | { type: "preset"; preset: ReportPresetId }
  | { type: "title"; title: string }
  | { type: "toggle"; section: ReportSectionId; on: boolean }
  | { type: "all" }
  | { type: "none" };

export function reportChoicesReducer(state: ReportChoices, action: ReportChoiceAction): ReportChoices {
  switch (action.type) {
    case "preset": {
      const preset = REPORT_PRESETS.find((p) => p.id === action.preset);
      if (!preset) return state;
      return { ...state, preset: preset.id, sections: [...preset.sections], title: state.titleEdited ? state.title : preset.title };
    }
    case "title":
      return { ...state, title: action.title, titleEdited: true };
    case "toggle": {
      const rest = state.sections.filter((s) => s !== action.section);
      return { ...state, preset: null, sections: inOrder(action.on ? [...rest, action.section] : rest) };
    }
    case "all":
      return { ...state, preset: "full", sections: [...REPORT_SECTION_IDS] };
    case "none":
      return { ...state, preset: null, sections: [] };
  }
}

// ---------- what the preview answers ----------

interface SectionInfo {
  id: string;
  label?: string;
  description?: string;
  available?: boolean;
  reason?: string | null;
}

export type ReportBlock =
  | { type: "text"; text: string }
  | { type: "note"; text: string }
  | { type: "facts"; items: { label: string; value: string }[] }
  | { type: "table"; columns: string[]; rows: string[][] }
  | { type: "chart"; chart: ReportChartData }
  | { type: string };

export interface ReportChartData {
  title: string;
  x_label: string;
  y_label: string;
  x: string[];
  series: { label: string; values: (number | null)[] }[];
}

export interface ReportDocument {
  title: string;
  subtitle: string;
  sections: { id: string; heading: string; blocks: ReportBlock[] }[];
}

export interface ReportPreviewAnswer {
  success?: boolean;
  document: ReportDocument;
  sections: SectionInfo[];
}

/** A section counts as available unless the preview says otherwise. */
export const sectionAvailable = (info: readonly SectionInfo[] | undefined, id: string) => info?.find((s) => s.id === id)?.available !== false;

/** The chosen sections that the preview has not ruled out, in report order. */
export const includedSections = (chosen: readonly string[], info: readonly SectionInfo[] | undefined): ReportSectionId[] =>
  inOrder(chosen).filter((id) => sectionAvailable(info, id));

// ---------- requests ----------

interface ReportOutput {
  includeCharts: boolean;
  includeTables: boolean;
  chartColors: readonly string[];
}

export interface ReportPreviewRequest {
  project_id: string;
  sections: ReportSectionId[];
  options: { include_charts: boolean; include_tables: boolean; chart_colors: string[] };
  sensitivity?: unknown;
}

export function previewRequest(projectId: string, sections: readonly ReportSectionId[], output: ReportOutput, sensitivity?: unknown): ReportPreviewRequest {
  const body: ReportPreviewRequest = {
    project_id: projectId,
    sections: [...sections],
    options: { include_charts: output.includeCharts, include_tables: output.includeTables, chart_colors: [...output.chartColors] },
  };
  if (sensitivity !== undefined) body.sensitivity = sensitivity;
  return body;
}

/**
 * The sensitivity analysis a report shows: the browser's last finished job,
 * or the server's stored result when that is newer or the browser holds none;
 * only a completed job with results counts.
 */
export function reportSensitivity(stored: SensitivityJob | undefined, latest: unknown): { summary: string; results: unknown } | undefined {
  const saved = jobFromLatest(latest);
  const job = saved && isNewerResult(saved, stored) ? saved : stored;
  if (job?.status !== "completed" || job.results === undefined || job.results === null) return undefined;
  return { summary: job.summary, results: job.results };
}

export type ReportGenerateRequest = ReportPreviewRequest & { title: string; format: ReportFormatId; report_type?: "executive" };

/** The report to create; the one-page summary is asked for as the executive kind, which the writers fit on one page. */
export const generateRequest = (
  preview: ReportPreviewRequest,
  included: readonly ReportSectionId[],
  title: string,
  format: ReportFormatId,
  preset: ReportPresetId | null = null,
): ReportGenerateRequest => ({ ...preview, sections: [...included], title, format, ...(preset === "summary" ? { report_type: "executive" as const } : {}) });

// ---------- drawing the preview ----------

/** Number-like cells (digits, signs, points, exponents, dashes) get tabular figures. */
export const isFigureCell = (text: string) => text !== "" && /^[0-9.eE\-—]+$/.test(text);

/** One colour per series: the observed colour for observed series, the palette in turn for the rest. */
export function reportSeriesColors(labels: readonly string[], palette: readonly string[], observed: string): string[] {
  let next = 0;
  return labels.map((label) => {
    if (label.toLowerCase().includes("observed")) return observed;
    const colour = palette.length > 0 ? palette[next % palette.length] : observed;
    next += 1;
    return colour;
  });
}

export const chartCaption = (chart: Pick<ReportChartData, "x_label" | "y_label">) => `${chart.y_label} by ${chart.x_label.toLowerCase()}`;

export const previewHeading = (title: string, document: ReportDocument | undefined) => title || document?.title || "Report";

// ---------- the saved-report list ----------

export interface SavedReport {
  filename: string;
  format?: string;
  size?: number;
  modified?: string;
}

export function reportSizeText(size: unknown): string {
  if (typeof size !== "number" || !Number.isFinite(size) || size < 0) return "—";
  if (size < 1024) return `${size} B`;
  if (size < 1024 * 1024) return `${(size / 1024).toFixed(1)} KB`;
  return `${(size / (1024 * 1024)).toFixed(1)} MB`;
}

export function reportTimeText(modified: string | undefined, formats: DataFormats = {}): string {
  const text = modified ?? "";
  const t = new Date(text);
  return Number.isNaN(t.getTime()) ? text : formatDisplayDateTime(t, formats);
}

export const savedReportLine = (r: SavedReport, formats: DataFormats = {}) =>
  `${r.format ?? ""} · ${reportSizeText(r.size)} · ${reportTimeText(r.modified, formats)}`;

export const savedReportsDescription = (count: number) => (count > 0 ? `${count} in the project's reports folder.` : "No reports yet.");

/**
 * A saved report's name in two parts, so that a narrow list cuts the first
 * and always shows the second: its unique part and extension ("-1a2b3c4d.pdf").
 */
export function reportNameParts(filename: string): { head: string; tail: string } {
  const m = /-[0-9a-f]{8}\.[a-z]+$/.exec(filename);
  return m ? { head: filename.slice(0, m.index), tail: m[0] } : { head: filename, tail: "" };
}
