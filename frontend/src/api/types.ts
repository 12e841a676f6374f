// Shapes of the API answers that the frame reads. Views of other areas add
// their own; unknown members are kept as they come.

export type JsonObject = Record<string, unknown>;

export interface Project {
  id: string;
  name: string;
  workspace_path?: string | null;
  model_type?: string;
  updated_at?: string;
  primary_rvi?: string | null;
  [key: string]: unknown;
}

type ExecutionStatus = "pending" | "queued" | "running" | "paused" | "completed" | "failed" | "cancelled";

export interface ExecutionRecord {
  execution_id: string;
  status: ExecutionStatus;
  progress?: number;
  message?: string | null;
  error?: string | null;
  started_at?: string | null;
  completed_at?: string | null;
  [key: string]: unknown;
}

export interface ExecutionLogLine {
  id?: string;
  message: string;
  level?: string;
  timestamp?: string;
}

/** Where to get an executable that was not found. */
interface ExecutableHelp {
  url: string;
  instructions: string;
  platform: string;
  expected_location: string;
}

/** Raven or Ostrich as the settings find it: whether it runs, where, its version and what to do without it. */
interface ExecutableDetails {
  available: boolean;
  path?: string;
  /** Present when available; null when the program did not say. */
  version?: string | null;
  message: string;
  download_info?: ExecutableHelp;
  /** The path in use, and whether it was found rather than saved. */
  configured_path?: string;
  detected?: boolean;
}

/** The preferences a new installation starts with, a preferences document like the user's. */
export interface DefaultSettingsAnswer {
  preferences: JsonObject;
}

/** The settings as the interface reads them; the preferences are the user's stored document. */
export interface SettingsResponse {
  raven: ExecutableDetails;
  ostrich: ExecutableDetails;
  system: {
    status: "healthy" | "unhealthy";
    timestamp: string;
    summary: { total: number; healthy: number; critical_failed: string[]; warning_failed: string[] };
  };
  preferences: JsonObject;
}

/** What importing a settings document answers: the preferences as now stored. */
export interface SettingsImportAnswer {
  success: boolean;
  preferences: JsonObject;
}

/** What testing an executable's path answers. */
export interface ExecutableTestAnswer {
  success: boolean;
  message: string;
  /** Only for a program that answered as Raven; null when it gave none. */
  version?: string | null;
  path?: string;
}

export interface ModelFileEntry {
  filename: string;
  size?: number;
  modified_at?: string;
  content?: string;
  loadError?: string;
  /** The text was not read with the list; it is read when the file is opened. */
  deferred?: boolean;
  [key: string]: unknown;
}

/** Where the server read a fact: the file's label (its path from the model folder) and line. */
interface FactPlace {
  file: string;
  line: number;
}

/** A row of `:SubBasins`, read by position as Raven reads it. */
export interface SubbasinFact extends FactPlace {
  id: string;
  name: string;
  downstream_id: string;
  profile: string;
  gauged: boolean;
}

/** A row of `:HRUs`. */
export interface HruFact extends FactPlace {
  id: string;
  subbasin_id: string;
  area: number;
  latitude: number;
  longitude: number;
  land_use: string;
  vegetation: string;
  soil_profile: string;
}

/** A `:Reservoir` block. */
export interface ReservoirFact extends FactPlace {
  name: string;
  subbasin_id: string;
}

/** A `:Gauge` block of the .rvt files. */
export interface GaugeFact extends FactPlace {
  name: string;
  latitude: number | null;
  longitude: number | null;
}

/** A reference the server did not follow: outside the project, missing, or nested too deep. */
export interface UnreadFile {
  target: string;
  from: string | null;
  line: number | null;
  reason: "missing" | "outside" | "too_deep" | string;
}

/**
 * The model's facts as the server reads its files: the .rvi's own .rvh and
 * every .rvh it redirects to, the .rvt files and those they redirect to.
 */
export interface ModelFactsAnswer {
  stem: string;
  subbasins: SubbasinFact[];
  hrus: HruFact[];
  reservoirs: ReservoirFact[];
  gauges: GaugeFact[];
  /**
   * The station each `:ObservationData HYDROGRAPH` line names after "#" (Raven
   * reads no comment; real files name the station there), in reading order;
   * absent from a server that does not read them.
   */
  observation_stations?: ({ subbasin_id: string; name: string } & FactPlace)[];
  hru_groups: ({ name: string; hrus: string[] } & FactPlace)[];
  processes: ({ process: string; algorithm: string; from: string[]; to: string[] } & FactPlace)[];
  /** Labels of the files read, in reading order. */
  files_read: string[];
  not_read: UnreadFile[];
}

/** The answer of an action: whether it worked and a sentence about it; other members as they come. */
export interface ActionAnswer {
  success?: boolean;
  message?: string;
  [key: string]: unknown;
}

/** A list answer: the entries as the server sends them, checked by the view that shows them. */
export type JsonList = unknown[];
