// Calibration and sensitivity analysis with Ostrich.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import type { JsonObject, RequestBody } from "./types";

export const calibrationApi = {
  start: (body: RequestBody) => api.post("/api/calibration/start", body),
  getStatus: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/status`),
  getHistory: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/history`),
  stop: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/stop`),
  apply: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/apply`),
  delete: (calibrationId: string) => api.del(`/api/calibration/${seg(calibrationId)}`),
  runSensitivityAnalysis: (body: RequestBody) => api.post("/api/calibration/sensitivity", body),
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

// Query keys of the calibration reads that views share.
export const calibrationQueries = {
  sessions: (projectId: string) =>
    queryOptions({ queryKey: ["calibration-sessions", projectId] as const, queryFn: () => calibrationApi.listProjectSessions(projectId) }),
  pairs: (projectId: string) =>
    queryOptions({ queryKey: ["calibration-pairs", projectId] as const, queryFn: () => calibrationApi.listCalibrationPairs(projectId) }),
};
