// Projects: the list, one project's record and folder, its primary .rvi, output
// options and preferences.
import { queryOptions, skipToken } from "@tanstack/react-query";
import { isPlainObject } from "@/lib/storage";
import { api, seg } from "./client";
import type { ActionAnswer, JsonObject, Project, RequestBody } from "./types";
import { areaKey } from "./keys";

const projectKey = areaKey("projects");

/** The model folder and its .rvi files. */
export interface ModelPathAnswer {
  model_dir?: unknown;
  rvi_files?: unknown;
  primary_rvi?: unknown;
  [key: string]: unknown;
}

/** What the project's folder held when it was opened. */
export interface ImportInventory {
  rvi_files?: unknown;
  primary_rvi?: unknown;
  warnings?: unknown;
  has_existing_model?: unknown;
  [key: string]: unknown;
}

/** The output options of the primary .rvi: each option, its group, the presets and what they cover. */
export interface OutputOptionsAnswer {
  rvi_filename?: unknown;
  options?: unknown;
  groups?: unknown;
  presets?: unknown;
  coverage?: unknown;
  enabled_option_ids?: unknown;
  [key: string]: unknown;
}

/** One output option of the .rvi as the output-options answer describes it; members as they come. */
export interface OutputOption {
  id: string;
  kind: string;
  label: string;
  description: string;
  available: boolean;
  unavailable_reason: string | null;
  enables_results: string[];
  enabled?: unknown;
  [key: string]: unknown;
}

/** The output-options answer with its lists as lists and its maps as objects. */
export interface OutputOptions {
  rvi_filename: unknown;
  options: OutputOption[];
  groups: Record<string, string[]>;
  presets: JsonObject[];
  coverage: JsonObject;
  enabled_option_ids: unknown;
}

/** Reads an output-options answer: lists keep their object entries, anything else is empty. */
export function readOutputOptions(answer: unknown): OutputOptions {
  const a = isPlainObject(answer) ? answer : {};
  return {
    rvi_filename: a.rvi_filename,
    options: (Array.isArray(a.options) ? a.options.filter(isPlainObject) : []) as OutputOption[],
    groups: (isPlainObject(a.groups) ? a.groups : {}) as Record<string, string[]>,
    presets: Array.isArray(a.presets) ? a.presets.filter(isPlainObject) : [],
    coverage: isPlainObject(a.coverage) ? a.coverage : {},
    enabled_option_ids: a.enabled_option_ids,
  };
}

export interface ProjectRemoveAnswer extends ActionAnswer {
  files_deleted?: boolean;
}

export const projectsApi = {
  async list(): Promise<Project[]> {
    const body = await api.get<unknown>("/api/projects");
    if (!Array.isArray(body)) throw new Error("Project list response was not a list");
    return body;
  },
  get: (projectId: string) => api.get<Project>(`/api/projects/${seg(projectId)}`),
  getModelPath: (projectId: string) => api.get<ModelPathAnswer>(`/api/projects/${seg(projectId)}/model-path`),
  getImportInventory: (projectId: string) => api.get<ImportInventory>(`/api/projects/${seg(projectId)}/import-inventory`),
  setPrimaryRvi: (projectId: string, name: string) =>
    api.put<Project>(`/api/projects/${seg(projectId)}/primary-rvi`, { primary_rvi: name }),
  getOutputOptions: (projectId: string) => api.get<OutputOptionsAnswer>(`/api/projects/${seg(projectId)}/output-options`),
  applyOutputPreset: (projectId: string, presetId: string) =>
    api.post<OutputOptionsAnswer>(`/api/projects/${seg(projectId)}/output-options/apply-preset`, { preset_id: presetId }),
  create: (body: RequestBody) => api.post<Project>("/api/projects", body),
  remove: (projectId: string, deleteFiles = false) =>
    api.del<ProjectRemoveAnswer | null>(`/api/projects/${seg(projectId)}`, { delete_files: deleteFiles ? "true" : "false" }),
  openFolder: (path: string) => api.post<Project>("/api/projects/open-folder", { path }),
  openSimpleHbvExample: () => api.post<Project>("/api/projects/examples/simple-lumped-hbv/open"),
  update: (projectId: string, body: RequestBody) => api.put<Project>(`/api/projects/${seg(projectId)}`, body),
  getPreferences: (projectId: string) => api.get<JsonObject>(`/api/projects/${seg(projectId)}/preferences`),
  updatePreferences: (projectId: string, preferences: JsonObject) =>
    api.put<JsonObject>(`/api/projects/${seg(projectId)}/preferences`, { preferences }),
  clearPreferences: (projectId: string) => api.put<JsonObject>(`/api/projects/${seg(projectId)}/preferences`, { clear: true }),
};

// Query keys of the project reads that views share: ["projects", kind, ...].
export const projectQueries = {
  all: () => projectKey(),
  lists: () => projectKey("list"),
  list: () => queryOptions({ queryKey: projectKey("list"), queryFn: () => projectsApi.list() }),
  detail: (projectId: string) => queryOptions({ queryKey: projectKey("detail", projectId), queryFn: () => projectsApi.get(projectId) }),
  /** Without a project id the query waits. */
  preferences: (projectId: string | null | undefined) =>
    queryOptions({
      queryKey: projectKey("preferences", projectId),
      queryFn: projectId ? () => projectsApi.getPreferences(projectId) : skipToken,
    }),
  modelPath: (projectId: string) =>
    queryOptions({ queryKey: projectKey("model-path", projectId), queryFn: () => projectsApi.getModelPath(projectId) }),
  importInventory: (projectId: string) =>
    queryOptions({ queryKey: projectKey("import-inventory", projectId), queryFn: () => projectsApi.getImportInventory(projectId) }),
  outputOptions: (projectId: string) =>
    queryOptions({ queryKey: projectKey("output-options", projectId), queryFn: () => projectsApi.getOutputOptions(projectId) }),
};
