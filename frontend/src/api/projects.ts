// Projects: the list, one project's record and folder, its primary .rvi, output
// options and preferences.
import { queryOptions, skipToken } from "@tanstack/react-query";
import { api, seg } from "./client";
import type { ActionAnswer, JsonObject, Project } from "./types";
import { areaKey } from "./keys";

const projectKey = areaKey("projects");

/** The model folder and its .rvi files. */
interface ModelPathAnswer {
  workspace_path: string;
  model_dir: string;
  model_dir_relative: string;
  primary_rvi: string | null;
  rvi_files: string[];
}

/** What the project's folder held when it was opened. */
interface ImportInventory {
  files: { filename: string; size: number; path: string }[];
  warnings: string[];
  primary_rvi: string | null;
  primary_rvt: string | null;
  project_stem: string | null;
  rvi_files: string[];
  has_existing_model: boolean;
}

/** One output option of the .rvi: a flag, a storage or forcing output, whether the model can write it and whether it does. */
export interface OutputOption {
  id: string;
  kind: string;
  label: string;
  description: string;
  category: string;
  available: boolean;
  enabled: boolean;
  unavailable_reason: string | null;
  enables_results: string[];
}

/** A set of output options chosen together, with what it makes the results show. */
export interface OutputPreset {
  id: string;
  label: string;
  description: string;
  option_ids: string[];
  results_summary: string;
}

/** The output options of the primary .rvi: each option, its group, the presets and what the results can draw. */
export interface OutputOptionsAnswer {
  project_id: string;
  rvi_filename: string | null;
  capabilities: { processes: string[]; storages: string[]; forcing_columns: string[]; has_observations: boolean; has_forcing_input_csv: boolean };
  options: OutputOption[];
  /** The option ids of each group: standard, flags, storage, forcing and flux. */
  groups: Record<string, string[]>;
  presets: OutputPreset[];
  /** Of each results chart, whether the output it draws is there ("missing_config" when the .rvi does not ask for it). */
  coverage: { hydrograph: string; snowpack: string; watershedForcings: string; explore: string; waterBalance: string };
  enabled_option_ids: string[];
}

/** What applying a preset answers: the output options after the change, and whether the .rvi was saved. */
interface AppliedPresetAnswer extends OutputOptionsAnswer {
  saved_rvi: string;
  applied_preset: string;
}

interface ProjectRemoveAnswer extends ActionAnswer {
  files_deleted?: boolean;
}

/** A new project: its name, description and model type, and the folder it is made in when one was chosen. */
export interface ProjectCreateRequest {
  name: string;
  description: string;
  model_type: string;
  workspace_path?: string;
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
  setPrimaryRvi: (projectId: string, name: string) => api.put<Project>(`/api/projects/${seg(projectId)}/primary-rvi`, { primary_rvi: name }),
  getOutputOptions: (projectId: string) => api.get<OutputOptionsAnswer>(`/api/projects/${seg(projectId)}/output-options`),
  applyOutputPreset: (projectId: string, presetId: string) =>
    api.post<AppliedPresetAnswer>(`/api/projects/${seg(projectId)}/output-options/apply-preset`, { preset_id: presetId }),
  create: (body: ProjectCreateRequest) => api.post<Project>("/api/projects", body),
  remove: (projectId: string, deleteFiles = false) =>
    api.del<ProjectRemoveAnswer | null>(`/api/projects/${seg(projectId)}`, { delete_files: deleteFiles ? "true" : "false" }),
  openFolder: (path: string) => api.post<Project>("/api/projects/open-folder", { path }),
  openSimpleHbvExample: () => api.post<Project>("/api/projects/examples/simple-lumped-hbv/open"),
  getPreferences: (projectId: string) => api.get<JsonObject>(`/api/projects/${seg(projectId)}/preferences`),
  updatePreferences: (projectId: string, preferences: JsonObject) => api.put<JsonObject>(`/api/projects/${seg(projectId)}/preferences`, { preferences }),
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
  modelPath: (projectId: string) => queryOptions({ queryKey: projectKey("model-path", projectId), queryFn: () => projectsApi.getModelPath(projectId) }),
  importInventory: (projectId: string) =>
    queryOptions({ queryKey: projectKey("import-inventory", projectId), queryFn: () => projectsApi.getImportInventory(projectId) }),
  outputOptions: (projectId: string) =>
    queryOptions({ queryKey: projectKey("output-options", projectId), queryFn: () => projectsApi.getOutputOptions(projectId) }),
};
