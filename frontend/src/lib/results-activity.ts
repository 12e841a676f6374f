// The results column's texts: ages in words, the run count, calibration
// algorithm labels and the activity cards of what runs now.

function roundedUnit(n: number, one: string, many: string): string {
  const r = Math.round(n);
  return r === 1 ? `1 ${one}` : `${r} ${many}`;
}

/** "40 seconds ago", "2 days ago"…; none for a missing or unreadable time. */
export function ageInWords(time: string | null | undefined, now: Date): string | undefined {
  if (!time) return undefined;
  const t = new Date(time);
  if (Number.isNaN(t.getTime())) return undefined;
  let ms = Math.abs(now.getTime() - t.getTime());
  const s = ms / 1000;
  let words: string;
  if (s < 60) words = roundedUnit(s, "second", "seconds");
  else if (s < 3600) words = roundedUnit(s / 60, "minute", "minutes");
  else if (s < 86400) words = roundedUnit(s / 3600, "hour", "hours");
  else {
    ms = Math.abs(ms - (t.getTimezoneOffset() - now.getTimezoneOffset()) * 60_000);
    const days = ms / 86_400_000;
    if (days < 30) words = roundedUnit(days, "day", "days");
    else if (days < 365) {
      const months = Math.round(days / 30);
      words = months === 12 ? "1 year" : roundedUnit(months, "month", "months");
    } else words = roundedUnit(days / 365, "year", "years");
  }
  return `${words} ago`;
}

export function runCountText(statuses: string[]): string {
  if (statuses.length === 0) return "Readiness and history";
  const n = statuses.length;
  const failed = statuses.filter((s) => s === "failed").length;
  return `${n} run${n === 1 ? "" : "s"}${failed > 0 ? ` · ${failed} failed` : ""}`;
}

const ALGORITHMS: Record<string, string> = {
  DDS: "DDS",
  GA: "GA",
  "OSTRICH-DDS": "Ostrich DDS",
  "OSTRICH-SCE": "Ostrich SCE-UA",
  "OSTRICH-PSO": "Ostrich PSO",
};

export function algorithmLabel(algorithm: unknown): string {
  if (typeof algorithm !== "string" || !algorithm) return "";
  return ALGORITHMS[algorithm.toUpperCase()] ?? algorithm;
}

export function readableStatus(status: unknown): string {
  const s = typeof status === "string" ? status.replaceAll("_", " ") : "";
  return s.charAt(0).toUpperCase() + s.slice(1);
}

/** The parameter with the smallest rank; ties keep entry order. */
export function topRanked(rankings: unknown): string | undefined {
  if (typeof rankings !== "object" || rankings === null) return undefined;
  let best: [string, number] | undefined;
  for (const [name, rank] of Object.entries(rankings)) {
    if (typeof rank !== "number") continue;
    if (!best || rank < best[1]) best = [name, rank];
  }
  return best?.[0];
}

export const joinParts = (parts: (string | undefined | null | false)[]) => parts.filter(Boolean).join(" · ");

interface CalibrationSession {
  calibration_id: string;
  status?: string;
  algorithm?: string;
  objective_function?: string;
  best_objective?: unknown;
  current_iteration?: number;
  max_iterations?: number;
  updated_at?: string;
}

interface ScenarioBatch {
  batch_id: string;
  name?: string;
  status?: string;
  finished_jobs?: number;
  completed_jobs?: number;
  total_jobs?: number;
  progress?: number;
}

export interface ActivityCard {
  key: string;
  title: string;
  detail?: string;
  progress?: number;
  to: string;
}

export const ACTIVE_SESSION = ["running", "starting", "initializing", "stopping"];
export const ACTIVE_BATCH = ["running", "pending"];

export function sessionCard(s: CalibrationSession): ActivityCard {
  const max = s.max_iterations ?? 0;
  const cur = s.current_iteration ?? 0;
  const best = typeof s.best_objective === "number" ? `best ${s.objective_function ?? ""} ${s.best_objective.toFixed(3)}`.replace(/\s{2,}/g, " ") : undefined;
  return {
    key: `cal:${s.calibration_id}`,
    title: s.status === "stopping" ? "Stopping calibration" : "Calibrating",
    detail: joinParts([algorithmLabel(s.algorithm), max > 0 && `${cur}/${max} runs`, best]),
    ...(max > 0 ? { progress: (cur / max) * 100 } : {}),
    to: `/calibration?session=${encodeURIComponent(s.calibration_id)}`,
  };
}

export const finishedJobs = (b: ScenarioBatch) => b.finished_jobs ?? b.completed_jobs ?? 0;

export function batchCard(b: ScenarioBatch): ActivityCard {
  return {
    key: `batch:${b.batch_id}`,
    title: `Batch · ${b.name ?? ""}`,
    detail: `${finishedJobs(b)} of ${b.total_jobs ?? 0} scenarios done`,
    progress: b.progress ?? 0,
    to: "/ensemble?view=batches",
  };
}

/** The KGE change mark, when the change is big enough to show. */
export function kgeChange(delta: unknown): { arrow: "▲" | "▼"; text: string } | null {
  if (typeof delta !== "number" || !Number.isFinite(delta) || Math.abs(delta) < 0.005) return null;
  return { arrow: delta > 0 ? "▲" : "▼", text: Math.abs(delta).toFixed(2) };
}

interface RunOutcome {
  status: string;
  message?: string | null;
  error?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
}

/** What the latest-run card says, from the runs newest first. */
export interface LatestRunView<R extends RunOutcome> {
  title: string;
  /** The run the card leads to; its time is the card's age. */
  run: R;
  /** The reason of a failed run, as the Run page words it. */
  failure?: string;
  /** The run whose fit the card shows (the latest that completed); none for a failure or when none completed. */
  scored?: R;
  /** A line that says which run the fit is of when it is not the latest. */
  note?: string;
}

export function latestRunView<R extends RunOutcome>(runs: readonly R[], now: Date): LatestRunView<R> | undefined {
  const latest = runs[0];
  if (!latest) return undefined;
  const text = (v: string | null | undefined) => (typeof v === "string" && v.trim() ? v.trim() : undefined);
  if (latest.status === "failed") {
    // The record's error is Raven's own reason (a time limit, an input error); its message only says that the run failed.
    return { title: "Last run failed", run: latest, failure: text(latest.error) ?? text(latest.message) ?? "Open Runs for the first Raven error." };
  }
  const completed = runs.find((r) => r.status === "completed");
  if (latest.status === "completed") return { title: "Latest run", run: latest, scored: latest };
  const title = latest.status === "cancelled" ? "Last run stopped" : `Last run ${readableStatus(latest.status).toLowerCase()}`;
  if (!completed) return { title, run: latest, note: "No completed run to score yet." };
  const age = ageInWords(completed.completed_at ?? completed.started_at, now);
  return { title, run: latest, scored: completed, note: `Fit of the last completed run${age ? `, ${age}` : ""}` };
}
