// The rules of the calibration setup form: the searches and objectives it
// offers, its defaults, its checks in order, the settings each search sends,
// the parameter rows and the target pair.
import { metricOptions, type MetricCatalogue } from "./metric-catalogue";

export const BUILTIN_ALGORITHMS = [
  { value: "DDS", label: "DDS" },
  { value: "GA", label: "GA" },
] as const;

export const OSTRICH_ALGORITHMS = [
  { value: "OSTRICH-DDS", label: "Ostrich DDS" },
  { value: "OSTRICH-SCE", label: "Ostrich SCE-UA" },
  { value: "OSTRICH-PSO", label: "Ostrich PSO" },
] as const;

/** The objectives: every metric a run computes, then the mean of NSE and KGE (sent as "multi"). */
export const objectiveOptions = (catalogue: MetricCatalogue): { value: string; label: string }[] => [
  ...metricOptions(catalogue),
  { value: "multi", label: "Multi (NSE + KGE)" },
];

export const TRANSFORM_OPTIONS = [
  { value: "none", label: "No transform" },
  { value: "log", label: "Log" },
  { value: "sqrt", label: "Square root" },
  { value: "logit", label: "Logit" },
] as const;

export const MAX_ITERATIONS = 2000;
export const MIN_ITERATIONS = 2;

export function algorithmLabel(name: string | null | undefined): string {
  if (!name) return "";
  const upper = name.toUpperCase();
  return [...BUILTIN_ALGORITHMS, ...OSTRICH_ALGORITHMS].find((a) => a.value === upper)?.label ?? name;
}

export const isOstrichAlgorithm = (name: string): boolean => name.toUpperCase().startsWith("OSTRICH");

export const defaultPopulationSize = (n: number): number => Math.min(16, Math.max(6, 4 + 2 * n));

export function defaultSwarmSize(iterations: number): number {
  const it = Number.isFinite(iterations) ? iterations : 0;
  return Math.min(20, Math.max(4, Math.floor(it / 5)));
}

export interface ParameterRow {
  name: string;
  minValue: number;
  maxValue: number;
  defaultValue?: number;
  transform?: string;
}

export interface SetupFields {
  algorithm: string;
  iterations: number;
  r: string;
  population: string;
  crossover: string;
  mutation: string;
  complexes: string;
  swarmSize: string;
}

export const DEFAULT_FIELDS: SetupFields = {
  algorithm: "DDS",
  iterations: 1000,
  r: "0.2",
  population: "",
  crossover: "0.8",
  mutation: "0.1",
  complexes: "",
  swarmSize: "",
};

const blank = (text: string) => text.trim() === "";
const readNumber = (text: string) => (blank(text) ? NaN : Number(text));
const within = (text: string, lo: number, hi: number) => {
  const v = readNumber(text);
  return Number.isFinite(v) && v >= lo && v <= hi;
};
const wholeWithin = (text: string, lo: number, hi: number) => within(text, lo, hi) && Number.isInteger(readNumber(text));

/** The first problem of the settings, in the order the form checks them; none when they are valid. */
export function setupProblem(f: SetupFields, rows: readonly ParameterRow[], ostrichInstalled: boolean): string | undefined {
  if (!Number.isInteger(f.iterations) || f.iterations < MIN_ITERATIONS || f.iterations > MAX_ITERATIONS) {
    return `Iterations must be a whole number from 2 to ${MAX_ITERATIONS}.`;
  }
  const algorithm = f.algorithm.toUpperCase();
  if (isOstrichAlgorithm(algorithm)) {
    if (!ostrichInstalled) return "Ostrich wasn't found. Install it and set its path in Settings → Ostrich.";
    const odd = rows.filter((r) => r.transform !== undefined && r.transform !== "none" && r.transform !== "log");
    if (odd.length > 0) return `Ostrich supports only the log transform. Change the transform for ${odd.map((r) => r.name).join(", ")}.`;
  }
  if (algorithm === "DDS" || algorithm === "OSTRICH-DDS") {
    return within(f.r, 0.01, 1) ? undefined : "Perturbation (r) must be a number from 0.01 to 1.";
  }
  if (algorithm === "OSTRICH-SCE") {
    return blank(f.complexes) || wholeWithin(f.complexes, 1, 20) ? undefined : "Complexes must be a whole number from 1 to 20, or empty to let Ostrich choose.";
  }
  if (algorithm === "OSTRICH-PSO") {
    return blank(f.swarmSize) || wholeWithin(f.swarmSize, 4, 200) ? undefined : "Swarm size must be a whole number from 4 to 200, or empty for automatic.";
  }
  if (!blank(f.population) && !wholeWithin(f.population, 4, 200)) return "Population must be a whole number from 4 to 200, or empty for automatic.";
  if (!within(f.crossover, 0, 1)) return "Crossover must be a number from 0 to 1.";
  if (!within(f.mutation, 0, 1)) return "Mutation must be a number from 0 to 1.";
  return undefined;
}

function algorithmSettings(f: SetupFields): Record<string, number> {
  switch (f.algorithm.toUpperCase()) {
    case "DDS":
    case "OSTRICH-DDS":
      return { r: readNumber(f.r) };
    case "OSTRICH-SCE":
      return blank(f.complexes) ? {} : { complexes: readNumber(f.complexes) };
    case "OSTRICH-PSO":
      return blank(f.swarmSize) ? {} : { swarm_size: readNumber(f.swarmSize) };
    default: {
      const out: Record<string, number> = {};
      if (!blank(f.population)) out.population_size = readNumber(f.population);
      out.crossover_rate = readNumber(f.crossover);
      out.mutation_rate = readNumber(f.mutation);
      return out;
    }
  }
}

/** Ticks or unticks one picker key: a whole parameter and some of its classes exclude each other. */
export function toggleParameterRow(
  rows: readonly ParameterRow[],
  key: string,
  values: { currentValue?: number | null; suggestedMin?: number | null; suggestedMax?: number | null },
): ParameterRow[] {
  if (rows.some((r) => r.name === key)) return rows.filter((r) => r.name !== key);
  const at = key.indexOf("::");
  const kept = at >= 0 ? rows.filter((r) => r.name !== key.slice(0, at)) : rows.filter((r) => !r.name.startsWith(`${key}::`));
  const current = values.currentValue ?? NaN;
  return [
    ...kept,
    {
      name: key,
      minValue: values.suggestedMin ?? current,
      maxValue: values.suggestedMax ?? current,
      defaultValue: values.currentValue ?? undefined,
    },
  ];
}

export function startHint(args: {
  ready: boolean;
  problem: string | undefined;
  rows: number;
  algorithm: string;
  iterations: number;
  pairSelected: boolean;
  targetAvailable: boolean;
}): string {
  const { ready, problem, rows, pairSelected, targetAvailable } = args;
  if (ready) {
    return `${rows} parameter${rows === 1 ? "" : "s"} · ${algorithmLabel(args.algorithm)} · up to ${args.iterations.toLocaleString()} runs`;
  }
  if (problem && rows > 0 && pairSelected && targetAvailable) return problem;
  if (!pairSelected || !targetAvailable) {
    return rows === 0 ? "Choose a calibration pair and at least one parameter to start." : "Choose a calibration pair with observed data to start.";
  }
  return "Pick at least one parameter to tune.";
}

// ---- the target pair ----

export interface CalibrationPair {
  pair_id: string;
  label?: string;
  observation_type?: string | null;
  observed_file?: string | null;
  subbasin_id?: string | number | null;
  simulated_column?: string | null;
  simulated_label?: string | null;
  observed_count?: number;
  available?: boolean;
  ready?: boolean;
}

export interface PairsAnswer {
  pairs?: CalibrationPair[];
  default_pair_id?: string | null;
  message?: string | null;
}

export interface TargetPreview {
  available?: boolean;
  count?: number;
  simulated_label?: string | null;
  calibration_pair_id?: string | null;
  message?: string | null;
}

export function defaultPair(answer: PairsAnswer | undefined): CalibrationPair | undefined {
  const pairs = answer?.pairs ?? [];
  return pairs.find((p) => p.pair_id === answer?.default_pair_id) ?? pairs.find((p) => p.available === true) ?? pairs[0];
}

/**
 * What the chosen pair offers. The preview describes the server's default
 * pair; any other pair is described by its own entry of the pairs answer.
 */
export function pairTarget(pair: CalibrationPair, preview: TargetPreview | undefined): TargetPreview | undefined {
  if (!preview) return undefined;
  if (preview.calibration_pair_id == null || preview.calibration_pair_id === pair.pair_id) return preview;
  return { available: pair.ready === true, count: pair.observed_count ?? 0, simulated_label: pair.simulated_label ?? null, calibration_pair_id: pair.pair_id };
}

export const pairOptionLabel = (p: CalibrationPair): string => `${p.label ?? p.pair_id} (${p.observation_type ?? ""})`;

// ---- the parameter groups ----

/** One class's value of a parameter in the .rvp table, with the range a search suggests for it. */
interface ParameterClass {
  class_name: string;
  current_value: number | null;
  suggested_min: number | null;
  suggested_max: number | null;
}

/** A calibratable parameter of the project's .rvp: its first value, the suggested range and its classes. */
export interface ParameterGroup {
  name: string;
  table: string;
  current_value: number | null;
  suggested_min: number | null;
  suggested_max: number | null;
  /** The .rvp file it was read from. */
  source: string;
  /** "scale" or "shift" when its classes hold different values. */
  group_mode: string | null;
  classes: ParameterClass[];
}

/** The model's current value of each .rvp key ("NAME", "NAME::CLASS"), keyed in upper case. */
export function currentValuesByKey(
  groups: readonly (Pick<ParameterGroup, "name" | "current_value"> & { classes: readonly Pick<ParameterClass, "class_name" | "current_value">[] })[],
): Map<string, number> {
  const out = new Map<string, number>();
  const put = (key: string, v: number | null | undefined) => {
    if (typeof v === "number" && Number.isFinite(v)) out.set(key.toUpperCase(), v);
  };
  for (const g of groups) {
    put(g.name, g.current_value);
    for (const c of g.classes) put(`${g.name}::${c.class_name}`, c.current_value);
  }
  return out;
}

/** The accept preview's lines: each key with its current value and the value to write, "old → new". */
export function acceptPreviewLines(
  best: Record<string, unknown>,
  current: Map<string, number>,
  format: (v: unknown) => string,
): { label: string; value: string }[] {
  return Object.entries(best).map(([name, v]) => {
    const old = current.get(name.toUpperCase());
    return { label: name, value: `${old === undefined ? "—" : format(old)} → ${format(v)}` };
  });
}

// ---- the start request ----

export interface StartRequest {
  projectId: string;
  rows: readonly ParameterRow[];
  objective: string;
  fields: SetupFields;
  pair: CalibrationPair;
}

const finiteOrNull = (v: number | undefined) => (v === undefined ? undefined : Number.isFinite(v) ? v : null);

/** A parameter's range as a start request sends it; a number that isn't finite is null. */
export interface ParameterRangeRequest {
  name: string;
  min_value?: number | null;
  max_value?: number | null;
  default_value?: number | null;
  transform?: string;
}

/** What POST /api/calibration/start takes. */
export interface CalibrationStartRequest {
  project_id: string;
  parameters: ParameterRangeRequest[];
  objective_function: string;
  algorithm: string;
  algorithm_settings: Record<string, number | null | undefined>;
  max_iterations?: number | null;
  calibration_pair_id: string;
  observed_variable: string;
  observed_file?: string;
  subbasin_id?: string | number;
  simulated_column?: string;
}

/** The start body with its keys in order; absent values are left out, numbers that aren't finite are null. */
export function toCalibrationStartRequest(req: StartRequest): CalibrationStartRequest {
  const body: CalibrationStartRequest = {
    project_id: req.projectId,
    parameters: req.rows.map((r) => {
      const p: ParameterRangeRequest = {
        name: r.name,
        min_value: finiteOrNull(r.minValue),
        max_value: finiteOrNull(r.maxValue),
        default_value: finiteOrNull(r.defaultValue),
      };
      if (r.transform && r.transform !== "none") p.transform = r.transform;
      return p;
    }),
    objective_function: req.objective,
    algorithm: req.fields.algorithm,
    algorithm_settings: Object.fromEntries(Object.entries(algorithmSettings(req.fields)).map(([k, v]) => [k, finiteOrNull(v)])),
    max_iterations: finiteOrNull(req.fields.iterations),
    calibration_pair_id: req.pair.pair_id,
    observed_variable: req.pair.observation_type || "HYDROGRAPH",
    observed_file: req.pair.observed_file ?? undefined,
    subbasin_id: req.pair.subbasin_id ?? undefined,
    simulated_column: req.pair.simulated_column ?? req.pair.simulated_label ?? undefined,
  };
  return JSON.parse(JSON.stringify(body)) as CalibrationStartRequest;
}
