// Scenarios: single scenarios, batches, comparisons and stress tests.
import { keepPreviousData, queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import type { ActionAnswer, JsonObject } from "./types";
import { areaKey } from "./keys";

const scenarioKey = areaKey("scenarios");

/** A scenario as the list, the read, a copy and a combination answer it. */
export interface ScenarioView {
  id: string;
  name: string;
  description?: string | null;
  scenario_type?: string;
  parameters?: JsonObject | null;
  ensemble_group?: string | null;
  status?: string | null;
  last_run_status?: string | null;
  last_run_at?: string | null;
  last_run_summary?: string | null;
  last_error?: string | null;
  last_run_inputs?: string[] | null;
}

export interface BatchJobView {
  job_id: string;
  scenario_id: string;
  status: string;
  duration_seconds?: number | null;
  error_message?: string | null;
  output_path?: string | null;
}

/** A batch of scenario runs with its jobs. */
export interface BatchView {
  batch_id: string;
  name: string;
  description?: string | null;
  status: string;
  total_jobs: number;
  completed_jobs?: number;
  succeeded_jobs?: number;
  failed_jobs?: number;
  cancelled_jobs?: number;
  finished_jobs?: number;
  progress?: number;
  duration_seconds?: number | null;
  jobs?: BatchJobView[];
}

/** A stress test as the list names it. */
interface StressSummary {
  group: string;
  name: string;
  temperature_deltas: number[] | null;
  precipitation_factors: number[] | null;
  run_count: number;
  complete_count: number;
  failed_count: number;
}

/** One run of a stress-test grid. */
export interface StressCell {
  temperature_delta: number | null;
  precipitation_factor: number | null;
  scenario_id: string | null;
  name: string;
  status: string;
  error: string | null;
  flow_summary: Record<string, unknown> | null;
  baseline: boolean;
}

/** A stress test's grid of runs with their flow summaries. */
interface StressGrid extends StressSummary {
  baseline: Record<string, unknown> | null;
  cells: StressCell[];
  /** The gauge whose flows the grid describes, and every gauge of the runs. */
  gauge?: string | null;
  gauges?: string[];
}

/** What comparing scenarios answers: each one's scores and flows beside the baseline. */
export interface ScenarioFlowSummary {
  regime?: (number | null)[];
  complete_years?: number;
  [key: string]: unknown;
}

export interface ScenarioPeriod {
  start: string;
  end: string;
}

export interface ScenarioDemand {
  name?: string;
  mean_demand?: number | null;
  mean_delivered?: number | null;
  percent_met?: number | null;
  shortfall_days?: number;
  days_with_demand?: number;
}

export interface ComparedScenario {
  id: string;
  name: string;
  type?: string;
  parameters?: JsonObject | null;
  fit_applicable?: boolean;
  metrics: Record<string, number | null>;
  /** The mean observed flow at the scored gauge over the run: the scale of its flow errors. */
  observed_mean?: number | null;
  flow_summary?: ScenarioFlowSummary | null;
  water_use?: { demands?: ScenarioDemand[]; total?: ScenarioDemand; notes?: unknown } | null;
  period?: ScenarioPeriod | null;
  hydrograph?: { dates: string[]; simulated: (number | null)[]; observed: (number | null)[] } | null;
}

export interface ComparisonAnswer {
  baseline: { name: string; flow_summary?: ScenarioFlowSummary | null; period?: ScenarioPeriod | null } | null;
  scenarios: ComparedScenario[];
  metrics: string[];
  best_performers: Record<string, { scenario: string; value: number }>;
  warnings: string[];
  /** The gauge whose flows the answer describes, and every gauge of the runs. */
  gauge?: string | null;
  gauges?: string[];
}

/** The spread of an ensemble's flows: median, mean and the intervals. */
export interface SpreadAnswer {
  n_ensemble: number;
  timestamps?: string[];
  median: (number | null)[];
  mean?: (number | null)[];
  std?: (number | null)[];
  intervals?: Record<string, { lower?: (number | null)[]; upper?: (number | null)[] }>;
  /** The gauge whose flows the spread describes, and every gauge of the runs. */
  gauge?: string | null;
  gauges?: string[];
}

/** A subbasin of the model as the scenario dialog offers it. */
export interface Subbasin {
  id: string;
  name?: string;
  gauged?: boolean;
}

/** The model facts the new-scenario dialog builds from. */
export interface ModelFacts {
  files?: string[];
  subbasins?: Subbasin[];
  simulation?: { start?: string; end?: string; days?: number };
  forcing?: { start?: string; end?: string };
  /** Forcing files the .rvt names that lead outside the project and were not read (names as written). */
  forcing_not_read?: string[];
  /** .rvh files the model redirects to that lead outside the project and were not read (names as written). */
  subbasins_not_read?: string[];
  /** One sentence for each file above that was not read. */
  notes?: string[];
  temperature_normals?: boolean;
  /** The model reads its forcing from .tb0 files, which a climate change can't adjust. */
  tb0_forcing?: boolean;
  land_use_classes?: unknown;
}

/** What creating a scenario answers; an ensemble or stress test names its members. */
export interface CreateAnswer {
  id: string;
  name?: string;
  ensemble_member_ids?: string[];
  ensemble_member_count?: number;
  stress_group?: string;
}

/** What uploading a scenario's file answers. */
interface ScenarioUploadAnswer extends ActionAnswer {
  warnings?: unknown;
}

/** A scenario's name, description and what it changes, as the form saves them. */
export interface ScenarioUpdateRequest {
  name: string;
  description: string;
  parameters: JsonObject;
}

export interface ScenarioCreateRequest extends ScenarioUpdateRequest {
  scenario_type: string;
  base_project_id: string;
}

export interface CombineRequest {
  name: string;
  scenario_ids: string[];
}

export interface BatchRequest {
  name: string;
  description?: string;
  scenario_ids: string[];
  max_concurrent: number;
}

export interface SpreadRequest {
  project_id: string;
  scenario_ids: string[];
  confidence_levels: number[];
}

export const scenariosApi = {
  create: (body: ScenarioCreateRequest) => api.post<CreateAnswer>("/api/scenarios/create", body),
  list: (projectId: string, scenarioType?: string) => api.get<ScenarioView[]>("/api/scenarios/list", { project_id: projectId, scenario_type: scenarioType }),
  update: (scenarioId: string, body: ScenarioUpdateRequest) => api.put<ScenarioView>(`/api/scenarios/${seg(scenarioId)}`, body),
  delete: (scenarioId: string) => api.del<ActionAnswer>(`/api/scenarios/${seg(scenarioId)}`),
  modelInputs: (projectId: string) => api.get<ModelFacts>("/api/scenarios/model-inputs", { project_id: projectId }),
  uploadFile(scenarioId: string, target: string, file: Blob) {
    const form = new FormData();
    form.append("target", target);
    form.append("file", file);
    return api.postForm<ScenarioUploadAnswer>(`/api/scenarios/${seg(scenarioId)}/files`, form);
  },
  removeFile: (scenarioId: string, target: string) => api.del<ActionAnswer>(`/api/scenarios/${seg(scenarioId)}/files`, { target }),
  duplicate: (scenarioId: string) => api.post<ScenarioView>(`/api/scenarios/${seg(scenarioId)}/duplicate`),
  combine: (body: CombineRequest) => api.post<ScenarioView>("/api/scenarios/combine", body),
  apply: (scenarioId: string, targetProjectId?: string) =>
    api.post<ActionAnswer>(`/api/scenarios/${seg(scenarioId)}/apply`, undefined, { target_project_id: targetProjectId }),
  batch: {
    create: (body: BatchRequest) => api.post<BatchView>("/api/scenarios/batch/create", body),
    list: (projectId: string, status?: string) => api.get<BatchView[]>("/api/scenarios/batch/list", { project_id: projectId, status }),
    get: (batchId: string) => api.get<BatchView>(`/api/scenarios/batch/${seg(batchId)}`),
    cancel: (batchId: string) => api.post<ActionAnswer>(`/api/scenarios/batch/${seg(batchId)}/cancel`),
  },
  compare: (scenarioIds: string[], metrics: string[], gauge?: string | null) =>
    api.post<ComparisonAnswer>("/api/scenarios/compare", undefined, { scenario_ids: scenarioIds, metrics, ...(gauge ? { gauge } : {}) }),
  ensembleSpread: (body: SpreadRequest, gauge?: string | null) => api.post<SpreadAnswer>("/api/scenarios/ensemble-spread", body, gauge ? { gauge } : undefined),
  stressTests: {
    list: (projectId: string) => api.get<StressSummary[]>("/api/scenarios/stress-tests", { project_id: projectId }),
    get: (projectId: string, group: string, gauge?: string | null) =>
      api.get<StressGrid>(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId, ...(gauge ? { gauge } : {}) }),
    delete: (projectId: string, group: string) => api.del<ActionAnswer>(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId }),
  },
};

// Query keys of the scenario reads that views share: ["scenarios", kind, project, ...].
export const scenarioQueries = {
  all: () => scenarioKey(),
  lists: () => scenarioKey("list"),
  list: (projectId: string) => queryOptions({ queryKey: scenarioKey("list", projectId), queryFn: () => scenariosApi.list(projectId) }),
  batches: (projectId: string) => queryOptions({ queryKey: scenarioKey("batches", projectId), queryFn: () => scenariosApi.batch.list(projectId) }),
  /** The model facts the new-scenario dialog builds from; failures leave them out. */
  modelInputs: (projectId: string) =>
    queryOptions({
      queryKey: scenarioKey("model-inputs", projectId),
      queryFn: () => scenariosApi.modelInputs(projectId),
      staleTime: 30_000,
      retry: false,
    }),
  /**
   * The comparison of the scenarios' completed runs. `runs` names the runs
   * compared (each scenario's last run time), so a new run is read again; a
   * failure is shown at once, with its retry.
   */
  compare: (projectId: string, ids: readonly string[], metrics: readonly string[], gauge: string | null, runs: readonly (string | null)[]) =>
    queryOptions({
      queryKey: scenarioKey("compare", projectId, [...ids], [...metrics], gauge, [...runs]),
      queryFn: () => scenariosApi.compare([...ids], [...metrics], gauge),
      enabled: ids.length > 0,
      retry: false,
    }),
  /** The spread of two or more scenarios' hydrographs, with the 50% and 90% bands; `runs` as for `compare`. */
  ensembleSpread: (projectId: string, ids: readonly string[], gauge: string | null, runs: readonly (string | null)[]) =>
    queryOptions({
      queryKey: scenarioKey("ensemble-spread", projectId, [...ids], gauge, [...runs]),
      queryFn: () => scenariosApi.ensembleSpread({ project_id: projectId, scenario_ids: [...ids], confidence_levels: [0.5, 0.9] }, gauge),
      enabled: ids.length >= 2,
      retry: false,
      // The spread shown stays while the next one is computed.
      placeholderData: keepPreviousData,
    }),
  stressTests: (projectId: string) =>
    queryOptions({ queryKey: scenarioKey("stress-tests", projectId), queryFn: () => scenariosApi.stressTests.list(projectId) }),
  /** Every stress-test grid of a project, to mark them stale together. */
  stressTestGrids: (projectId: string) => ({ queryKey: scenarioKey("stress-test", projectId) }),
  stressTest: (projectId: string, group: string, gauge: string | null = null) =>
    queryOptions({
      queryKey: scenarioKey("stress-test", projectId, group, gauge),
      queryFn: () => scenariosApi.stressTests.get(projectId, group, gauge),
    }),
};
