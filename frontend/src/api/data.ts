// Imported data: the catalogue, previews, import and attaching to the model.
import { queryOptions } from "@tanstack/react-query";
import { isPlainObject } from "@/lib/storage";
import { api, seg } from "./client";
import type { ActionAnswer, JsonObject } from "./types";
import { areaKey } from "./keys";

const dataKey = areaKey("data");

/** One file of the data catalogue, with what its import record says of it when it has one. */
export interface DataCatalogEntry {
  name: string;
  /** The folder it lies in, relative to the project ("model", "data/processed", ...). */
  location: string;
  in_model_dir: boolean;
  size: number;
  modified_at: string | null;
  semantic_type?: string;
  raven_column?: string;
  attach_role?: string;
  /** The import record's own source and columns, as the record holds them. */
  source?: unknown;
  raven_columns?: unknown;
}

/** A data file attached to the model: the file it went into and how the .rvt holds it. */
export interface AttachAnswer {
  project_id: string;
  source_file: string;
  target_filename: string;
  role: string;
  model_dir: string;
  /** "gauge" for forcing, else the observation's role. */
  rvt_role: string;
  message: string;
}

/** A row of a data file's preview: a cell is a number where it reads as one, null where it is empty. */
export type DataPreviewRow = Record<string, string | number | null>;

/** Whether the forcing covers the simulated period. */
export interface PeriodAlignment {
  project_id: string;
  status: "aligned" | "warning" | "unknown";
  aligned: boolean;
  /** The .rvi's timing as the server reads it; null without one. */
  simulation: Record<string, unknown> | null;
  forcing: { file: string; start: string; end: string; records: number } | null;
  issues: string[];
  warnings: [];
}

/** The names of the files of the data catalogue. */
export interface DataFilesAnswer {
  files: string[];
}

/** The project's data files with what each holds. */
export interface DataCatalogAnswer {
  project_id: string;
  model_dir: string;
  files: DataCatalogEntry[];
}

/** The reading options sent with an upload that is parsed. */
export interface ParseOptions {
  sheet_name?: string;
  skiprows?: number;
  encoding?: string;
  delimiter?: string;
}

/** The options sent with an import's quality check and its write. */
export interface ImportOptions {
  source_kind?: string;
  timestamp_col?: string;
  value_col?: string;
  semantic_type?: string;
  temperature_role?: string;
  sheet_name?: string;
  skiprows?: number;
  delimiter?: string;
  column_map?: Record<string, unknown>;
  infill_methods?: Record<string, unknown>;
  subbasin_id?: number;
  apply_infill?: boolean;
  /** The station's elevation in metres, when the file gives none. */
  station_elevation?: number;
  /** The station's latitude and longitude in degrees, when the file gives none. */
  station_latitude?: number;
  station_longitude?: number;
}

const isSet = (v: unknown): v is string => typeof v === "string" && v !== "";

function appendImportOptions(form: FormData, o: ImportOptions): FormData {
  if (isSet(o.source_kind)) form.append("source_kind", o.source_kind);
  if (isSet(o.timestamp_col)) form.append("timestamp_col", o.timestamp_col);
  if (isSet(o.value_col)) form.append("value_col", o.value_col);
  if (isSet(o.semantic_type)) form.append("semantic_type", o.semantic_type);
  if (isSet(o.temperature_role)) form.append("temperature_role", o.temperature_role);
  if (isSet(o.sheet_name)) form.append("sheet_name", o.sheet_name);
  if (typeof o.skiprows === "number" && o.skiprows > 0) form.append("skiprows", String(o.skiprows));
  if (isSet(o.delimiter)) form.append("delimiter", o.delimiter);
  if (o.column_map && Object.keys(o.column_map).length > 0) form.append("column_map_json", JSON.stringify(o.column_map));
  if (o.infill_methods && Object.keys(o.infill_methods).length > 0) form.append("infill_methods_json", JSON.stringify(o.infill_methods));
  if (typeof o.subbasin_id === "number") form.append("subbasin_id", String(o.subbasin_id));
  if (typeof o.apply_infill === "boolean") form.append("apply_infill", o.apply_infill ? "true" : "false");
  if (typeof o.station_elevation === "number" && Number.isFinite(o.station_elevation)) form.append("station_elevation", String(o.station_elevation));
  if (typeof o.station_latitude === "number" && Number.isFinite(o.station_latitude)) form.append("station_latitude", String(o.station_latitude));
  if (typeof o.station_longitude === "number" && Number.isFinite(o.station_longitude)) form.append("station_longitude", String(o.station_longitude));
  return form;
}

function parseForm(file: Blob, o: ParseOptions, withEncoding: boolean): FormData {
  const form = new FormData();
  form.append("file", file);
  if (isSet(o.sheet_name)) form.append("sheet_name", o.sheet_name);
  if (typeof o.skiprows === "number" && o.skiprows > 0) form.append("skiprows", String(o.skiprows));
  if (withEncoding && isSet(o.encoding)) form.append("encoding", o.encoding);
  if (isSet(o.delimiter)) form.append("delimiter", o.delimiter);
  return form;
}

// The answers of the import wizard's requests, read defensively: whatever
// arrives, the views get texts, numbers and lists of the expected kinds.

type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (isPlainObject(v) ? v : {});
const text = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : "");
const count = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown): string[] => (Array.isArray(v) ? v.map(text).filter((t) => t !== "") : []);

export interface SeriesReport {
  variable: string;
  role: string;
  blocking: boolean;
  nullValues: number;
  missingTimestamps: number;
  totalActual: number;
  totalExpected: number;
  longestGap: number;
  warnings: string[];
  recommendedMethods: string[];
}

export interface ContinuityReport {
  role: string;
  blocking: boolean;
  needsTransform: boolean;
  blockingReasons: string[];
  seriesReports: SeriesReport[];
}

function readContinuity(v: unknown): ContinuityReport | null {
  if (!isPlainObject(v)) return null;
  return {
    role: text(v.role),
    blocking: v.blocking === true,
    needsTransform: v.needs_transform === true,
    blockingReasons: texts(v.blocking_reasons),
    seriesReports: (Array.isArray(v.series_reports) ? v.series_reports : []).filter(isPlainObject).map((r) => ({
      variable: text(r.variable),
      role: text(r.role),
      blocking: r.blocking === true,
      nullValues: count(r.null_values),
      missingTimestamps: count(r.missing_timestamps),
      totalActual: count(r.total_actual),
      totalExpected: count(r.total_expected),
      longestGap: count(r.longest_gap),
      warnings: texts(r.warnings),
      recommendedMethods: texts(r.recommended_methods),
    })),
  };
}

export interface SourceProfile {
  sourceKind: string;
  label: string;
  description: string;
  confidence: number;
  suggestedRole: string;
  timestep: string;
  stationName: string;
  detectedColumns: string[];
  warnings: string[];
}

function readProfile(v: unknown): SourceProfile | null {
  if (!isPlainObject(v)) return null;
  return {
    sourceKind: text(v.source_kind),
    label: text(v.label),
    description: text(v.description),
    confidence: count(v.confidence),
    suggestedRole: text(v.suggested_role),
    timestep: text(v.timestep),
    stationName: text(obj(v.station).name),
    detectedColumns: texts(v.detected_columns),
    warnings: texts(v.warnings),
  };
}

export interface DatasetPreview {
  /** The file names a station but not its elevation, which a new gauge needs (or is forcing without a station). */
  stationWithoutElevation: boolean;
  /** The same for the station's latitude and longitude. */
  stationWithoutLatitude: boolean;
  stationWithoutLongitude: boolean;
  seriesCount: number;
  primaryRole: string;
  sourceKind: string;
  timestep: string;
  warnings: string[];
}

export function readDataset(v: unknown): DatasetPreview | null {
  if (!isPlainObject(v)) return null;
  const station = isPlainObject(v.station) ? v.station : null;
  // A forcing table that names no station becomes a gauge of its own, which needs all three.
  const forcingWithoutStation = station === null && text(v.primary_role) === "forcing";
  const lacks = (key: "elevation" | "latitude" | "longitude") => forcingWithoutStation || (station !== null && typeof station[key] !== "number");
  return {
    stationWithoutElevation: lacks("elevation"),
    stationWithoutLatitude: lacks("latitude"),
    stationWithoutLongitude: lacks("longitude"),
    seriesCount: Array.isArray(v.series) ? v.series.length : 0,
    primaryRole: text(v.primary_role),
    sourceKind: text(v.source_kind),
    timestep: text(v.timestep),
    warnings: texts(v.warnings),
  };
}

export interface WriteResult {
  success: boolean;
  message: string;
  passthrough: boolean;
  projectStem: string;
  csvFile: string;
  artifacts: string[];
  modelDir: string;
  infillAuditEntries: number;
  warnings: string[];
  /** False when the written file was not linked into the model (the warnings say why). */
  linked: boolean;
  /** Set when the data's period misses the model's. */
  periodWarning: string;
}

export function readWriteResult(v: unknown): WriteResult {
  const r = obj(v);
  return {
    success: r.success === true,
    message: text(r.message),
    passthrough: r.passthrough === true,
    projectStem: text(r.project_stem),
    csvFile: text(r.csv_file),
    artifacts: texts(r.artifacts),
    modelDir: text(r.model_dir),
    infillAuditEntries: Array.isArray(r.infill_audit) ? r.infill_audit.length : 0,
    warnings: texts(r.warnings),
    linked: r.linked !== false,
    periodWarning: text(r.period_warning),
  };
}

/** The parse-preview answer: the file's columns and the ones suggested for time and value ("" when none). */
export function readParsePreview(answer: unknown): { columns: string[]; suggestedTimestampCol: string; suggestedValueCol: string } {
  const r = obj(answer);
  return { columns: texts(r.columns), suggestedTimestampCol: text(r.suggested_timestamp_col), suggestedValueCol: text(r.suggested_value_col) };
}

/** The detect-source answer's profile of the file. */
export function readDetectSource(answer: unknown): SourceProfile | null {
  return readProfile(obj(answer).profile);
}

/** The normalize-preview answer: the file's profile, its dataset and the continuity check. */
export function readNormalizePreview(answer: unknown): { profile: SourceProfile | null; dataset: DatasetPreview | null; continuity: ContinuityReport | null } {
  const r = obj(answer);
  return { profile: readProfile(r.profile), dataset: readDataset(r.dataset), continuity: readContinuity(r.continuity) };
}

/** The continuity check a refused write answers with. */
export function readWriteContinuity(answer: unknown): ContinuityReport | null {
  return readContinuity(obj(answer).continuity);
}

const dataPath = (projectId: string, rest: string) => `/api/data/${seg(projectId)}${rest}`;
export const dataApi = {
  listFiles: (projectId: string) => api.get<DataFilesAnswer>(dataPath(projectId, "/files")),
  listCatalog: (projectId: string) => api.get<DataCatalogAnswer>(dataPath(projectId, "/catalog")),
  /** Writes an imported file into the model in the role given (forcing, observations …). */
  attachToModel: (projectId: string, body: { source_file: string; role: string }) => api.post<AttachAnswer>(dataPath(projectId, "/attach-to-model"), body),
  getPeriodAlignment: (projectId: string) => api.get<PeriodAlignment>(dataPath(projectId, "/period-alignment")),
  getPreview: (projectId: string, fileName: string, rows = 10) => api.get<DataPreviewRow[]>(dataPath(projectId, "/preview"), { file_name: fileName, rows }),
  parsePreview: (projectId: string, file: Blob, options: ParseOptions = {}) =>
    api.postForm<JsonObject>(dataPath(projectId, "/parse-preview"), parseForm(file, options, true)),
  detectSource: (projectId: string, file: Blob, options: ParseOptions = {}) =>
    api.postForm<JsonObject>(dataPath(projectId, "/detect-source"), parseForm(file, options, false)),
  normalizePreview(projectId: string, file: Blob, options: ImportOptions = {}) {
    const form = new FormData();
    form.append("file", file);
    return api.postForm<JsonObject>(dataPath(projectId, "/normalize-preview"), appendImportOptions(form, options));
  },
  prepareRavenInput(projectId: string, file: Blob, options: ImportOptions = {}) {
    const form = new FormData();
    form.append("file", file);
    return api.postForm<ActionAnswer>(dataPath(projectId, "/prepare-raven-input"), appendImportOptions(form, options));
  },
};

// Query keys of the data reads that views share: ["data", kind, project, ...].
export const dataQueries = {
  all: () => dataKey(),
  catalog: (projectId: string) => queryOptions({ queryKey: dataKey("catalog", projectId), queryFn: () => dataApi.listCatalog(projectId) }),
  /** The names of the project's imported data files. */
  files: (projectId: string) => queryOptions({ queryKey: dataKey("files", projectId), queryFn: async () => (await dataApi.listFiles(projectId)).files }),
  /** The first rows of a data file as the server reads them. */
  preview: (projectId: string, name: string, rows = 25) =>
    queryOptions({ queryKey: dataKey("preview", projectId, name), queryFn: () => dataApi.getPreview(projectId, name, rows) }),
  /** Whether the forcing and observation periods cover the simulated period. */
  periodAlignment: (projectId: string) =>
    queryOptions({ queryKey: dataKey("period-alignment", projectId), queryFn: () => dataApi.getPeriodAlignment(projectId) }),
};
