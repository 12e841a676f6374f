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

export type ExecutionStatus = "pending" | "queued" | "running" | "paused" | "completed" | "failed" | "cancelled";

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

export interface SettingsResponse {
  raven?: { available?: boolean; version?: string; [key: string]: unknown };
  ostrich?: JsonObject;
  system?: JsonObject;
  preferences?: JsonObject;
  [key: string]: unknown;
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

/** The answer of an action: whether it worked and a sentence about it; other members as they come. */
export interface ActionAnswer {
  success?: boolean;
  message?: string;
  [key: string]: unknown;
}

/** A list answer: the entries as the server sends them, checked by the view that shows them. */
export type JsonList = unknown[];

/** A request's JSON body as the views pass it on; the server checks its shape. */
export type RequestBody = unknown;
