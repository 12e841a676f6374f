// The rules of the sensitivity views: the setup form's methods, defaults,
// selection, run estimate, checks and request; the browser's record of a
// project's latest analysis; and how a result document reads in the chart,
// the ranking table and the description.
import { DEFAULT_METRIC } from "./metric-catalogue";
import { isPlainObject, storageGetJson, storageRemove, storageSet } from "./storage";

// ---- setup ----

export type SensitivityMethod = "nominal_range" | "morris" | "sobol";

export const SENSITIVITY_METHODS: readonly { id: SensitivityMethod; label: string; description: string; least: number }[] = [
  { id: "nominal_range", label: "Nominal range", description: "One-at-a-time swings from nominal to low/high. Fast screening.", least: 1 },
  { id: "morris", label: "Morris", description: "Elementary-effects screening for importance (μ*) and interactions (σ).", least: 2 },
  { id: "sobol", label: "Sobol", description: "Variance-based S1/ST indices. More Raven evaluations.", least: 2 },
];

export const methodInfo = (id: SensitivityMethod) => SENSITIVITY_METHODS.find((m) => m.id === id) ?? SENSITIVITY_METHODS[0];

export type SwingMode = "bounds" | "percent";

/** The form's settings; number fields hold the text as typed. */
export interface SensitivitySetup {
  method: SensitivityMethod;
  objective: string;
  trajectories: string;
  gridLevels: string;
  baseSamples: string;
  swingMode: SwingMode;
  swingPercent: string;
}

export const DEFAULT_SENSITIVITY_SETUP: SensitivitySetup = {
  method: "nominal_range",
  objective: DEFAULT_METRIC,
  trajectories: "10",
  gridLevels: "4",
  baseSamples: "",
  swingMode: "bounds",
  swingPercent: "20",
};

const wholeOr = (text: string, fallback: number) => {
  const v = Number.parseInt(text, 10);
  return Number.isFinite(v) ? v : fallback;
};
const numberOr = (text: string, fallback: number) => {
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? v : fallback;
};
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** The most Raven runs one analysis may make (the server refuses more). */
export const MAX_SENSITIVITY_RUNS = 2000;

/** Sobol's base samples N: as typed (at least 4), or when blank the most that N × (count + 2) ≤ 2000 allows, within 4..1000. */
export function sobolBaseSamples(setup: SensitivitySetup, count: number): number {
  const typed = Number.parseInt(setup.baseSamples, 10);
  if (Number.isFinite(typed)) return Math.max(4, typed);
  return clamp(Math.floor(MAX_SENSITIVITY_RUNS / (Math.max(0, count) + 2)), 4, 1000);
}

/** Raven runs the analysis will make for `count` selected keys (what the server counts against its limit). */
export function estimateRuns(setup: SensitivitySetup, count: number): number {
  if (count <= 0) return 0;
  if (setup.method === "morris") return clamp(wholeOr(setup.trajectories, 10), 2, 50) * (count + 1);
  if (setup.method === "sobol") return sobolBaseSamples(setup, count) * (count + 2);
  return 1 + 2 * count;
}

/** "Sobol · NSE · 3 parameters". */
export function summaryLine(method: SensitivityMethod, objective: string, count: number): string {
  return `${methodInfo(method).label} · ${objective} · ${count} parameter${count === 1 ? "" : "s"}`;
}

const leastMessage = (method: SensitivityMethod) => {
  const m = methodInfo(method);
  return m.least === 1 ? "Select at least one parameter." : `Select at least ${m.least} parameters for ${m.label}.`;
};

/** The line beside the run button. */
export function setupHint(a: { running: boolean; targetAvailable: boolean; method: SensitivityMethod; count: number; estimate: number }): string {
  if (a.running) return "An analysis is already running. Its results open in Sensitivity.";
  if (!a.targetAvailable) return "Add an observed/simulated target pair before running sensitivity.";
  if (a.count < methodInfo(a.method).least) return leastMessage(a.method);
  return `About ${a.estimate} Raven evaluations with the current settings.`;
}

export interface RangeText {
  min: string;
  max: string;
  nominal: string;
}

interface KeyValues {
  currentValue?: number | null;
  suggestedMin?: number | null;
  suggestedMax?: number | null;
}

const text = (v: number | null | undefined) => (typeof v === "number" && Number.isFinite(v) ? String(v) : "");

/** The model's suggested range of a key: its suggestions, else its current value; nominal is the current value. */
export function suggestedRange(v: KeyValues): RangeText {
  return { min: text(v.suggestedMin ?? v.currentValue), max: text(v.suggestedMax ?? v.currentValue), nominal: text(v.currentValue) };
}

interface GroupLike {
  name: string;
  current_value?: number | null;
  suggested_min?: number | null;
  suggested_max?: number | null;
  classes: readonly { class_name: string; current_value?: number | null; suggested_min?: number | null; suggested_max?: number | null }[];
}

const groupValues = (g: { current_value?: number | null; suggested_min?: number | null; suggested_max?: number | null }): KeyValues => ({
  currentValue: g.current_value,
  suggestedMin: g.suggested_min,
  suggestedMax: g.suggested_max,
});

/** The suggested range of every whole parameter and every class key. */
export function initialRanges(groups: readonly GroupLike[]): Record<string, RangeText> {
  const ranges: Record<string, RangeText> = {};
  for (const g of groups) {
    ranges[g.name] = suggestedRange(groupValues(g));
    for (const c of g.classes) ranges[`${g.name}::${c.class_name}`] = suggestedRange(groupValues(c));
  }
  return ranges;
}

export interface Selection {
  keys: string[];
  ranges: Record<string, RangeText>;
}

/**
 * Ticks or unticks a key: a ticked key is dropped; a class key replaces its
 * whole parameter, a whole parameter replaces its class keys. The key's range
 * goes back to its suggestion either way.
 */
export function toggleKey(sel: Selection, key: string, values: KeyValues): Selection {
  const ranges = { ...sel.ranges, [key]: suggestedRange(values) };
  if (sel.keys.includes(key)) return { keys: sel.keys.filter((k) => k !== key), ranges };
  const at = key.indexOf("::");
  const kept = at >= 0 ? sel.keys.filter((k) => k !== key.slice(0, at)) : sel.keys.filter((k) => !k.startsWith(`${key}::`));
  return { keys: [...kept, key], ranges };
}

const readRangeNumber = (t: string) => (t.trim() === "" ? NaN : Number(t));

/** The first problem of a run, in the order the form checks; none when it may run. */
export function selectionProblem(method: SensitivityMethod, keys: readonly string[], ranges: Readonly<Record<string, RangeText>>): string | undefined {
  if (keys.length < methodInfo(method).least) return leastMessage(method);
  for (const key of keys) {
    const r = ranges[key];
    if (!r) return `Missing bounds for ${key}.`;
    const [min, max, nominal] = [r.min, r.max, r.nominal].map(readRangeNumber);
    if (![min, max, nominal].every(Number.isFinite)) return `Enter valid numbers for ${key} (min, max, nominal).`;
    if (min >= max) return `${key}: min must be less than max.`;
    if (nominal < min || nominal > max) return `${key}: nominal must be between min (${min}) and max (${max}).`;
  }
  return undefined;
}

export interface TargetPair {
  pair_id: string;
  label?: string;
  available?: boolean;
  observed_file?: string | null;
  observation_type?: string | null;
  subbasin_id?: string | number | null;
  simulated_column?: string | null;
  simulated_label?: string | null;
}

export const targetPairLabel = (p: TargetPair): string => `${p.label || p.pair_id}${p.available === true ? "" : " (unavailable)"}`;

/** What POST /api/calibration/sensitivity takes. */
export interface SensitivityStartRequest {
  project_id: string;
  method: string;
  n_samples: number;
  objective_function: string;
  method_settings: { n_levels?: number; swing_mode?: string; swing_percent?: number };
  parameters: { name: string; min_value: number | null; max_value: number | null; default_value: number | null }[];
  calibration_pair_id: string;
  observed_file?: string;
  observed_variable: string;
  subbasin_id?: string | number;
  simulated_column?: string;
}

/** The start request, keys in the order the server documents them; absent pair fields are left out. */
export function sensitivityRequest(
  projectId: string,
  setup: SensitivitySetup,
  keys: readonly string[],
  ranges: Readonly<Record<string, RangeText>>,
  pair: TargetPair,
): SensitivityStartRequest {
  const nSamples = setup.method === "morris" ? wholeOr(setup.trajectories, 10) : setup.method === "sobol" ? sobolBaseSamples(setup, keys.length) : 1;
  const methodSettings =
    setup.method === "morris"
      ? { n_levels: wholeOr(setup.gridLevels, 4) }
      : setup.method === "nominal_range"
        ? { swing_mode: setup.swingMode, swing_percent: numberOr(setup.swingPercent, 20) }
        : {};
  const body: SensitivityStartRequest = {
    project_id: projectId,
    method: setup.method,
    n_samples: nSamples,
    objective_function: setup.objective,
    method_settings: methodSettings,
    parameters: keys.map((key) => ({
      name: key,
      min_value: readRangeNumber(ranges[key].min),
      max_value: readRangeNumber(ranges[key].max),
      default_value: readRangeNumber(ranges[key].nominal),
    })),
    calibration_pair_id: pair.pair_id,
    observed_file: pair.observed_file ?? undefined,
    observed_variable: pair.observation_type || "HYDROGRAPH",
    subbasin_id: pair.subbasin_id ?? undefined,
    simulated_column: pair.simulated_column ?? pair.simulated_label ?? undefined,
  };
  return JSON.parse(JSON.stringify(body)) as SensitivityStartRequest;
}

// ---- the browser's record of the latest analysis ----

export interface SensitivityJob {
  status: "running" | "completed" | "failed";
  startedAt: string;
  finishedAt?: string;
  summary: string;
  estimatedRuns: number;
  results?: unknown;
  error?: string;
  stopping?: boolean;
  /** Trials finished and planned, from the server's progress of a running analysis. */
  runsDone?: number;
  runsPlanned?: number;
  /** A running analysis this window did not start (after a reload, or from another window). */
  remote?: boolean;
}

/** The server's progress of the project's running analysis. */
export interface RunningSensitivity {
  summary: string;
  started_at: string;
  runs_done: number;
  runs_planned: number;
  stopping: boolean;
}

/** The server's progress of the project's running analysis as a running job, or none. */
export function jobFromRunning(running: RunningSensitivity | null): SensitivityJob | undefined {
  if (!running) return undefined;
  return {
    status: "running",
    startedAt: running.started_at,
    summary: running.summary,
    estimatedRuns: running.runs_planned,
    runsDone: running.runs_done,
    runsPlanned: running.runs_planned,
    stopping: running.stopping,
    remote: true,
  };
}

/** The state line of a running job: its progress when known, else its estimate. */
export function runningStateText(job: SensitivityJob, age: string): string {
  if (typeof job.runsPlanned === "number" && job.runsPlanned > 0) return `Started ${age} · ${job.runsDone ?? 0} of ${job.runsPlanned} model runs done`;
  return `Started ${age} · about ${job.estimatedRuns} model runs`;
}

export const SENSITIVITY_STOPPING_TEXT = "Stopping: the current Raven run is ended and the rest are skipped";

const jobStorageKey = (projectId: string) => `tarnlight.sensitivity.${projectId}`;

/** A finished job kept in the browser; a running one, or anything unreadable, is none. */
export function readStoredJob(projectId: string): SensitivityJob | undefined {
  const v = storageGetJson(jobStorageKey(projectId));
  if (!isPlainObject(v) || (v.status !== "completed" && v.status !== "failed")) return undefined;
  if (typeof v.startedAt !== "string" || typeof v.summary !== "string") return undefined;
  return { ...v, estimatedRuns: typeof v.estimatedRuns === "number" ? v.estimatedRuns : 0 } as SensitivityJob;
}

/** Keeps a finished job; none removes the record; a running job is never kept. */
export function storeJob(projectId: string, job: SensitivityJob | undefined): void {
  if (!job) storageRemove(jobStorageKey(projectId));
  else if (job.status !== "running") storageSet(jobStorageKey(projectId), JSON.stringify(job));
}

/** The job that a stored latest result stands for, or none. */
export function jobFromLatest(stored: unknown): SensitivityJob | undefined {
  if (!isPlainObject(stored)) return undefined;
  const results = stored.results;
  const n = isPlainObject(results) && typeof results.n_samples === "number" ? results.n_samples : 0;
  return {
    status: "completed",
    startedAt: typeof stored.started_at === "string" ? stored.started_at : "",
    finishedAt: typeof stored.finished_at === "string" ? stored.finished_at : undefined,
    summary: typeof stored.summary === "string" ? stored.summary : "",
    estimatedRuns: n,
    results,
  };
}

/** Whether a stored result finished after the shown job (a job without an end time is older than any). */
export function isNewerResult(stored: SensitivityJob, shown: SensitivityJob | undefined): boolean {
  if (!shown) return true;
  const a = Date.parse(stored.finishedAt ?? "");
  const b = Date.parse(shown.finishedAt ?? "");
  return Number.isFinite(a) && (!Number.isFinite(b) || a > b);
}

export const isStopAnswer = (message: string) => /stopped/i.test(message);

// ---- the result document ----

type ResultMethod = "morris" | "sobol" | "nominalrange" | string;

export const resultMethod = (result: unknown): ResultMethod => (isPlainObject(result) && typeof result.method === "string" ? result.method.toLowerCase() : "");

export function chartKey(method: ResultMethod): { key: string; label: string } {
  if (method === "morris") return { key: "mu_star", label: "μ*" };
  if (method === "sobol") return { key: "ST", label: "ST" };
  return { key: "absolute_swing", label: "|Δ objective|" };
}

interface ResultColumn {
  key: string;
  label: string;
  /** The index list of its 95 % intervals. */
  conf?: string;
}

export function resultColumns(method: ResultMethod): ResultColumn[] {
  if (method === "morris") {
    return [
      { key: "mu_star", label: "μ*" },
      { key: "mu", label: "μ" },
      { key: "sigma", label: "σ" },
    ];
  }
  if (method === "sobol") {
    return [
      { key: "S1", label: "S1", conf: "S1_conf" },
      { key: "ST", label: "ST", conf: "ST_conf" },
    ];
  }
  return [
    { key: "absolute_swing", label: "|Δ obj|" },
    { key: "relative_swing", label: "Rel. swing" },
    { key: "objective_low", label: "Obj low" },
    { key: "objective_high", label: "Obj high" },
  ];
}

const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function parts(result: unknown) {
  const r = isPlainObject(result) ? result : {};
  const names = Array.isArray(r.parameter_names) ? r.parameter_names.map(String) : [];
  const indices = isPlainObject(r.indices) ? r.indices : {};
  const metadata = isPlainObject(r.metadata) ? r.metadata : {};
  return { r, names, indices, metadata };
}

const entry = (indices: Record<string, unknown>, key: string, position: number): unknown => {
  const list = indices[key];
  return Array.isArray(list) ? list[position] : undefined;
};

/** One bar per parameter; values the server left out or wrote as null are drawn as 0. */
export function chartRows(result: unknown): { name: string; value: number }[] {
  const { names, indices } = parts(result);
  const { key } = chartKey(resultMethod(result));
  return names.map((name, i) => {
    const v = entry(indices, key, i);
    return { name, value: finite(v) ? v : 0 };
  });
}

const fixed4 = (v: unknown): string => (finite(v) ? v.toFixed(4) : "—");

interface RankingRow {
  rank: number;
  name: string;
  cells: { value: string; interval?: string }[];
}

/** The ranking table: rankings sorted by rank, each parameter's values read at its first place in the names. */
export function rankingRows(result: unknown): RankingRow[] {
  const { r, names, indices } = parts(result);
  const rankings = isPlainObject(r.rankings) ? r.rankings : {};
  const columns = resultColumns(resultMethod(result));
  return Object.entries(rankings)
    .filter((e): e is [string, number] => finite(e[1]))
    .sort((a, b) => a[1] - b[1])
    .map(([name, rank]) => {
      const at = names.indexOf(name);
      return {
        rank,
        name,
        cells: columns.map((c) => {
          const value = at < 0 ? "—" : fixed4(entry(indices, c.key, at));
          const conf = c.conf && at >= 0 ? entry(indices, c.conf, at) : undefined;
          const interval = Array.isArray(conf) && conf.length === 2 ? `${fixed4(conf[0])} – ${fixed4(conf[1])}` : undefined;
          return interval ? { value, interval } : { value };
        }),
      };
    });
}

const SOURCE_LABELS: Record<string, string> = { raven_diagnostics: "Raven Diagnostics.csv", hydrograph_aligned: "aligned hydrographs" };

/** "21 model evaluations · nominal objective 0.6123 · 2 failed". */
export function resultDescription(result: unknown): string {
  const { r, metadata } = parts(result);
  const failed = metadata.failed_model_runs;
  const source = typeof metadata.objective_source === "string" ? SOURCE_LABELS[metadata.objective_source] : undefined;
  return [
    `${finite(r.n_samples) ? r.n_samples : 0} model evaluations`,
    finite(metadata.objective_nominal) ? `nominal objective ${metadata.objective_nominal.toFixed(4)}` : undefined,
    source,
    finite(failed) && failed > 0 ? `${failed} failed` : undefined,
  ]
    .filter(Boolean)
    .join(" · ");
}

export function resultWarning(result: unknown): string | undefined {
  const w = parts(result).metadata.warning;
  return typeof w === "string" && w.trim() !== "" ? w : undefined;
}

export const exportName = (result: unknown, extension: "json" | "csv") => `sensitivity-${resultMethod(result) || "results"}.${extension}`;
