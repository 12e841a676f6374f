// The new-scenario dialog's form: its defaults, the checks before saving, the
// `parameters` object it sends and the form read back from a stored scenario.
import type { ParameterGroup } from "@/api";
import { formatDisplayDayMonth, type DataFormats } from "@/lib/formats";
import { isObject, parseNumberList, readNumber, type Json, type ScenarioView } from "./scenario-labels";

export type FormKind = "climate_change" | "land_use" | "parameters" | "water_use" | "inputs" | "parameter_sensitivity";

export const FORM_KINDS: readonly { value: FormKind; label: string; description: string }[] = [
  { value: "climate_change", label: "Climate change", description: "Change temperature, precipitation and evaporation." },
  { value: "land_use", label: "Land use change", description: "Reassign HRUs between land-cover classes." },
  { value: "parameters", label: "Parameters", description: "Set or scale model parameters, or use a calibrated set." },
  { value: "water_use", label: "Water use", description: "Withdrawals and minimum flows at subbasin outlets." },
  { value: "inputs", label: "Period & inputs", description: "Other dates, or replacement forcing and starting conditions." },
  { value: "parameter_sensitivity", label: "Parameter ensemble", description: "Many runs sampling parameter ranges." },
];

export const FALLBACK_PARAMETERS = ["SNOW_SWI", "RAINSNOW_TEMP", "MELT_FACTOR", "DD_MELT_TEMP", "BASEFLOW_COEFF", "PERC_COEFF", "K_INTERFLOW", "K_BASEFLOW"];

type ClimateMode = "yearly" | "monthly" | "grid";

export interface FlowRow {
  key: string;
  subbasin: string;
  byMonth: boolean;
  value: number;
  monthly: number[];
}

interface StoredReplacement {
  original_name: string;
  size: number;
  warnings: string[];
}

interface ReplacementRow {
  key: string;
  target: string;
  file: File | null;
  stored: StoredReplacement | null;
}

interface ParameterEdit {
  mode: "multiply" | "set";
  value: number;
}

interface CalibratedSet {
  label: string;
  sessionId?: string;
  values: Record<string, number>;
}

export interface LandUseTargets {
  urbanization: string;
  deforestation: string;
  agriculture: string;
}

export interface ScenarioForm {
  kind: FormKind;
  name: string;
  description: string;
  climateMode: ClimateMode;
  temperature: number;
  precipitation: number;
  monthlyTemperature: number[];
  monthlyPrecipitation: number[];
  gridTemperatures: string;
  gridPrecipitation: string;
  pet: number;
  shiftNormals: boolean;
  startYear: number;
  endYear: number;
  urbanization: number;
  deforestation: number;
  agriculture: number;
  targets: LandUseTargets;
  edits: Record<string, ParameterEdit>;
  calibrated: CalibratedSet | null;
  ensembleParameters: string[];
  ranges: Record<string, [number, number]>;
  members: number;
  withdrawals: FlowRow[];
  minimumFlows: FlowRow[];
  periodOn: boolean;
  periodStart: string;
  periodEnd: string;
  replacements: ReplacementRow[];
}

export const GRID_TEMPERATURES = "0, 1, 2, 3, 4";
export const GRID_PRECIPITATION = "0.8, 0.9, 1, 1.1, 1.2";

export function newScenarioForm(): ScenarioForm {
  return {
    kind: "climate_change",
    name: "",
    description: "",
    climateMode: "yearly",
    temperature: 0,
    precipitation: 1,
    monthlyTemperature: Array(12).fill(0),
    monthlyPrecipitation: Array(12).fill(1),
    gridTemperatures: GRID_TEMPERATURES,
    gridPrecipitation: GRID_PRECIPITATION,
    pet: 1,
    shiftNormals: true,
    startYear: 2030,
    endYear: 2050,
    urbanization: 0,
    deforestation: 0,
    agriculture: 0,
    targets: { urbanization: "", deforestation: "", agriculture: "" },
    edits: {},
    calibrated: null,
    ensembleParameters: [],
    ranges: {},
    members: 8,
    withdrawals: [],
    minimumFlows: [],
    periodOn: false,
    periodStart: "",
    periodEnd: "",
    replacements: [],
  };
}

/** The form after a new scenario was saved: the yearly change, normals, years, land use and ensemble stay. */
export function resetAfterCreate(f: ScenarioForm): ScenarioForm {
  return {
    ...newScenarioForm(),
    temperature: f.temperature,
    precipitation: f.precipitation,
    shiftNormals: f.shiftNormals,
    startYear: f.startYear,
    endYear: f.endYear,
    urbanization: f.urbanization,
    deforestation: f.deforestation,
    agriculture: f.agriculture,
    targets: f.targets,
    ensembleParameters: f.ensembleParameters,
    ranges: f.ranges,
    members: f.members,
  };
}

let rowCounter = 0;
export const nextRowKey = (): string => `row-${++rowCounter}`;

export function newFlowRow(subbasin = ""): FlowRow {
  return { key: nextRowKey(), subbasin, byMonth: false, value: 1, monthly: Array(12).fill(1) };
}

/** Members typed by the user: the leading digits, 0 or none meaning 8, within 2..20. */
export function readMembers(text: string): number {
  const m = /^\s*(\d+)/.exec(text);
  const n = m ? Number(m[1]) : 0;
  return Math.min(20, Math.max(2, n === 0 ? 8 : n));
}

// ---------------------------------------------------------------------------
// Grid

interface GridSummary {
  temperatures: number[];
  factors: number[];
  runs: number;
  noChangeCell: boolean;
}

export function gridSummary(temperatures: string, factors: string): GridSummary | null {
  const t = parseNumberList(temperatures);
  const f = parseNumberList(factors);
  if (!t || !f) return null;
  const noChangeCell = t.includes(0) && f.includes(1);
  return { temperatures: t, factors: f, noChangeCell, runs: t.length * f.length - (noChangeCell ? 1 : 0) };
}

export function gridLine(g: GridSummary | null): string {
  if (!g) return "Enter both lists to see the grid.";
  const note = g.noChangeCell ? " (the no-change cell is the project’s own latest run)" : "";
  return `${g.temperatures.length} × ${g.factors.length} grid: ${g.runs} run${g.runs === 1 ? "" : "s"}${note}. Each run changes every day by the same amount.`;
}

// ---------------------------------------------------------------------------
// Checks

type FieldKey = "name" | "evaporation" | "water_use" | "inputs" | "parameters" | "temperature" | "precipitation" | "grid" | "monthly" | "land_use" | "ensemble";

export type FieldErrors = Partial<Record<FieldKey, string>>;

const finite = (x: number) => Number.isFinite(x);

/** The first check of each field that holds; an empty object lets the form be sent. */
export function checkScenarioForm(f: ScenarioForm): FieldErrors {
  const errors: FieldErrors = {};
  const first = (key: FieldKey, rows: [boolean, string][]) => {
    const hit = rows.find(([holds]) => holds);
    if (hit) errors[key] = hit[1];
  };
  first("name", [[f.name.trim() === "", "Scenario name is required"]]);
  if (f.kind === "climate_change") {
    first("evaporation", [[!finite(f.pet) || f.pet < 0.5 || f.pet > 2, "Evaporation factor should be between 0.5 and 2.0"]]);
  }
  if (f.kind === "water_use") {
    const badValue = (r: FlowRow) => (r.byMonth ? r.monthly : [r.value]).some((v) => !finite(v) || v < 0);
    const bad = [...f.withdrawals, ...f.minimumFlows].find((r) => r.subbasin.trim() === "" || badValue(r));
    const minimumAt = f.minimumFlows.map((r) => r.subbasin.trim());
    first("water_use", [
      [f.withdrawals.length === 0 && f.minimumFlows.length === 0, "Add a withdrawal or a minimum flow."],
      [bad !== undefined && bad.subbasin.trim() === "", "Choose a subbasin for every flow."],
      [bad !== undefined, "Flows must be numbers of 0 m³/s or more."],
      [minimumAt.some((s, i) => minimumAt.indexOf(s) !== i), "Keep one minimum flow per subbasin."],
    ]);
  }
  if (f.kind === "inputs") {
    const hasFile = (r: ReplacementRow) => r.file !== null || r.stored !== null;
    first("inputs", [
      [!f.periodOn && !f.replacements.some(hasFile), "Change the period or add a file to replace."],
      [f.periodOn && (f.periodStart === "" || f.periodEnd === ""), "Give the period a first and a last day."],
      [f.periodOn && f.periodEnd < f.periodStart, "The period ends before it starts."],
      [f.replacements.some((r) => r.target === "" || !hasFile(r)), "Choose the model file and a new file for every row, or remove the row."],
    ]);
  }
  if (f.kind === "parameters") {
    const edits = Object.values(f.edits);
    first("parameters", [
      [edits.length === 0 && f.calibrated === null, "Choose parameters to change, or start from a calibration."],
      [edits.some((e) => !finite(e.value)), "Give every chosen parameter a number."],
      [edits.some((e) => e.mode === "multiply" && e.value <= 0), "Multipliers should be above 0."],
    ]);
  }
  if (f.kind === "climate_change" && f.climateMode === "yearly") {
    first("temperature", [[!(Math.abs(f.temperature) <= 10), "Temperature change should be between -10°C and +10°C"]]);
    first("precipitation", [[!(f.precipitation >= 0.5 && f.precipitation <= 2), "Precipitation factor should be between 0.5 and 2.0"]]);
  }
  if (f.kind === "climate_change" && f.climateMode === "grid") {
    const t = parseNumberList(f.gridTemperatures);
    const p = parseNumberList(f.gridPrecipitation);
    first("grid", [
      [!t || !p, "Enter numbers separated by commas on both axes."],
      [!!t && !!p && (t.length > 9 || p.length > 9), "Use up to 9 values on each axis."],
      [!!t && t.some((x) => Math.abs(x) > 10), "Temperature changes should be between -10°C and +10°C."],
      [!!p && p.some((x) => x < 0.3 || x > 3), "Precipitation factors should be between 0.3 and 3."],
      [!!t && !!p && t.length === 1 && p.length === 1 && t[0] === 0 && p[0] === 1, "Add changes other than no change."],
    ]);
  }
  if (f.kind === "climate_change" && f.climateMode === "monthly") {
    first("monthly", [
      [f.monthlyTemperature.some((x) => !finite(x) || Math.abs(x) > 10), "Each month’s temperature change should be between -10°C and +10°C."],
      [f.monthlyPrecipitation.some((x) => !finite(x) || x < 0.3 || x > 3), "Each month’s precipitation factor should be between 0.3 and 3."],
    ]);
  }
  if (f.kind === "land_use") {
    first("land_use", [[f.urbanization === 0 && f.deforestation === 0 && f.agriculture === 0, "Set at least one land-use change"]]);
  }
  if (f.kind === "parameter_sensitivity") {
    first("ensemble", [[f.ensembleParameters.length === 0, "Select at least one parameter to vary"]]);
  }
  return errors;
}

// ---------------------------------------------------------------------------
// The parameters object sent

const round = (x: number, d: number) => Math.round(x * 10 ** d) / 10 ** d;
const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;

function flowJson(r: FlowRow): Json {
  return r.byMonth ? { subbasin: r.subbasin, monthly: [...r.monthly] } : { subbasin: r.subbasin, value: r.value };
}

export function buildScenarioParameters(f: ScenarioForm): Json {
  switch (f.kind) {
    case "climate_change": {
      const normals = f.shiftNormals ? {} : { shift_temperature_normals: false };
      const years = { start_year: f.startYear, end_year: f.endYear };
      if (f.climateMode === "monthly") {
        return {
          temperature_delta: round(mean(f.monthlyTemperature), 3),
          precipitation_factor: round(mean(f.monthlyPrecipitation), 3),
          monthly_temperature_delta: [...f.monthlyTemperature],
          monthly_precipitation_factor: [...f.monthlyPrecipitation],
          pet_factor: f.pet,
          ...normals,
          ...years,
        };
      }
      if (f.climateMode === "grid") {
        return {
          temperature_delta: 0,
          precipitation_factor: 1,
          pet_factor: f.pet,
          ...normals,
          stress_grid: { temperature_deltas: parseNumberList(f.gridTemperatures) ?? [], precipitation_factors: parseNumberList(f.gridPrecipitation) ?? [] },
          ...years,
        };
      }
      return { temperature_delta: f.temperature, precipitation_factor: f.precipitation, pet_factor: f.pet, ...normals, ...years };
    }
    case "land_use": {
      const out: Json = { urbanization_percent: f.urbanization, deforestation_percent: f.deforestation, agriculture_change_percent: f.agriculture };
      if (f.urbanization > 0 && f.targets.urbanization) out.urbanization_target = f.targets.urbanization;
      if (f.deforestation > 0 && f.targets.deforestation) out.deforestation_target = f.targets.deforestation;
      if (f.agriculture > 0 && f.targets.agriculture) out.agriculture_target = f.targets.agriculture;
      return out;
    }
    case "parameters": {
      const out: Json = {};
      const entries = Object.entries(f.edits);
      const multiply = entries.filter(([, e]) => e.mode === "multiply");
      if (multiply.length > 0) {
        out.parameter_changes = Object.fromEntries(multiply.map(([k, e]) => [k, e.value]));
        out.parameter_mode = "multiplier";
      }
      const values: Record<string, number> = { ...(f.calibrated?.values ?? {}) };
      for (const [k, e] of entries) if (e.mode === "set") values[k] = e.value;
      if (Object.keys(values).length > 0) out.parameter_values = values;
      if (f.calibrated) {
        out.calibration_label = f.calibrated.label;
        if (f.calibrated.sessionId) out.calibration_id = f.calibrated.sessionId;
      }
      return out;
    }
    case "water_use": {
      const out: Json = {};
      if (f.withdrawals.length > 0) out.withdrawals = f.withdrawals.map(flowJson);
      if (f.minimumFlows.length > 0) out.minimum_flows = f.minimumFlows.map(flowJson);
      return out;
    }
    case "inputs":
      return f.periodOn ? { period_start: f.periodStart, period_end: f.periodEnd } : {};
    case "parameter_sensitivity":
      return {
        parameters: [...f.ensembleParameters],
        ranges: Object.fromEntries(Object.entries(f.ranges).map(([k, r]) => [k, [r[0], r[1]]])),
        sampling_method: "latin_hypercube",
        num_samples: f.members,
      };
  }
}

// ---------------------------------------------------------------------------
// Reading a stored scenario back into the form

const EDITABLE_FORM_KINDS: readonly FormKind[] = ["climate_change", "land_use", "parameters", "water_use", "inputs"];

function numberOr(v: unknown, fallback: number): number {
  if (v === null) return 0;
  return readNumber(v) ?? fallback;
}

function monthly(v: unknown): number[] | null {
  if (!Array.isArray(v) || v.length !== 12) return null;
  return v.map((x) => numberOr(x, Number.NaN));
}

function flowRows(v: unknown): FlowRow[] {
  if (!Array.isArray(v)) return [];
  return v.filter(isObject).map((item) => {
    const row = newFlowRow(item.subbasin == null ? "" : String(item.subbasin));
    row.value = numberOr(item.value, 0);
    const m = monthly(item.monthly);
    if (m) {
      row.monthly = m;
      row.value = m[0];
      row.byMonth = !m.every((x) => x === m[0]);
    } else {
      row.monthly = Array(12).fill(row.value);
    }
    return row;
  });
}

/** The form of an edited scenario, on top of `base` (the form as it stood). */
export function formFromScenario(s: ScenarioView, base: ScenarioForm): ScenarioForm {
  const p: Json = isObject(s.parameters) ? s.parameters : {};
  const kind = EDITABLE_FORM_KINDS.includes(s.scenario_type as FormKind) ? (s.scenario_type as FormKind) : "climate_change";
  const temperature = numberOr(p.temperature_delta, 0);
  const precipitation = numberOr(p.precipitation_factor, 1);
  const mt = monthly(p.monthly_temperature_delta);
  const mp = monthly(p.monthly_precipitation_factor);
  const edits: Record<string, ParameterEdit> = {};
  const mode = typeof p.parameter_mode === "string" ? p.parameter_mode : "absolute";
  if (isObject(p.parameter_changes)) {
    for (const [k, v] of Object.entries(p.parameter_changes))
      edits[k] = { mode: mode.toLowerCase() === "absolute" ? "set" : "multiply", value: numberOr(v, 1) };
  }
  let calibrated: CalibratedSet | null = null;
  if (isObject(p.parameter_values)) {
    if (typeof p.calibration_label === "string") {
      const values: Record<string, number> = {};
      for (const [k, v] of Object.entries(p.parameter_values)) {
        const n = readNumber(v);
        if (n !== null) values[k] = n;
      }
      calibrated = { label: p.calibration_label, sessionId: typeof p.calibration_id === "string" ? p.calibration_id : undefined, values };
    } else {
      for (const [k, v] of Object.entries(p.parameter_values)) edits[k] = { mode: "set", value: numberOr(v, 0) };
    }
  }
  const replacements: ReplacementRow[] = Array.isArray(p.replace_files)
    ? p.replace_files.filter(isObject).map((r) => ({
        key: nextRowKey(),
        target: typeof r.target === "string" ? r.target : "",
        file: null,
        stored: {
          original_name: typeof r.original_name === "string" ? r.original_name : "",
          size: readNumber(r.size) ?? 0,
          warnings: Array.isArray(r.warnings) ? r.warnings.map(String) : [],
        },
      }))
    : [];
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  return {
    ...base,
    kind,
    name: s.name,
    description: s.description ?? "",
    climateMode: mt || mp ? "monthly" : "yearly",
    temperature,
    precipitation,
    monthlyTemperature: mt ?? Array(12).fill(temperature),
    monthlyPrecipitation: mp ?? Array(12).fill(precipitation),
    pet: numberOr(p.pet_factor, 1),
    shiftNormals: p.shift_temperature_normals !== false,
    startYear: numberOr(p.start_year, 2030),
    endYear: numberOr(p.end_year, 2050),
    urbanization: numberOr(p.urbanization_percent, 0),
    deforestation: numberOr(p.deforestation_percent, 0),
    agriculture: numberOr(p.agriculture_change_percent, 0),
    targets: { urbanization: text(p.urbanization_target), deforestation: text(p.deforestation_target), agriculture: text(p.agriculture_target) },
    edits,
    calibrated,
    withdrawals: flowRows(p.withdrawals),
    minimumFlows: flowRows(p.minimum_flows),
    periodOn: typeof p.period_start === "string",
    periodStart: text(p.period_start),
    periodEnd: text(p.period_end),
    replacements,
  };
}

// ---------------------------------------------------------------------------
// Parameters, calibrations and land-use classes

/** What the suggested ranges read of a parameter of the project's .rvp. */
export type ProjectParameter = Pick<ParameterGroup, "name" | "current_value" | "suggested_min" | "suggested_max">;

/** Suggested multiplier ranges for the parameters without one. */
export function suggestedRanges(list: readonly ProjectParameter[], ranges: Record<string, [number, number]>): Record<string, [number, number]> {
  const out = { ...ranges };
  for (const p of list) {
    if (out[p.name]) continue;
    const cur = p.current_value;
    const lo = p.suggested_min;
    const hi = p.suggested_max;
    if (cur === null || cur === 0 || lo === null || hi === null) continue;
    const a = lo / cur;
    const b = hi / cur;
    if (!Number.isFinite(a) || !Number.isFinite(b) || !(a > 0) || !(b > a)) continue;
    out[p.name] = [Math.max(0.1, a), Math.min(5, b)];
  }
  return out;
}

export interface CalibrationSession {
  calibration_id?: string;
  id?: string;
  algorithm?: string | null;
  created_at?: string | null;
  objective_function?: string | null;
  best_objective?: unknown;
  best_parameters?: unknown;
  parameters_applied?: boolean;
}

export function sessionLabel(s: CalibrationSession, formats: DataFormats = {}): string {
  const parts: string[] = [s.algorithm ? s.algorithm.toUpperCase() : "CALIBRATION"];
  const d = s.created_at ? new Date(s.created_at) : null;
  if (d && !Number.isNaN(d.getTime())) parts.push(formatDisplayDayMonth(d, formats));
  if (s.objective_function) {
    const best = readNumber(s.best_objective);
    parts.push(best !== null ? `${s.objective_function} ${String(Number(best.toPrecision(4)))}` : s.objective_function);
  }
  return parts.filter((x) => x !== "").join(", ");
}

export function sessionValues(s: CalibrationSession): Record<string, number> {
  const out: Record<string, number> = {};
  if (!isObject(s.best_parameters)) return out;
  for (const [k, v] of Object.entries(s.best_parameters)) {
    const n = readNumber(v);
    if (n !== null) out[k] = n;
  }
  return out;
}

/** The land-cover kind a class name suggests. */
function landUseKind(name: string): string {
  const n = name.trim().toUpperCase();
  if (n === "") return "other";
  const groups: [string, string[]][] = [
    ["urban", ["URBAN", "BUILT", "IMPERV", "TOWN", "CITY"]],
    ["forest", ["FOREST", "WOOD", "TREE", "CONIF", "DECID"]],
    ["agriculture", ["CROP", "AGRI", "FARM", "CULTIV"]],
    ["grass", ["GRASS", "PASTURE", "MEADOW", "SHRUB", "RANGE", "OPEN"]],
    ["water", ["WET", "MARSH", "WATER", "LAKE", "RIVER"]],
  ];
  for (const [kind, words] of groups) if (words.some((w) => n.includes(w))) return kind;
  return "other";
}

interface LandUseClass {
  name: string;
  kind: string;
}

/** The model's land-use classes from the facts: names, or objects with a name and a kind. */
export function landUseClasses(facts: unknown): LandUseClass[] {
  if (!isObject(facts) || !Array.isArray(facts.land_use_classes)) return [];
  const out: LandUseClass[] = [];
  for (const c of facts.land_use_classes) {
    if (typeof c === "string") out.push({ name: c, kind: landUseKind(c) });
    else if (isObject(c) && typeof c.name === "string") out.push({ name: c.name, kind: typeof c.kind === "string" ? c.kind : landUseKind(c.name) });
  }
  return out;
}

/** The class each change goes to unless the user picks another: the first of the kind it targets. */
export function defaultLandUseTargets(classes: readonly LandUseClass[]): LandUseTargets {
  const of = (kind: string) => classes.find((c) => c.kind === kind)?.name ?? "";
  return { urbanization: of("urban"), deforestation: of("grass"), agriculture: of("agriculture") };
}

/** File size as the replacement rows show it. */
export function fileSizeText(bytes: number): string {
  if (bytes >= 1048576) return `${(bytes / 1048576).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}
