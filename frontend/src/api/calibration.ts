// Calibration sessions, the project's calibratable parameters and its
// observed/simulated pairs.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import { defaultPair, type PairsAnswer, type TargetPreview } from "@/lib/calibration-setup";
import type { JsonObject, RequestBody } from "./types";
import { areaKey } from "./keys";

const calibrationKey = areaKey("calibration");

export const calibrationApi = {
  start: (body: RequestBody) => api.post("/api/calibration/start", body),
  getStatus: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/status`),
  getHistory: (calibrationId: string) => api.get(`/api/calibration/${seg(calibrationId)}/history`),
  stop: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/stop`),
  apply: (calibrationId: string) => api.post(`/api/calibration/${seg(calibrationId)}/apply`),
  delete: (calibrationId: string) => api.del(`/api/calibration/${seg(calibrationId)}`),
  listProjectParameters: (projectId: string) => api.get(`/api/calibration/projects/${seg(projectId)}/parameters`),
  listCalibrationPairs: (projectId: string) => api.get(`/api/calibration/projects/${seg(projectId)}/pairs`),
  previewObservedData: (
    projectId: string,
    options: { observed_file?: string; observed_variable?: string; calibration_pair_id?: string; subbasin_id?: string | number } = {},
  ) => api.get(`/api/calibration/projects/${seg(projectId)}/observed-data`, options),
  async listProjectSessions(projectId: string): Promise<unknown> {
    const body = await api.get<JsonObject>(`/api/calibration/projects/${seg(projectId)}/sessions`);
    return body?.sessions;
  },
};

// Query keys of the calibration reads that views share: ["calibration", kind, project or session, ...].
export const calibrationQueries = {
  all: () => calibrationKey(),
  sessions: (projectId: string) =>
    queryOptions({ queryKey: calibrationKey("sessions", projectId), queryFn: () => calibrationApi.listProjectSessions(projectId) }),
  pairs: (projectId: string) =>
    queryOptions({ queryKey: calibrationKey("pairs", projectId), queryFn: () => calibrationApi.listCalibrationPairs(projectId) }),
  /** The calibratable parameter groups of the project's RVP; a failure is not retried. */
  rvpParameters: (projectId: string) =>
    queryOptions({
      queryKey: calibrationKey("rvp-parameters", projectId),
      queryFn: () => calibrationApi.listProjectParameters(projectId),
      retry: false,
    }),
  /** The observed-data check of one pair of the setup form. */
  observedPreview: (projectId: string, pair: { pair_id: string; observed_file?: string | null; observation_type?: string | null; subbasin_id?: string | number | null }) =>
    queryOptions({
      queryKey: calibrationKey("observed-preview", projectId, pair.pair_id, pair.observed_file ?? null),
      queryFn: () =>
        calibrationApi.previewObservedData(projectId, {
          observed_file: pair.observed_file ?? undefined,
          observed_variable: pair.observation_type ?? undefined,
          calibration_pair_id: pair.pair_id,
          subbasin_id: pair.subbasin_id ?? undefined,
        }),
    }),
  /** The launcher's own check: the default pair's preview. */
  launchPreview: (projectId: string) =>
    queryOptions({
      queryKey: calibrationKey("observed-preview", projectId),
      queryFn: async (): Promise<TargetPreview> => {
        const answer = (await calibrationApi.listCalibrationPairs(projectId)) as PairsAnswer;
        const pair = defaultPair(answer);
        if (!pair) return { available: false, count: 0, message: answer?.message || "No calibration pairs found." };
        return (await calibrationApi.previewObservedData(projectId, {
          observed_file: pair.observed_file ?? undefined,
          observed_variable: pair.observation_type ?? undefined,
          calibration_pair_id: pair.pair_id,
          subbasin_id: pair.subbasin_id ?? undefined,
        })) as TargetPreview;
      },
    }),
  status: (calibrationId: string) =>
    queryOptions({ queryKey: calibrationKey("status", calibrationId), queryFn: () => calibrationApi.getStatus(calibrationId), staleTime: 0 }),
  history: (calibrationId: string) =>
    queryOptions({ queryKey: calibrationKey("history", calibrationId), queryFn: () => calibrationApi.getHistory(calibrationId) }),
};
