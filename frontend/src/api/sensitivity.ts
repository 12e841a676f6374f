// Sensitivity analyses: the start, which answers only when the analysis has
// ended, the stop, the project's stored latest result and the progress of its
// running analysis (one read answers both), and the pairs of the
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
export interface SensitivityState {
  /** The result document as the project stores it: {summary, started_at, finished_at, results}. */
  sensitivity: unknown;
  /** {summary, started_at, runs_done, runs_planned, stopping} */
  running: RunningSensitivity | null;
}

export const sensitivityApi = {
  start: (body: SensitivityStartRequest) => api.post<JsonObject>("/api/calibration/sensitivity", body),
  cancel: (projectId: string) => api.post<ActionAnswer>("/api/calibration/sensitivity/cancel", { project_id: projectId }),
  /** The stored latest result and the progress of the running analysis: one read answers both. */
  async state(projectId: string): Promise<SensitivityState> {
    const body = await api.get<Partial<SensitivityState> | undefined>(`/api/calibration/projects/${seg(projectId)}/sensitivity`);
    return { sensitivity: body?.sensitivity ?? null, running: body?.running ?? null };
  },
};

// Query keys of the sensitivity reads: ["sensitivity", kind, project, ...]. The
// stored result and the progress of a running analysis come in one answer, so
// both views of it share one entry (and one request) and each selects its part.
const stateOptions = (projectId: string) =>
  queryOptions({ queryKey: sensitivityKey("latest", projectId), queryFn: () => sensitivityApi.state(projectId), retry: false, staleTime: 0 });

export const sensitivityQueries = {
  all: () => sensitivityKey(),
  latest: (projectId: string) => queryOptions({ ...stateOptions(projectId), select: (s: SensitivityState): unknown => s.sensitivity }),
  running: (projectId: string) => queryOptions({ ...stateOptions(projectId), select: (s: SensitivityState) => s.running }),
  pairs: (projectId: string) => queryOptions({ queryKey: sensitivityKey("pairs", projectId), queryFn: () => calibrationApi.listCalibrationPairs(projectId) }),
};
