// Results: hydrographs, fit metrics, run history, output files and their checks.
import { partialMatchKey, queryOptions, type Query } from "@tanstack/react-query";
import type { MetricFacts } from "@/lib/metric-catalogue";
import { api, apiRequest, seg } from "./client";
import { areaKey } from "./keys";
import { getSeriesAnswer } from "./series-reader";

const resultsKey = areaKey("results");

/** One score of a pair: computed by the workbench, or read from Raven's Diagnostics.csv (`source` "raven"). */
export interface MetricValue {
  name: string;
  value: number | null;
  description: string;
  source: string;
}

/** An observed series and the simulated column it is scored against, with the scores. */
export interface ScoredPair {
  pair_id: string;
  label: string;
  observation_type: string;
  subbasin_id: string;
  observed_label: string;
  simulated_label: string;
  simulated_column: string;
  /** False when the two series share no scored step. */
  available: boolean;
  ready: boolean;
  metrics: MetricValue[];
  /** "override" when the user chose the simulated column, else "auto". */
  pairing_source: string;
  aligned_count: number;
  nash_sutcliffe: number | null;
  rmse: number | null;
}

/** An observed series no simulated column was found for. */
interface UnpairedObservation {
  station_id: string;
  pair_id: string;
  label: string;
  reason: string;
}

/** A row of Raven's Diagnostics.csv for the period, when the run is scored from that file. */
interface DiagnosticsSeries {
  series: string | null;
  kind: string | null;
  subbasin_id: string | null;
  observed_file: string | null;
  label: string;
  metrics: MetricValue[] | null;
}

/** The fit metrics of a run: the scored pairs, their metrics and the default pair. */
export interface PerformanceReport {
  /** The default pair's scores. */
  metrics: MetricValue[];
  default_pair_id: string | null;
  pair_metrics: ScoredPair[];
  unpaired_observations: UnpairedObservation[];
  /** The simulated columns a pair can be scored against. */
  simulated_options: string[];
  /** Pair id to the simulated column the user chose. */
  pair_overrides: Record<string, string>;
  has_observed_data: boolean;
  nash_sutcliffe: number | null;
  rmse: number | null;
  /** The default pair's scored steps. */
  pairs: number;
  /** Why there are no scores; absent or null when there are. */
  message?: string | null;
  /** "raven_diagnostics" when the scores are Raven's own, with the file and its rows. */
  source?: string;
  diagnostics_file?: string;
  diagnostics_series?: DiagnosticsSeries[];
}

/** The pairs of a metrics answer that have scored steps, in its order. */
export function scoredPairs(report: PerformanceReport | undefined): ScoredPair[] {
  return report ? report.pair_metrics.filter((p) => p.available) : [];
}

/** One column of the last run's hydrographs file: Raven's name for it, its role and unit, and its values by time. */
export interface HydrographSeries {
  variable: string;
  unit: string;
  /** "observed", "simulated" or what else the column holds. */
  role: string;
  source: string;
  /** The file the series was read from, when it is not the hydrographs file. */
  file?: string;
  timestamps: string[];
  /** A gap is null. */
  values: (number | null)[];
}

/** One evaluation period of the .rvi: its name and its first and last day. */
export interface EvaluationPeriod {
  name: string;
  start: string;
  end: string;
  /** A period scored only where a condition holds. */
  condition?: string;
  threshold?: number;
}

interface EvaluationPeriodsAnswer {
  project_id: string;
  periods: EvaluationPeriod[];
}

/** A parameter value a run changed against the run before it. */
interface ChangedParameter {
  key: string;
  name: string;
  class_name: string | null;
  from_value: number | null;
  to_value: number | null;
}

/** A completed run with its KGE and how far it moved from the run before. */
export interface RunHistoryEntry {
  execution_id: string;
  completed_at: string | null;
  kge: number | null;
  delta_kge: number | null;
  pair_kge: { pair_id: string; subbasin_id: string; kge: number | null }[];
  /** The run's whole parameter snapshot. */
  parameters: { key: string; name: string; class_name: string | null; value: number | null }[];
  changed: ChangedParameter[];
}

interface RunHistoryAnswer {
  runs: RunHistoryEntry[];
}

/** One series of the series catalogue; its id ("hydro-0", ...) is what pairs and groups name. */
export interface CatalogueSeries extends HydrographSeries {
  id: string;
  label: string;
  file: string;
}

/** An observed and a simulated series of the catalogue on the steps both have. */
export interface CataloguePair {
  id: string;
  observed_id: string;
  simulated_id: string;
  label: string;
  aligned_count: number;
  timestamps: string[];
  observed_values: number[];
  simulated_values: number[];
}

/** The series of the last run that charts and analyses read, the scored pairs and the series ids by group. */
export interface SeriesCatalog {
  project_id: string;
  series: CatalogueSeries[];
  pairs: CataloguePair[];
  groups: { hydrology: string[]; storage: string[]; forcing: string[]; other: string[] };
  presets: unknown[];
}

/** One column of WatershedStorage.csv, thinned to the chart's width when one was given. */
interface WaterBalanceComponent {
  values: (number | null)[];
  mean: number | null;
  min: number | null;
  max: number | null;
  final: number | null;
}

export interface WaterBalanceAnswer {
  timestamps: string[];
  components: Record<string, WaterBalanceComponent>;
  /** The closure terms (mb_error_final, storage_delta, ...); null without a closure. */
  closure: Record<string, number | null> | null;
  /** Why there is no water balance. */
  message?: string;
}

interface MonthBias {
  month: number;
  observed_mean: number | null;
  simulated_mean: number | null;
  pbias: number | null;
  n: number;
}

/** The monthly means of a pair; without a pair, no months, the pairs to choose from and a message. */
interface MonthlyBiasAnswer {
  pair_id?: string;
  observed_label?: string;
  months: MonthBias[];
  available_pairs: { pair_id: string; label: string }[];
  message?: string;
}

export interface FlowDurationAnswer {
  single_series: boolean;
  exceedance_prob: (number | null)[];
  flows: (number | null)[];
  observed_flow: (number | null)[] | null;
  simulated_flow: (number | null)[] | null;
  simulated_exceedance_prob: (number | null)[] | null;
}

interface ResidualsAnswer {
  available: boolean;
  residuals: (number | null)[];
  timestamps: string[];
}

interface RavenMessage {
  severity: string;
  message: string;
}

/** A finding of the output check; Raven's error file is one with `source` "raven_errors". */
export interface IntegrityIssue {
  severity: string;
  source: string;
  message: string;
  file: string;
  preview: RavenMessage[];
  entries: RavenMessage[];
  counts: { error: number; warning: number; advisory: number; debug: number };
}

/** What the output folder holds and whether the run's output can be read. */
export interface IntegrityReport {
  project_id: string;
  output_dir_exists: boolean;
  output_dir: string;
  hydrographs_file: string | null;
  hydrograph_series_count: number;
  diagnostics_file: string | null;
  raven_errors_file: string | null;
  raven_errors_present: boolean;
  simulation_complete: boolean | null;
  output_file_count: number;
  output_files: string[];
  issues: IntegrityIssue[];
  warnings: string[];
  ready: boolean;
}

/** One file of the output folder. */
export interface OutputFileEntry {
  filename: string;
  size: number;
  modified: string | null;
  path: string;
}

/** An output file's text. */
interface OutputFileContent {
  filename: string;
  content: string;
  size: number;
  modified: string | null;
}

const resultsPath = (projectId: string, rest: string) => `/api/results/${seg(projectId)}${rest}`;
export const resultsApi = {
  /** Every fit metric with its label, direction, unit and whether a run computes it. */
  getMetricCatalogue: () => api.get<MetricFacts[]>("/api/results/metric-catalog"),
  getHydrographs: (projectId: string) => getSeriesAnswer<HydrographSeries[]>(resultsPath(projectId, "/hydrographs")),
  getMetrics: (projectId: string, executionId?: string, period?: string) =>
    api.get<PerformanceReport>(resultsPath(projectId, "/metrics"), { execution_id: executionId, period }),
  getEvaluationPeriods: (projectId: string) => api.get<EvaluationPeriodsAnswer>(resultsPath(projectId, "/evaluation-periods")),
  getRunHistory: (projectId: string, limit = 10) => api.get<RunHistoryAnswer>(resultsPath(projectId, "/run-history"), { limit }),
  /** Which simulated column a pair is compared with. */
  updatePairOverride: (projectId: string, body: { pair_id: string; simulated_column: string }, period?: string) =>
    api.put<PerformanceReport>(resultsPath(projectId, "/pair-overrides"), body, { period }),
  /** With `width`, the series come thinned to what a chart that many pixels wide draws. */
  getWaterBalance: (projectId: string, width?: number) =>
    api.get<WaterBalanceAnswer>(resultsPath(projectId, "/water-balance"), width === undefined ? undefined : { width }),
  getMonthlyBias: (projectId: string, pairId?: string) =>
    api.get<MonthlyBiasAnswer>(resultsPath(projectId, "/monthly-bias"), pairId ? { pair_id: pairId } : undefined),
  getFlowDurationCurve: (projectId: string, pairId?: string) =>
    api.get<FlowDurationAnswer>(resultsPath(projectId, "/flow-duration"), pairId ? { pair_id: pairId } : undefined),
  getResiduals: (projectId: string, pairId?: string) =>
    api.get<ResidualsAnswer>(resultsPath(projectId, "/residuals"), pairId ? { pair_id: pairId } : undefined),
  listOutputFiles: (projectId: string) => api.get<OutputFileEntry[]>(resultsPath(projectId, "/files")),
  getIntegrity: (projectId: string) => api.get<IntegrityReport>(resultsPath(projectId, "/integrity")),
  getSeriesCatalog: (projectId: string) => getSeriesAnswer<SeriesCatalog>(resultsPath(projectId, "/series-catalog")),
  getOutputFile: (projectId: string, filename: string) => api.get<OutputFileContent>(resultsPath(projectId, `/files/${seg(filename)}`)),
  /** The output file as the download answer gives it; the request carries the access token. */
  downloadOutputFile: (projectId: string, filename: string) =>
    apiRequest<Blob>("GET", resultsPath(projectId, `/files/${seg(filename)}`), { query: { download: "true" }, responseType: "blob" }),
};

// Query keys of the result reads that views share: ["results", kind, project, ...].
// Every one of them reads a project's run output.
export const resultsQueries = {
  all: () => resultsKey(),
  /** The metric catalogue: the same for every project and while the server runs (no project, so no run marks it stale). */
  metricCatalogue: () => queryOptions({ queryKey: resultsKey("metric-catalog"), queryFn: () => resultsApi.getMetricCatalogue(), staleTime: Infinity }),
  /** Without a limit the key has no third member and the request asks for 10 runs. */
  runHistory: (projectId: string, limit?: number) =>
    queryOptions({
      queryKey: limit === undefined ? resultsKey("run-history", projectId) : resultsKey("run-history", projectId, limit),
      queryFn: () => resultsApi.getRunHistory(projectId, limit ?? 10),
    }),
  integrity: (projectId: string) => queryOptions({ queryKey: resultsKey("integrity", projectId), queryFn: () => resultsApi.getIntegrity(projectId) }),
  /** Matches every read of a project's run output. */
  ofProject: (projectId: string) => ({
    predicate: (q: Query) => partialMatchKey(q.queryKey, resultsQueries.all()) && q.queryKey[2] === projectId,
  }),
  evaluationPeriods: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("evaluation-periods", projectId), queryFn: () => resultsApi.getEvaluationPeriods(projectId) }),
  hydrographs: (projectId: string) => queryOptions({ queryKey: resultsKey("hydrographs", projectId), queryFn: () => resultsApi.getHydrographs(projectId) }),
  /** Every metrics query of a project begins with this key. */
  allMetrics: (projectId: string) => resultsKey("metrics", projectId),
  /** The scores over one period; without a period the request carries no `period`. */
  metrics: (projectId: string, period?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMetrics(projectId), period ?? "ALL"] as const,
      queryFn: () => resultsApi.getMetrics(projectId, undefined, period),
    }),
  outputFiles: (projectId: string) => queryOptions({ queryKey: resultsKey("output-files", projectId), queryFn: () => resultsApi.listOutputFiles(projectId) }),
  outputFile: (projectId: string, filename: string) =>
    queryOptions({ queryKey: resultsKey("output-file", projectId, filename), queryFn: () => resultsApi.getOutputFile(projectId, filename), retry: false }),
  /** The series catalogue, which the Results page's charts, the map's popups and the analyses read. */
  seriesCatalog: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("series-catalog", projectId), queryFn: () => resultsApi.getSeriesCatalog(projectId) }),
  /** Of one pair; without a pair, of the default pair (and the key has no third member). */
  flowDuration: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: pairId ? resultsKey("flow-duration", projectId, pairId) : resultsKey("flow-duration", projectId),
      queryFn: () => resultsApi.getFlowDurationCurve(projectId, pairId),
    }),
  residuals: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: pairId ? resultsKey("residuals", projectId, pairId) : resultsKey("residuals", projectId),
      queryFn: () => resultsApi.getResiduals(projectId, pairId),
      retry: false,
    }),
  waterBalance: (projectId: string, width?: number) =>
    queryOptions({
      queryKey: width === undefined ? resultsKey("water-balance", projectId) : resultsKey("water-balance", projectId, width),
      queryFn: () => resultsApi.getWaterBalance(projectId, width),
      retry: false,
    }),
  /** Every monthly-bias query of a project begins with this key. */
  allMonthlyBias: (projectId: string) => resultsKey("monthly-bias", projectId),
  monthlyBias: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMonthlyBias(projectId), pairId ?? null] as const,
      queryFn: () => resultsApi.getMonthlyBias(projectId, pairId),
      retry: false,
    }),
};
