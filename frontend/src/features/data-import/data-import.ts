// The rules of the data import wizard: its state and step transitions, the
// gating of its buttons, the options sent with each upload and the texts it
// shows for the server's answers. Everything here is pure; the dialog and its
// requests live in features/data-import.
import type { ImportOptions, ParseOptions } from "@/api";
import {
  readDetectSource,
  readNormalizePreview,
  readParsePreview,
  readWriteContinuity,
  readWriteResult,
  type ContinuityReport,
  type DatasetPreview,
  type SeriesReport,
  type SourceProfile,
  type WriteResult,
} from "@/api";

export type SourceChoice = "upload" | "eccc_station" | "wsc_historical" | "reanalysis_grid" | "existing_raven";

export const IMPORT_SOURCE_OPTIONS: readonly { id: SourceChoice; label: string; description: string }[] = [
  { id: "upload", label: "Auto-detect upload", description: "Let Quillmoor infer ECCC, WSC, reanalysis, or generic CSV." },
  { id: "eccc_station", label: "ECCC / weathercan", description: "An MSC / ECCC climate CSV for precipitation and temperature forcing." },
  { id: "wsc_historical", label: "Water Survey Canada", description: "A WSC or HYDAT CSV for streamflow and water level observations." },
  { id: "reanalysis_grid", label: "Reanalysis extract", description: "Gridded or extracted climate reanalysis tables." },
  { id: "existing_raven", label: "Existing Raven file", description: "Pass through .rvt or .tb0 without CSV conversion." },
];

export const IMPORT_STEPS = [
  { id: "source", label: "Source" },
  { id: "identify", label: "Identify" },
  { id: "map", label: "Map" },
  { id: "quality", label: "Quality" },
  { id: "repair", label: "Repair" },
  { id: "write", label: "Write" },
  { id: "review", label: "Review" },
] as const;

export const SEMANTIC_TYPE_OPTIONS = [
  { value: "precipitation", label: "Precipitation (PRECIP forcing)" },
  { value: "temperature", label: "Temperature (TEMP_MAX / TEMP_MIN / TEMP_AVE)" },
  { value: "flow", label: "Streamflow (HYDROGRAPH observation)" },
  { value: "water_level", label: "Water level (STAGE observation)" },
  { value: "other", label: "Other" },
] as const;

export const TEMPERATURE_ROLE_OPTIONS = [
  { value: "max", label: "Max (TEMP_MAX)" },
  { value: "min", label: "Min (TEMP_MIN)" },
  { value: "mean", label: "Mean (TEMP_AVE)" },
] as const;

export const INFILL_METHOD_OPTIONS = [
  { value: "linear", label: "Linear interpolation" },
  { value: "nearest", label: "Nearest neighbor" },
  { value: "zero", label: "Zero fill (precipitation)" },
  { value: "ffill", label: "Forward fill" },
  { value: "bfill", label: "Backward fill" },
  { value: "mean", label: "Series mean" },
] as const;

export const FILE_ACCEPT = ".csv,.txt,.tsv,.rdb,.dly,.xlsx,.xlsm,.xls,.ods,.rvt,.tb0";

/** Gaps longer than this many days are left unfilled by the server and keep forcing data blocked. */
export const MAX_FILLED_GAP_DAYS = 5;

// ---------------------------------------------------------------------------
// Wizard state

export interface WizardState {
  step: number;
  busy: boolean;
  error: string | null;
  sourceChoice: SourceChoice;
  file: File | null;
  columns: string[];
  skiprows: number;
  delimiter: string;
  profile: SourceProfile | null;
  dataset: DatasetPreview | null;
  continuity: ContinuityReport | null;
  semanticType: string;
  temperatureRole: string;
  timestampCol: string;
  valueCol: string;
  infillMethods: Record<string, string>;
  /** The subbasin chosen for observations; null keeps the suggested one. */
  subbasinId: number | null;
  /** The station's elevation in metres as typed, for a file that gives none. */
  stationElevation: string;
  /** The station's latitude and longitude in degrees as typed, for a file that gives none. */
  stationLatitude: string;
  stationLongitude: string;
  /** The last write was answered as blocked and nothing changed since. */
  writeBlocked: boolean;
  result: WriteResult | null;
}

export const initialWizardState: WizardState = {
  step: 1,
  busy: false,
  error: null,
  sourceChoice: "upload",
  file: null,
  columns: [],
  skiprows: 0,
  delimiter: "",
  profile: null,
  dataset: null,
  continuity: null,
  semanticType: "precipitation",
  temperatureRole: "max",
  timestampCol: "timestamp",
  valueCol: "value",
  infillMethods: {},
  subbasinId: null,
  stationElevation: "",
  stationLatitude: "",
  stationLongitude: "",
  writeBlocked: false,
  result: null,
};

export type WizardAction =
  | { type: "fileChosen"; file: File | null }
  | { type: "analysisStarted"; reanalyze?: boolean }
  | { type: "columnsRead"; answer: unknown }
  | { type: "profileRead"; answer: unknown }
  | { type: "qualityStarted" }
  | { type: "qualityRead"; answer: unknown }
  | { type: "writeStarted" }
  | { type: "writeRead"; answer: unknown }
  | { type: "failed"; message: string }
  | { type: "finished" }
  | { type: "sourceChosen"; id: SourceChoice }
  | { type: "skiprowsChanged"; text: string }
  | { type: "delimiterChanged"; text: string }
  | { type: "semanticTypeChanged"; value: string }
  | { type: "temperatureRoleChanged"; value: string }
  | { type: "timestampColChanged"; value: string }
  | { type: "valueColChanged"; value: string }
  | { type: "subbasinChanged"; id: number }
  | { type: "stationElevationChanged"; text: string }
  | { type: "stationLatitudeChanged"; text: string }
  | { type: "stationLongitudeChanged"; text: string }
  | { type: "infillMethodChanged"; variable: string; method: string }
  | { type: "goTo"; step: number };

/** The semantic type that a source kind implies; undefined leaves the current one. A generic table whose
 * value column holds flows (the server suggests the observation role) is streamflow, not precipitation. */
function semanticTypeForKind(kind: string | undefined, suggestedRole?: string): string | undefined {
  if (kind === "wsc_historical") return "flow";
  if (kind === "generic_csv" && suggestedRole === "observation") return "flow";
  if (kind === "eccc_station" || kind === "reanalysis_grid") return "precipitation";
  if (kind === "existing_raven") return "other";
  return undefined;
}

/** A generic value column that names a temperature ("Max Temp (deg C)", "tmin", "TAVG (degF)", "Température (°C)")
 * and its role: the minimum or maximum where the name says so, else the mean (a single "Temp" column of a day is
 * its mean temperature, Raven's TEMP_AVE); undefined for any other column, which keeps the semantic type the user
 * has. */
function temperatureOfColumn(column: string): { role: "max" | "min" | "mean" } | undefined {
  const name = column.toLowerCase();
  if (!/temp|tmax|tmin|tavg|tmean|°[cf]|deg ?[cf]\b/.test(name)) return undefined;
  if (/min/.test(name)) return { role: "min" };
  if (/max/.test(name)) return { role: "max" };
  return { role: "mean" };
}

export function effectiveSourceKind(s: Pick<WizardState, "sourceChoice" | "profile">): string | undefined {
  if (s.sourceChoice !== "upload") return s.sourceChoice;
  return s.profile?.sourceKind || undefined;
}

const isPassthrough = (s: WizardState): boolean => effectiveSourceKind(s) === "existing_raven";

const clearedAnswers = { profile: null, dataset: null, continuity: null, result: null, writeBlocked: false } as const;

export function wizardReducer(s: WizardState, a: WizardAction): WizardState {
  switch (a.type) {
    case "fileChosen":
      return a.file ? { ...s, ...clearedAnswers, file: a.file, error: null } : { ...s, ...clearedAnswers, file: null, error: null, columns: [] };
    case "analysisStarted":
      return { ...s, ...(a.reanalyze ? clearedAnswers : {}), busy: true, error: null };
    case "columnsRead": {
      const r = readParsePreview(a.answer);
      const columns = r.columns;
      return {
        ...s,
        columns,
        timestampCol: r.suggestedTimestampCol || columns[0] || "timestamp",
        valueCol: r.suggestedValueCol || columns[1] || "value",
      };
    }
    case "profileRead": {
      const profile = readDetectSource(a.answer);
      const kind = s.sourceChoice === "upload" ? profile?.sourceKind : s.sourceChoice;
      // A generic table of temperatures is temperature forcing, not precipitation.
      const temperature = kind === "generic_csv" && profile?.suggestedRole !== "observation" ? temperatureOfColumn(s.valueCol) : undefined;
      if (temperature) return { ...s, profile, semanticType: "temperature", temperatureRole: temperature.role };
      return { ...s, profile, semanticType: semanticTypeForKind(kind, profile?.suggestedRole) ?? s.semanticType };
    }
    case "qualityStarted":
    case "writeStarted":
      return { ...s, busy: true, error: null };
    case "qualityRead": {
      const { profile, dataset, continuity } = readNormalizePreview(a.answer);
      const infillMethods: Record<string, string> = {};
      for (const rep of continuity?.seriesReports ?? []) infillMethods[rep.variable] = rep.recommendedMethods[0] ?? "linear";
      return { ...s, profile, dataset, continuity, infillMethods, writeBlocked: false, step: 4 };
    }
    case "writeRead": {
      const result = readWriteResult(a.answer);
      if (result.success) return { ...s, result, step: 7 };
      const continuity = readWriteContinuity(a.answer) ?? s.continuity;
      return { ...s, continuity, writeBlocked: true, error: result.message || "Raven export blocked until forcing gaps are repaired" };
    }
    case "failed":
      return { ...s, error: a.message };
    case "finished":
      return { ...s, busy: false };
    case "sourceChosen":
      return { ...s, sourceChoice: a.id, semanticType: semanticTypeForKind(a.id) ?? s.semanticType };
    case "skiprowsChanged": {
      const n = Math.trunc(Number(a.text));
      return { ...s, skiprows: a.text.trim() !== "" && Number.isFinite(n) ? n : 0 };
    }
    case "delimiterChanged":
      return { ...s, delimiter: a.text };
    case "semanticTypeChanged":
      return { ...s, semanticType: a.value };
    case "temperatureRoleChanged":
      return { ...s, temperatureRole: a.value };
    case "timestampColChanged":
      return { ...s, timestampCol: a.value };
    case "valueColChanged":
      return { ...s, valueCol: a.value };
    case "subbasinChanged":
      return { ...s, subbasinId: a.id };
    case "stationElevationChanged":
      return { ...s, stationElevation: a.text, writeBlocked: false };
    case "stationLatitudeChanged":
      return { ...s, stationLatitude: a.text, writeBlocked: false };
    case "stationLongitudeChanged":
      return { ...s, stationLongitude: a.text, writeBlocked: false };
    case "infillMethodChanged":
      return { ...s, infillMethods: { ...s.infillMethods, [a.variable]: a.method }, writeBlocked: false };
    case "goTo":
      return { ...s, step: Math.min(7, Math.max(1, a.step)) };
  }
}

// ---------------------------------------------------------------------------
// Subbasins for observations

export interface SubbasinChoice {
  id: number;
  label: string;
  gauged: boolean;
}

/** The model's subbasins with whole-number ids, gauged ones first, each group in file order. */
export function subbasinChoices(model: { subbasins: readonly { id: string; name: string; gauged: boolean }[] } | null): SubbasinChoice[] {
  const all = (model?.subbasins ?? [])
    .filter((b) => /^[+-]?\d+$/.test(b.id.trim()))
    .map((b) => {
      const id = Number(b.id.trim());
      const name = b.name && b.name !== b.id ? ` ${b.name}` : "";
      return { id, label: `${id}${name}${b.gauged ? " (gauged)" : ""}`, gauged: b.gauged };
    });
  return [...all.filter((b) => b.gauged), ...all.filter((b) => !b.gauged)];
}

/** The chosen subbasin when it is one of the model's, else the first gauged one, else the first. */
export function chosenSubbasin(s: Pick<WizardState, "subbasinId">, choices: readonly SubbasinChoice[]): number | undefined {
  if (s.subbasinId !== null && choices.some((c) => c.id === s.subbasinId)) return s.subbasinId;
  return choices[0]?.id;
}

/** Whether the mapping makes observed series, which go to one subbasin. */
export function mapsObservations(s: WizardState): boolean {
  const kind = effectiveSourceKind(s);
  if (kind === "existing_raven" || kind === "eccc_station") return false;
  return kind === "wsc_historical" || s.semanticType === "flow" || s.semanticType === "water_level";
}

// ---------------------------------------------------------------------------
// What each request sends: the options of the data client's upload methods
// (their types are the client's own).

/** A typed number, undefined when blank or not a number. */
function typedNumber(text: string): number | undefined {
  const t = text.trim();
  const n = Number(t);
  return t !== "" && Number.isFinite(n) ? n : undefined;
}

export function parseOptionsOf(s: WizardState): ParseOptions {
  return { skiprows: s.skiprows, delimiter: s.delimiter };
}

/** The options sent with the quality check and the write. */
export function importOptionsOf(s: WizardState, subbasinId?: number): ImportOptions {
  return {
    source_kind: effectiveSourceKind(s),
    timestamp_col: s.timestampCol,
    value_col: s.valueCol,
    semantic_type: s.semanticType,
    temperature_role: s.semanticType === "temperature" ? s.temperatureRole : undefined,
    skiprows: s.skiprows,
    delimiter: s.delimiter,
    infill_methods: s.infillMethods,
    subbasin_id: subbasinId !== undefined && mapsObservations(s) ? subbasinId : undefined,
    apply_infill: true,
    station_elevation: typedNumber(s.stationElevation),
    station_latitude: typedNumber(s.stationLatitude),
    station_longitude: typedNumber(s.stationLongitude),
  };
}

// ---------------------------------------------------------------------------
// Gating

const stepsPerDay = (timestep: string) => (timestep.trim().toUpperCase().startsWith("H") ? 24 : 1);

/** The timestep of the held answers: the dataset's, else the profile's, else daily. */
export const timestepOf = (s: Pick<WizardState, "dataset" | "profile">): string => s.dataset?.timestep || s.profile?.timestep || "D";

/** Forcing series whose longest gap is too long to be filled. */
export function unfillableSeries(report: ContinuityReport | null, timestep: string): SeriesReport[] {
  const limit = MAX_FILLED_GAP_DAYS * stepsPerDay(timestep);
  return (report?.seriesReports ?? []).filter((r) => r.role === "forcing" && r.blocking && r.longestGap > limit);
}

/** A gap length in time steps as text: "3 days", "1 hour". */
export function gapText(steps: number, timestep: string): string {
  const unit = stepsPerDay(timestep) === 24 ? "hour" : "day";
  return `${steps} ${unit}${steps === 1 ? "" : "s"}`;
}

const STATION_FIELDS = [
  { field: "stationLatitude", shown: "stationWithoutLatitude", what: "latitude", low: -90, high: 90 },
  { field: "stationLongitude", shown: "stationWithoutLongitude", what: "longitude", low: -180, high: 180 },
  { field: "stationElevation", shown: "stationWithoutElevation", what: "elevation", low: -Infinity, high: Infinity },
] as const;

/**
 * Why a station field's text cannot be written, or null: a blank field writes the gauge without it (not linked),
 * but text that is no number (a unit typed after it, a decimal comma) is never dropped without a word.
 */
export function stationFieldError(what: "latitude" | "longitude" | "elevation", text: string): string | null {
  const t = text.trim();
  if (t === "") return null;
  const n = typedNumber(t);
  const unit = what === "elevation" ? "metres" : "decimal degrees";
  if (n === undefined) return `Not a number: type the ${what} in ${unit} alone, with a point for decimals (as 45.38).`;
  const f = STATION_FIELDS.find((x) => x.what === what)!;
  if (n < f.low || n > f.high) return `The ${what} runs from ${f.low} to ${f.high} degrees.`;
  return null;
}

/** Whether every station field the write step shows holds a number or nothing. */
function stationFieldsValid(s: WizardState): boolean {
  return STATION_FIELDS.every((f) => !s.dataset?.[f.shown] || stationFieldError(f.what, s[f.field]) === null);
}

export function writeAllowed(s: WizardState): boolean {
  if (!stationFieldsValid(s)) return false;
  if (isPassthrough(s)) return true;
  const c = s.continuity;
  if (!c || s.writeBlocked) return false;
  if (!c.blocking) return true;
  return Object.keys(s.infillMethods).length > 0 && unfillableSeries(c, timestepOf(s)).length === 0;
}

type FooterAction = { kind: "close" } | { kind: "goto"; step: number } | { kind: "quality" } | { kind: "write" };
export interface FooterButton {
  label: string;
  action: FooterAction;
  disabled: boolean;
  primary: boolean;
}

const back = (step: number): FooterButton => ({ label: "Back", action: { kind: "goto", step }, disabled: false, primary: false });
const next = (label: string, step: number, disabled: boolean): FooterButton => ({ label, action: { kind: "goto", step }, disabled, primary: true });

export function footerButtons(s: WizardState): FooterButton[] {
  const needsRepair = s.continuity?.needsTransform === true;
  switch (s.step) {
    case 1:
      return [{ label: "Cancel", action: { kind: "close" }, disabled: false, primary: false }, next("Continue", 2, !s.file || s.busy)];
    case 2:
      return [back(1), next("Continue", 3, !s.profile && !isPassthrough(s))];
    case 3:
      return [
        back(2),
        isPassthrough(s)
          ? next("Continue to write", 6, s.busy || !s.file)
          : {
              label: s.busy ? "Checking…" : "Run quality check",
              action: { kind: "quality" },
              disabled: s.busy || !s.file || s.columns.length === 0,
              primary: true,
            },
      ];
    case 4:
      return [back(3), needsRepair && s.continuity?.role === "forcing" ? next("Repair gaps", 5, !s.continuity) : next("Continue to write", 6, !s.continuity)];
    case 5:
      return [back(4), next("Continue to write", 6, false)];
    case 6:
      return [
        back(needsRepair ? 5 : 4),
        { label: s.busy ? "Writing…" : "Write Raven input", action: { kind: "write" }, disabled: s.busy || !writeAllowed(s), primary: true },
      ];
    default:
      return [{ label: "Close wizard", action: { kind: "close" }, disabled: false, primary: true }];
  }
}

export function stepDescription(s: Pick<WizardState, "step" | "sourceChoice">): string {
  switch (s.step) {
    case 1:
      if (s.sourceChoice === "wsc_historical") return "Upload a Water Survey of Canada or HYDAT CSV, then continue to normalization.";
      if (s.sourceChoice === "eccc_station") return "Upload an ECCC / MSC climate CSV, then continue to normalization.";
      return "Choose a source family and upload a file.";
    case 2:
      return "Review detected source metadata before mapping variables.";
    case 3:
      return "Confirm Raven variable mapping and column selection.";
    case 4:
      return "Review role-aware continuity and quality blockers.";
    case 5:
      return "Choose infill strategies for forcing gaps when needed.";
    case 6:
      return "Generate Raven .rvt artifacts and update manifest wiring.";
    default:
      return "Review generated Raven input files.";
  }
}

/** The heading of the review step: complete only when the file was linked and covers the model's period. */
export function reviewHeading(r: WriteResult | null): { title: string; complete: boolean } {
  if (r && (!r.linked || r.periodWarning !== "")) return { title: "Import written, with problems", complete: false };
  return { title: "Import complete", complete: true };
}

export function continuitySummary(c: ContinuityReport): { text: string; destructive: boolean } {
  if (c.blocking) return { text: "Forcing export blocked until gaps are repaired.", destructive: true };
  if (c.role === "observation") return { text: "Observation gaps are allowed; Raven export can proceed.", destructive: false };
  if (c.needsTransform) return { text: "Gaps detected; repair recommended before export.", destructive: false };
  return { text: "Series is continuous and ready for Raven export.", destructive: false };
}

/** The server's warnings on the upload: the reader's, the dataset's and each series', without repeats or blocking reasons. */
export function qualityWarnings(s: Pick<WizardState, "profile" | "dataset" | "continuity">): string[] {
  const shown = new Set(s.continuity?.blockingReasons ?? []);
  const out: string[] = [];
  for (const w of [...(s.profile?.warnings ?? []), ...(s.dataset?.warnings ?? []), ...(s.continuity?.seriesReports ?? []).flatMap((r) => r.warnings)]) {
    if (shown.has(w)) continue;
    shown.add(w);
    out.push(w);
  }
  return out;
}

/** The first 8 detected columns joined, with "…" after them when there are more. */
export function columnsLine(columns: readonly string[]): string {
  return columns.slice(0, 8).join(", ") + (columns.length > 8 ? "…" : "");
}

export function formatFileSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}
