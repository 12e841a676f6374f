// One method per route the views use, grouped by area. Every path parameter
// is URI-component encoded; query keys without a value are left out.
import { api, apiOrigin, apiRequest, seg, type QueryParams } from "./client";
import type { ExecutionRecord, JsonObject, ModelFileEntry, Project, SettingsResponse } from "./types";

type Body = unknown;

export const projectsApi = {
  async list(): Promise<Project[]> {
    const body = await api.get<unknown>("/api/projects");
    if (!Array.isArray(body)) throw new Error("Project list response was not a list");
    return body as Project[];
  },
  get: (projectId: string) => api.get<Project>(`/api/projects/${seg(projectId)}`),
  getModelPath: (projectId: string) => api.get(`/api/projects/${seg(projectId)}/model-path`),
  getImportInventory: (projectId: string) => api.get(`/api/projects/${seg(projectId)}/import-inventory`),
  setPrimaryRvi: (projectId: string, name: string) =>
    api.put(`/api/projects/${seg(projectId)}/primary-rvi`, { primary_rvi: name }),
  getAnalysisSeries: (projectId: string) => api.get(`/api/projects/${seg(projectId)}/analysis-series`),
  getOutputOptions: (projectId: string) => api.get(`/api/projects/${seg(projectId)}/output-options`),
  applyOutputPreset: (projectId: string, presetId: string) =>
    api.post(`/api/projects/${seg(projectId)}/output-options/apply-preset`, { preset_id: presetId }),
  create: (body: Body) => api.post<Project>("/api/projects", body),
  remove: (projectId: string, deleteFiles = false) =>
    api.del(`/api/projects/${seg(projectId)}`, { delete_files: deleteFiles ? "true" : "false" }),
  openFolder: (path: string) => api.post<Project>("/api/projects/open-folder", { path }),
  openSimpleHbvExample: () => api.post<Project>("/api/projects/examples/simple-lumped-hbv/open"),
  update: (projectId: string, body: Body) => api.put<Project>(`/api/projects/${seg(projectId)}`, body),
  getPreferences: (projectId: string) => api.get<JsonObject>(`/api/projects/${seg(projectId)}/preferences`),
  updatePreferences: (projectId: string, preferences: JsonObject) =>
    api.put(`/api/projects/${seg(projectId)}/preferences`, { preferences }),
  clearPreferences: (projectId: string) => api.put(`/api/projects/${seg(projectId)}/preferences`, { clear: true }),
};

const BINARY_MODEL_FILE = /\.(exe|dll|so|dylib|bin|zip|7z|gz|tar|png|jpg|jpeg|gif|webp|pdf)$/i;
export const isBinaryModelFile = (name: string): boolean => BINARY_MODEL_FILE.test(name);

function fileTypeOf(name: string): string {
  const dot = name.lastIndexOf(".");
  return dot < 0 ? name : name.slice(dot + 1);
}

export const modelsApi = {
  listFiles: (projectId: string) => api.get<ModelFileEntry[]>(`/api/models/${seg(projectId)}/files`),
  async listFilesWithContent(projectId: string): Promise<ModelFileEntry[]> {
    const files = await modelsApi.listFiles(projectId);
    return Promise.all(
      (Array.isArray(files) ? files : []).map(async (file): Promise<ModelFileEntry> => {
        if (isBinaryModelFile(file.filename)) {
          return { ...file, content: undefined, loadError: "Binary files are not loaded as model text" };
        }
        try {
          const answer = await modelsApi.getFile(projectId, file.filename);
          return { ...file, ...(answer as object) };
        } catch (e) {
          const message = e instanceof Error && e.message ? e.message : "Failed to load file content";
          return { ...file, content: undefined, loadError: message };
        }
      }),
    );
  },
  getFile: (projectId: string, filename: string) =>
    api.get<JsonObject>(`/api/models/${seg(projectId)}/files/${seg(filename)}`),
  saveFile: (projectId: string, filename: string, content: string) =>
    api.post(`/api/models/${seg(projectId)}/files/${seg(filename)}`, {
      file_type: fileTypeOf(filename),
      content,
      filename,
    }),
  deleteFile: (projectId: string, filename: string) =>
    apiRequest<Response>("DELETE", `/api/models/${seg(projectId)}/files/${seg(filename)}`, { responseType: "response" }),
  uploadFile(projectId: string, file: Blob, name?: string) {
    const form = new FormData();
    if (name) form.append("file", file, name);
    else form.append("file", file);
    return api.postForm(`/api/models/${seg(projectId)}/upload`, form);
  },
  repairRvpVisualFormat: (projectId: string) => api.post(`/api/models/${seg(projectId)}/repair-rvp-visual-format`),
};

export const executionApi = {
  execute: (projectId: string, options: Body, force = false) =>
    api.post<ExecutionRecord>("/api/execution", { project_id: projectId, options, force }),
  getStatus: (executionId: string) => api.get<ExecutionRecord>(`/api/execution/${seg(executionId)}`),
  getQueueStatus: (executionId: string) => api.get(`/api/execution/${seg(executionId)}/queue-status`),
  getGlobalQueueStatus: () => api.get("/api/execution/queue/status"),
  getProjectExecutions: (projectId: string) => api.get<ExecutionRecord[]>(`/api/execution/project/${seg(projectId)}`),
  cancel: (executionId: string) => api.post(`/api/execution/${seg(executionId)}/cancel`),
  getLogs: (executionId: string, limit?: number, offset?: number) =>
    api.get(`/api/execution/${seg(executionId)}/logs`, { limit, offset }),
};

export const diagnosticsApi = {
  validateModel: (projectId: string, strict = false) =>
    api.post("/api/diagnostics/validate", { project_id: projectId, strict }),
  diagnose: (projectId: string, executionId?: string) =>
    api.post("/api/diagnostics/diagnose", { project_id: projectId, execution_id: executionId }),
  healthCheck: (projectId: string) => api.get(`/api/diagnostics/health-check/${seg(projectId)}`),
};

export const calibrationApi = {
  start: (body: Body) => api.post("/api/calibration/start", body),
  getStatus: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/status`),
  getHistory: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/history`),
  stop: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/stop`),
  apply: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/apply`),
  delete: (calibrationId: string) => api.del(`/api/calibration/${seg(calibrationId)}`),
  runSensitivityAnalysis: (body: Body) => api.post("/api/calibration/sensitivity", body),
  cancelSensitivityAnalysis: (projectId: string) =>
    api.post("/api/calibration/sensitivity/cancel", { project_id: projectId }),
  async latestSensitivityAnalysis(projectId: string): Promise<unknown> {
    const body = await api.get<JsonObject>(`/api/calibration/projects/${seg(projectId)}/sensitivity`);
    return body?.sensitivity;
  },
  listProjectParameters: (projectId: string) => api.get(`/api/calibration/projects/${seg(projectId)}/parameters`),
  listCalibrationPairs: (projectId: string) => api.get(`/api/calibration/projects/${seg(projectId)}/pairs`),
  previewObservedData: (
    projectId: string,
    options: { observed_file?: string; observed_variable?: string; calibration_pair_id?: string; subbasin_id?: number } = {},
  ) => api.get(`/api/calibration/projects/${seg(projectId)}/observed-data`, options),
  async listProjectSessions(projectId: string): Promise<unknown> {
    const body = await api.get<JsonObject>(`/api/calibration/projects/${seg(projectId)}/sessions`);
    return body?.sessions;
  },
};

export const templatesApi = {
  list: (filters?: QueryParams) => api.get("/api/templates/list", filters),
  get: (templateId: string) => api.get(`/api/templates/${seg(templateId)}`),
  apply: (body: Body) => api.post("/api/templates/apply", body),
  listClimateZones: () => api.get("/api/templates/climate-zones"),
  getRegionalParams: (filters?: QueryParams) => api.get("/api/templates/regional-params", filters),
};

const statPost = (path: string) => (body: Body) => api.post(path, body);
export const statisticsApi = {
  frequencyAnalysis: statPost("/api/statistics/frequency-analysis"),
  extractPeaks: statPost("/api/statistics/extract-peaks"),
  trendAnalysis: statPost("/api/statistics/trend-analysis"),
  uncertaintyBootstrap: statPost("/api/statistics/uncertainty/bootstrap"),
  uncertaintyModelBootstrap: statPost("/api/statistics/uncertainty/model-bootstrap"),
  uncertaintyGlue: statPost("/api/statistics/uncertainty/glue"),
  glueFromCalibration: statPost("/api/statistics/uncertainty/glue-from-calibration"),
  parameterUncertainty: statPost("/api/statistics/uncertainty/parameter-uncertainty"),
  ensemblePredictionIntervals: statPost("/api/statistics/uncertainty/ensemble-prediction-intervals"),
  performanceSummary: statPost("/api/statistics/performance-summary"),
  descriptiveStats: statPost("/api/statistics/descriptive-stats"),
};

export interface ParseOptions {
  sheet_name?: string;
  skiprows?: number;
  encoding?: string;
  delimiter?: string;
}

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
}

const isSet = (v: unknown): v is string => typeof v === "string" && v !== "";

export function appendImportOptions(form: FormData, o: ImportOptions): FormData {
  if (isSet(o.source_kind)) form.append("source_kind", o.source_kind);
  if (isSet(o.timestamp_col)) form.append("timestamp_col", o.timestamp_col);
  if (isSet(o.value_col)) form.append("value_col", o.value_col);
  if (isSet(o.semantic_type)) form.append("semantic_type", o.semantic_type);
  if (isSet(o.temperature_role)) form.append("temperature_role", o.temperature_role);
  if (isSet(o.sheet_name)) form.append("sheet_name", o.sheet_name);
  if (typeof o.skiprows === "number" && o.skiprows > 0) form.append("skiprows", String(o.skiprows));
  if (isSet(o.delimiter)) form.append("delimiter", o.delimiter);
  if (o.column_map && Object.keys(o.column_map).length > 0) form.append("column_map_json", JSON.stringify(o.column_map));
  if (o.infill_methods && Object.keys(o.infill_methods).length > 0)
    form.append("infill_methods_json", JSON.stringify(o.infill_methods));
  if (typeof o.subbasin_id === "number") form.append("subbasin_id", String(o.subbasin_id));
  if (typeof o.apply_infill === "boolean") form.append("apply_infill", o.apply_infill ? "true" : "false");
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

const dataPath = (projectId: string, rest: string) => `/api/data/${seg(projectId)}${rest}`;
export const dataApi = {
  listFiles: (projectId: string) => api.get(dataPath(projectId, "/files")),
  listCatalog: (projectId: string) => api.get(dataPath(projectId, "/catalog")),
  attachToModel: (projectId: string, body: Body) => api.post(dataPath(projectId, "/attach-to-model"), body),
  mergeForcing: (projectId: string, body: Body) => api.post(dataPath(projectId, "/merge-forcing"), body),
  getPeriodAlignment: (projectId: string) => api.get(dataPath(projectId, "/period-alignment")),
  listProvenance: (projectId: string) => api.get(dataPath(projectId, "/provenance")),
  getQualityMetrics: (projectId: string, fileName: string, timestampCol = "timestamp", valueCol = "value") =>
    api.get(dataPath(projectId, "/quality/metrics"), { file_name: fileName, timestamp_col: timestampCol, value_col: valueCol }),
  getTimeseries: (projectId: string, fileName: string, timestampCol = "timestamp", valueCol = "value") =>
    api.get(dataPath(projectId, "/timeseries"), { file_name: fileName, timestamp_col: timestampCol, value_col: valueCol }),
  getPreview: (projectId: string, fileName: string, rows = 10) =>
    api.get(dataPath(projectId, "/preview"), { file_name: fileName, rows }),
  qualityCheck: (projectId: string, body: Body) => api.post(dataPath(projectId, "/quality-check"), body),
  parsePreview: (projectId: string, file: Blob, options: ParseOptions = {}) =>
    api.postForm(dataPath(projectId, "/parse-preview"), parseForm(file, options, true)),
  import: (projectId: string, form: FormData) => api.postForm(dataPath(projectId, "/import"), form),
  detectSource: (projectId: string, file: Blob, options: ParseOptions = {}) =>
    api.postForm(dataPath(projectId, "/detect-source"), parseForm(file, options, false)),
  normalizePreview(projectId: string, file: Blob, options: ImportOptions = {}) {
    const form = new FormData();
    form.append("file", file);
    return api.postForm(dataPath(projectId, "/normalize-preview"), appendImportOptions(form, options));
  },
  prepareRavenInput(projectId: string, file: Blob, options: ImportOptions = {}) {
    const form = new FormData();
    form.append("file", file);
    return api.postForm(dataPath(projectId, "/prepare-raven-input"), appendImportOptions(form, options));
  },
  getRavenReadiness: (projectId: string) => api.get(dataPath(projectId, "/raven-readiness")),
};

const resultsPath = (projectId: string, rest: string) => `/api/results/${seg(projectId)}${rest}`;
export const resultsApi = {
  getHydrographs: (projectId: string) => api.get(resultsPath(projectId, "/hydrographs")),
  getDiagnostics: (projectId: string) => api.get(resultsPath(projectId, "/diagnostics")),
  getMetrics: (projectId: string, executionId?: string, period?: string) =>
    api.get(resultsPath(projectId, "/metrics"), { execution_id: executionId, period }),
  getEvaluationPeriods: (projectId: string) => api.get(resultsPath(projectId, "/evaluation-periods")),
  getRunHistory: (projectId: string, limit = 10) => api.get(resultsPath(projectId, "/run-history"), { limit }),
  updatePairOverride: (projectId: string, body: Body, period?: string) =>
    api.put(resultsPath(projectId, "/pair-overrides"), body, { period }),
  getWaterBalance: (projectId: string) => api.get(resultsPath(projectId, "/water-balance")),
  getMonthlyBias: (projectId: string, pairId?: string) =>
    api.get(resultsPath(projectId, "/monthly-bias"), pairId ? { pair_id: pairId } : undefined),
  getFlowDurationCurve: (projectId: string, variable?: string, nPoints?: number) =>
    api.get(resultsPath(projectId, "/flow-duration"), { variable, n_points: nPoints }),
  getResiduals: (projectId: string, variable?: string) => api.get(resultsPath(projectId, "/residuals"), { variable }),
  listOutputFiles: (projectId: string) => api.get(resultsPath(projectId, "/files")),
  getIntegrity: (projectId: string) => api.get(resultsPath(projectId, "/integrity")),
  getSeriesCatalog: (projectId: string) => api.get(resultsPath(projectId, "/series-catalog")),
  getOutputFile: (projectId: string, filename: string) => api.get(resultsPath(projectId, `/files/${seg(filename)}`)),
  /** Address of an output file's download, for a link. */
  outputFileDownloadUrl: (projectId: string, filename: string) =>
    `${apiOrigin}${resultsPath(projectId, `/files/${seg(filename)}`)}?download=true`,
};

export const scenariosApi = {
  create: (body: Body) => api.post("/api/scenarios/create", body),
  list: (projectId: string, scenarioType?: string) =>
    api.get("/api/scenarios/list", { project_id: projectId, scenario_type: scenarioType }),
  get: (scenarioId: string) => api.get(`/api/scenarios/${seg(scenarioId)}`),
  update: (scenarioId: string, body: Body) => api.put(`/api/scenarios/${seg(scenarioId)}`, body),
  delete: (scenarioId: string) => api.del(`/api/scenarios/${seg(scenarioId)}`),
  modelInputs: (projectId: string) => api.get("/api/scenarios/model-inputs", { project_id: projectId }),
  uploadFile(scenarioId: string, target: string, file: Blob) {
    const form = new FormData();
    form.append("target", target);
    form.append("file", file);
    return api.postForm(`/api/scenarios/${seg(scenarioId)}/files`, form);
  },
  removeFile: (scenarioId: string, target: string) => api.del(`/api/scenarios/${seg(scenarioId)}/files`, { target }),
  duplicate: (scenarioId: string) => api.post(`/api/scenarios/${seg(scenarioId)}/duplicate`),
  combine: (body: Body) => api.post("/api/scenarios/combine", body),
  apply: (scenarioId: string, targetProjectId?: string) =>
    api.post(`/api/scenarios/${seg(scenarioId)}/apply`, undefined, { target_project_id: targetProjectId }),
  batch: {
    create: (body: Body) => api.post("/api/scenarios/batch/create", body),
    list: (projectId: string, status?: string) => api.get("/api/scenarios/batch/list", { project_id: projectId, status }),
    get: (batchId: string) => api.get(`/api/scenarios/batch/${seg(batchId)}`),
    cancel: (batchId: string) => api.post(`/api/scenarios/batch/${seg(batchId)}/cancel`),
  },
  compare: (scenarioIds: string[], metrics: string[]) =>
    api.post("/api/scenarios/compare", undefined, { scenario_ids: scenarioIds, metrics }),
  ensembleSpread: (body: Body) => api.post("/api/scenarios/ensemble-spread", body),
  stressTests: {
    list: (projectId: string) => api.get("/api/scenarios/stress-tests", { project_id: projectId }),
    get: (projectId: string, group: string) =>
      api.get(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId }),
    delete: (projectId: string, group: string) =>
      api.del(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId }),
  },
};

export const reportingApi = {
  listTemplates: () => api.get("/api/reporting/templates"),
  generate: (body: Body) => api.post("/api/reporting/generate", body),
  preview: (body: Body) => api.post("/api/reporting/preview", body),
  list: (projectId: string) => api.get("/api/reporting/list", { project_id: projectId }),
  downloadUrl: (filename: string) => `${apiOrigin}/api/reporting/download/${seg(filename)}`,
  async download(filename: string): Promise<void> {
    const blob = await apiRequest<Blob>("GET", `/api/reporting/download/${seg(filename)}`, { responseType: "blob" });
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = filename;
    document.body.appendChild(link);
    link.click();
    link.remove();
    URL.revokeObjectURL(url);
  },
  delete: (filename: string) => api.del(`/api/reporting/delete/${seg(filename)}`),
};

export const monitoringApi = {
  getHealth: () => api.get("/api/monitoring/health"),
  getStatus: () => api.get("/api/monitoring/status"),
  async getLogs(filters?: QueryParams): Promise<unknown> {
    try {
      return await api.get("/api/monitoring/logs", filters);
    } catch {
      return { logs: [] };
    }
  },
};

export const settingsApi = {
  get: () => api.get<SettingsResponse>("/api/settings"),
  getDefaults: () => api.get<JsonObject>("/api/settings/defaults"),
  exportSettings: () => api.get<JsonObject>("/api/settings/export"),
  importSettings: (document: Body) => api.put("/api/settings/import", document),
  testRaven: (path: string) => api.post("/api/settings/raven/test", undefined, { path }),
  testOstrich: (path: string) => api.post("/api/settings/ostrich/test", undefined, { path }),
  updateOstrich: (path: string) => api.put("/api/settings/ostrich", { executable_path: path }),
  updatePreferences: (preferences: JsonObject) => api.put("/api/settings/preferences", preferences),
  updateRaven: (path: string) => api.put("/api/settings/raven", { executable_path: path }),
  getSystemInfo: () => api.get("/api/settings/system"),
};

/** The frame's own probe: the open health route. */
export const healthApi = {
  health: () => api.get<{ status: string; service: string; version: string }>("/api/health"),
  ready: () => api.get<{ status: string }>("/api/ready"),
};
