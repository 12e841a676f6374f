// Sensitivity analyses: the start, which answers only when the analysis has
// ended, the stop, the project's stored latest result, and the pairs of the
// setup form's target check (whose observed-data preview is the calibration
// area's, one cache entry for both setup forms).
import { queryOptions } from "@tanstack/react-query";
import type { RunningSensitivity, SensitivityStartRequest } from "@/lib/sensitivity";
import { calibrationApi } from "./calibration";
import { api, seg } from "./client";
import type { ActionAnswer, JsonObject } from "./types";
import { areaKey } from "./keys";

const sensitivityKey = areaKey("sensitivity");

/** The project's stored latest result and the progress of its running analysis; each null when there is none. */
interface SensitivityStateAnswer {
  /** The result document as the project stores it. */
  sensitivity: unknown;
  running: RunningSensitivity | null;
}

export const sensitivityApi = {
  start: (body: SensitivityStartRequest) => api.post<JsonObject>("/api/calibration/sensitivity", body),
  cancel: (projectId: string) => api.post<ActionAnswer>("/api/calibration/sensitivity/cancel", { project_id: projectId }),
  /** The stored latest result {summary, started_at, finished_at, results}, or null. */
  async latest(projectId: string): Promise<unknown> {
    const body = await api.get<SensitivityStateAnswer | undefined>(`/api/calibration/projects/${seg(projectId)}/sensitivity`);
    return body?.sensitivity ?? null;
  },
  /** The progress of the project's running analysis {summary, started_at, runs_done, runs_planned, stopping}, or null. */
  async running(projectId: string): Promise<RunningSensitivity | null> {
    const body = await api.get<SensitivityStateAnswer | undefined>(`/api/calibration/projects/${seg(projectId)}/sensitivity`);
    return body?.running ?? null;
  },
};

// Query keys of the sensitivity reads: ["sensitivity", kind, project, ...].
export const sensitivityQueries = {
  all: () => sensitivityKey(),
  latest: (projectId: string) =>
    queryOptions({ queryKey: sensitivityKey("latest", projectId), queryFn: () => sensitivityApi.latest(projectId), retry: false, staleTime: 0 }),
  running: (projectId: string) =>
    queryOptions({ queryKey: sensitivityKey("running", projectId), queryFn: () => sensitivityApi.running(projectId), retry: false, staleTime: 0 }),
  pairs: (projectId: string) => queryOptions({ queryKey: sensitivityKey("pairs", projectId), queryFn: () => calibrationApi.listCalibrationPairs(projectId) }),
};
