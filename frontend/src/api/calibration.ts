// Calibration sessions, the project's calibratable parameters and its
// observed/simulated pairs.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import { defaultPair, type CalibrationStartRequest, type ParameterGroup, type PairsAnswer, type TargetPreview } from "@/lib/calibration-setup";
import type { ActionAnswer } from "./types";
import { areaKey } from "./keys";

const calibrationKey = areaKey("calibration");

export type { PairsAnswer, ParameterGroup, TargetPreview };

/**
 * The parameter list as every view shows it: one group per name (a later one
 * replaces an earlier in its place), sorted by name.
 */
export function parameterGroups(answer: readonly ParameterGroup[]): ParameterGroup[] {
  const byName = new Map<string, ParameterGroup>();
  for (const g of answer) byName.set(g.name, g);
  return [...byName.values()].sort((a, b) => a.name.localeCompare(b.name));
}

/** A calibration session's state as the status read and the live channel give it. */
export interface CalibrationStatus {
  calibration_id?: string;
  status?: string;
  algorithm?: string | null;
  current_iteration?: number;
  max_iterations?: number;
  best_objective?: number | null;
  best_parameters?: Record<string, number> | null;
  message?: string | null;
  objective_function?: string | null;
  baseline_objective?: number | null;
  improved_over_baseline?: boolean | null;
  parameter_modes?: Record<string, { mode?: string; description?: string }>;
  rvp_file?: string | null;
  parameters_applied?: boolean;
  calibration_pair?: string | null;
  [key: string]: unknown;
}

interface CalibrationStartAnswer extends ActionAnswer {
  calibration_id?: string;
}

/** One evaluated parameter set of a session. */
export interface HistoryEntry {
  iteration?: unknown;
  objective_value?: unknown;
  parameters?: Record<string, unknown> | null;
  [key: string]: unknown;
}

export interface CalibrationHistoryAnswer {
  history?: HistoryEntry[];
  [key: string]: unknown;
}

/** A stored session as the project's session list gives it. */
export interface CalibrationSessionRecord {
  calibration_id: string;
  id: string;
  project_id: string;
  status: string;
  algorithm: string;
  objective_function: string;
  current_iteration: number;
  max_iterations: number;
  best_objective: number | null;
  best_parameters: Record<string, number> | null;
  message: string | null;
  parameters_applied: boolean;
  created_at: string;
  updated_at: string;
  history_length: number;
}

interface SessionsAnswer {
  sessions: CalibrationSessionRecord[];
}

export const calibrationApi = {
  start: (body: CalibrationStartRequest) => api.post<CalibrationStartAnswer>("/api/calibration/start", body),
  getStatus: (calibrationId: string) => api.get<CalibrationStatus>(`/api/calibration/${seg(calibrationId)}/status`),
  getHistory: (calibrationId: string) => api.get<CalibrationHistoryAnswer | undefined>(`/api/calibration/${seg(calibrationId)}/history`),
  stop: (calibrationId: string) => api.post<ActionAnswer>(`/api/calibration/${seg(calibrationId)}/stop`),
  apply: (calibrationId: string) => api.post<ActionAnswer | undefined>(`/api/calibration/${seg(calibrationId)}/apply`),
  listProjectParameters: (projectId: string) => api.get<ParameterGroup[]>(`/api/calibration/projects/${seg(projectId)}/parameters`),
  listCalibrationPairs: (projectId: string) => api.get<PairsAnswer>(`/api/calibration/projects/${seg(projectId)}/pairs`),
  previewObservedData: (
    projectId: string,
    options: { observed_file?: string; observed_variable?: string; calibration_pair_id?: string; subbasin_id?: string | number } = {},
  ) => api.get<TargetPreview>(`/api/calibration/projects/${seg(projectId)}/observed-data`, options),
  async listProjectSessions(projectId: string): Promise<CalibrationSessionRecord[]> {
    return (await api.get<SessionsAnswer>(`/api/calibration/projects/${seg(projectId)}/sessions`)).sessions;
  },
};

// Query keys of the calibration reads that views share: ["calibration", kind, project or session, ...].
export const calibrationQueries = {
  all: () => calibrationKey(),
  sessions: (projectId: string) =>
    queryOptions({ queryKey: calibrationKey("sessions", projectId), queryFn: () => calibrationApi.listProjectSessions(projectId) }),
  pairs: (projectId: string) => queryOptions({ queryKey: calibrationKey("pairs", projectId), queryFn: () => calibrationApi.listCalibrationPairs(projectId) }),
  /** The calibratable parameter groups of the project's RVP, read by `parameterGroups`; a failure is not retried. */
  rvpParameters: (projectId: string) =>
    queryOptions({
      queryKey: calibrationKey("rvp-parameters", projectId),
      queryFn: async () => parameterGroups(await calibrationApi.listProjectParameters(projectId)),
      retry: false,
    }),
  /** The observed-data check of one pair of the setup form. */
  observedPreview: (
    projectId: string,
    pair: { pair_id: string; observed_file?: string | null; observation_type?: string | null; subbasin_id?: string | number | null },
  ) =>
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
        const answer = await calibrationApi.listCalibrationPairs(projectId);
        const pair = defaultPair(answer);
        if (!pair) return { available: false, count: 0, message: answer?.message || "No calibration pairs found." };
        return calibrationApi.previewObservedData(projectId, {
          observed_file: pair.observed_file ?? undefined,
          observed_variable: pair.observation_type ?? undefined,
          calibration_pair_id: pair.pair_id,
          subbasin_id: pair.subbasin_id ?? undefined,
        });
      },
    }),
  status: (calibrationId: string) =>
    queryOptions({ queryKey: calibrationKey("status", calibrationId), queryFn: () => calibrationApi.getStatus(calibrationId), staleTime: 0 }),
  history: (calibrationId: string) =>
    queryOptions({ queryKey: calibrationKey("history", calibrationId), queryFn: () => calibrationApi.getHistory(calibrationId) }),
};
