// The Calibration page's rules: which session it shows, remembered per
// project in the window's session storage; how a live message folds into the
// shown status; the notification of a status change; the texts of a session.
import type { CalibrationStatus } from "@/api";
import { algorithmLabel } from "@/lib/calibration-setup";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";

const storageKey = (projectId: string) => `calibration_id_${projectId}`;

/** The remembered id, "" after a discard, undefined when nothing is remembered or storage fails. */
export function readCalibrationSession(projectId: string): string | undefined {
  try {
    return window.sessionStorage.getItem(storageKey(projectId)) ?? undefined;
  } catch {
    return undefined;
  }
}

function write(fn: () => void) {
  try {
    fn();
  } catch {
    /* storage refused: nothing is remembered */
  }
}

export const rememberCalibrationSession = (projectId: string, id: string) => write(() => window.sessionStorage.setItem(storageKey(projectId), id));
export const forgetCalibrationSession = (projectId: string) => write(() => window.sessionStorage.removeItem(storageKey(projectId)));
export const discardCalibrationSession = (projectId: string) => write(() => window.sessionStorage.setItem(storageKey(projectId), ""));

export interface SessionListEntry {
  calibration_id: string;
  created_at?: string | null;
  algorithm?: string | null;
  status?: string | null;
}

/** The session shown: the URL's, else the remembered one, none after a discard, else the newest. */
export function shownSession(urlId: string | null, stored: string | undefined, list: readonly SessionListEntry[] | undefined): string | undefined {
  if (urlId) return urlId;
  if (stored !== undefined) return stored === "" ? undefined : stored;
  return list?.[0]?.calibration_id;
}

export type { CalibrationStatus };

const has = (o: Record<string, unknown>, k: string) => o[k] !== undefined;

/** Folds one live-channel message of type "status" into the shown status. */
export function mergeStatusMessage(prev: CalibrationStatus | undefined, msg: Record<string, unknown>, shownId: string): CalibrationStatus {
  const p = prev ?? {};
  const pick = <K extends keyof CalibrationStatus>(k: K) => (has(msg, k as string) ? (msg[k as string] as CalibrationStatus[K]) : p[k]);
  return {
    ...p,
    calibration_id: shownId,
    status: msg.status as string | undefined,
    current_iteration: has(msg, "current_iteration") ? (msg.current_iteration as number) : 0,
    max_iterations: has(msg, "max_iterations") ? (msg.max_iterations as number) : (p.max_iterations ?? 1000),
    best_objective: has(msg, "best_objective") ? (msg.best_objective as number | null) : null,
    best_parameters: has(msg, "best_parameters") ? (msg.best_parameters as Record<string, number> | null) : null,
    message: pick("message"),
    objective_function: pick("objective_function"),
    baseline_objective: pick("baseline_objective") ?? null,
    improved_over_baseline: pick("improved_over_baseline") ?? null,
    parameter_modes: pick("parameter_modes"),
  };
}

const ACTIVE_STATUSES = new Set(["running", "starting", "stopping"]);

interface StatusNotice {
  kind: "success" | "error" | "info";
  title: string;
  description: string;
}

const NOTICES: Record<string, [StatusNotice["kind"], string, string]> = {
  completed: ["success", "Calibration completed", "Review the calibrated parameters before accepting them into your project."],
  failed: ["error", "Calibration failed", "Check the calibration log for details."],
  stopped: ["info", "Calibration stopped", "Optimization was stopped."],
  interrupted: ["info", "Calibration interrupted", "The server restarted during calibration. Last saved progress is shown."],
};

export function statusNotice(status: CalibrationStatus): StatusNotice | undefined {
  const n = status.status ? NOTICES[status.status] : undefined;
  if (!n) return undefined;
  return { kind: n[0], title: n[1], description: status.message || n[2] };
}

/** Not improved: the search has ended and its best is exactly no better than the model as it stands. */
export const isNotImproved = (s: CalibrationStatus | undefined): boolean => !!s && !ACTIVE_STATUSES.has(s.status ?? "") && s.improved_over_baseline === false;

export function sessionLabel(entry: SessionListEntry, formats: DataFormats = {}): string {
  const when = entry.created_at ? formatDisplayDateTime(entry.created_at, formats) : entry.calibration_id.slice(0, 8);
  return [when, algorithmLabel(entry.algorithm), entry.status ?? ""].filter((p) => p !== "").join(" · ");
}

export const STATUS_TONE: Record<string, "info" | "success" | "destructive" | "warning"> = {
  running: "info",
  completed: "success",
  failed: "destructive",
  interrupted: "warning",
};

export const statusWord = (s: string | undefined): string => (s ? s.charAt(0).toUpperCase() + s.slice(1) : "Loading");

/** "X=1.234, Y=—" for the recent-iterations table. */
export function parameterText(parameters: Record<string, unknown> | null | undefined): string {
  return Object.entries(parameters ?? {})
    .map(([k, v]) => `${k}=${typeof v === "number" && Number.isFinite(v) ? v.toFixed(3) : "—"}`)
    .join(", ");
}
