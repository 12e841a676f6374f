// Statistical analyses of series: each one a POST of its request.
import { mutationOptions } from "@tanstack/react-query";
import { api } from "./client";
import { jsonBody } from "./json-body";

/** A number the server writes as null when it is not finite. */
type Real = number | null;

export interface DescriptiveStatsAnswer {
  count: number;
  mean: Real;
  median: Real;
  std: Real;
  min: Real;
  max: Real;
  q25: Real;
  q75: Real;
  skew: Real;
  kurtosis: Real;
}

/** A trend test's answer: the Mann-Kendall and Pettitt tests, Sen's slope. */
interface TrendTestAnswer {
  significant?: boolean;
  statistic: Real;
  z?: Real;
  p_value?: Real;
  slope?: Real;
  intercept?: Real;
  slope_unit?: string;
  change_point_index?: number;
  /** Null where the change point has no date. */
  change_point_label?: string | null;
  trend: string;
}

/** The trend tests, each answered when it was asked for. */
export type TrendTest = "mann_kendall" | "sens_slope" | "pettitt" | "seasonal_mk";

interface TrendAnswer extends Partial<Record<TrendTest, TrendTestAnswer>> {
  /** The series tested, after its aggregation. */
  series: { aggregation: string; step: string; labels: string[]; positions: Real[]; values: Real[]; count: number; lag1_autocorrelation: Real };
  note: string;
}

/** The bootstrap of a statistic of one series, or of a fit metric of a pair (with `metric`). */
interface BootstrapAnswer {
  point_estimate: Real;
  ci_lower: Real;
  ci_upper: Real;
  confidence_level: Real;
  bootstrap_mean: Real;
  bootstrap_std: Real;
  /** Null unless the request asked for them. */
  bootstrap_samples: Real[] | null;
  statistic: string;
  method: string;
  metric?: string;
  aligned_count?: number;
  block_length: number;
  resampling: string;
  note?: string;
}

interface PerformanceSummaryAnswer {
  aligned_count: number;
  metrics: Record<"NSE" | "KGE" | "RMSE" | "PBIAS" | "R2" | "Correlation", Real>;
  note?: string;
}

export interface PredictionIntervalsAnswer {
  source: string;
  method: string;
  flow_classes: number;
  flow_class_edges: Real[];
  flow_class_labels: string[];
  mean: Real[];
  median: Real[];
  /** One band per level asked, keyed by the level. */
  intervals: Record<string, { lower: Real[]; upper: Real[] }>;
  coverage: Record<string, { overall: Real; by_flow_class: Real[] }>;
  note: string;
}

interface GlueAnswer {
  n_total: number;
  n_behavioral: number;
  behavioral_fraction: Real;
  threshold: Real;
  metric: string;
  source: string;
  approximate: boolean;
  note: string;
  parameter_names: string[];
  parameter_ranges: { name: string; min: Real; max: Real; mean: Real; best: Real }[];
  /** All null without a kept run. */
  likelihood_range: { min: Real; max: Real; mean: Real };
}

interface TrajectoryStatisticsAnswer {
  parameter_names: string[];
  parameters: Record<string, { mean: Real; std: Real; min: Real; max: Real; p05: Real; p95: Real }>;
  correlation_matrix: Real[][];
  n_samples: number;
  source: string;
  label: string;
  note: string;
}

interface SkippedYear {
  year: string;
  coverage: Real;
  days: number;
}

/** The fields of annual maxima, or of peaks over a threshold. */
interface PeaksFields {
  years: string[];
  peak_dates: string[];
  min_completeness?: Real;
  n_skipped_years?: number;
  skipped_years?: SkippedYear[];
  exceedances?: number;
  n_events?: number;
  declustering?: { min_separation_days: Real; rule: string };
}

export interface PeaksAnswer extends PeaksFields {
  method: string;
  count: number;
  peaks: Real[];
  threshold: Real;
  record_years?: Real;
}

/** A return period's level, its interval, and the plotting position's level. */
interface ReturnLevelRow {
  value: Real;
  return_level: Real;
  empirical: Real;
  ci_lower_90: Real;
  ci_upper_90: Real;
  exceedance_prob: Real;
  extrapolated: boolean;
  method: string;
}

export interface DistributionFit {
  id: string;
  label: string;
  parameters: Record<string, Real>;
  aic: Real;
  ks_distance: Real;
  selected: boolean;
  best: boolean;
}

export interface FrequencyAnswer extends PeaksFields {
  method: string;
  distribution: string;
  distribution_label: string;
  auto_selected: boolean;
  note: string;
  extremes: Real[];
  statistics: DescriptiveStatsAnswer;
  /** Keyed by the return period in years. */
  return_periods: Record<string, ReturnLevelRow>;
  beyond_record: Real[];
  fits: DistributionFit[];
  curve: { period: Real; value: Real; lower: Real; upper: Real }[];
  observed_points: { period: Real; value: Real }[];
  record_years: Real;
  fitted_distribution?: { name: string; parameters: Record<string, Real>; goodness_of_fit: { aic: Real; ks_distance: Real } };
}

/**
 * A series' dates as sent: every one under its key (`timestamps` or `dates`),
 * or on a regular grid its first date, its step and its gaps.
 */
export type SentDates<K extends string> = { [P in K]?: string[] } & { time_start?: string; time_step_seconds?: number; time_gaps?: number[] };

/** The annual extremes or the peaks over a threshold of a series. */
export interface PeaksRequest extends SentDates<"dates"> {
  values: number[];
  method: string;
  threshold?: number | null;
  water_year: boolean;
  min_separation_days?: number;
  min_completeness?: number;
}

export interface FrequencyRequest extends PeaksRequest {
  project_id: string;
  return_periods: number[];
  distribution: string;
}

export interface TrendRequest extends SentDates<"dates"> {
  data: number[];
  tests: string[];
  alpha: number;
  aggregation: string;
}

/** What every bootstrap sends besides its data. */
interface BootstrapOptions {
  n_bootstrap: number | null;
  confidence_level: number | null;
  include_samples: boolean;
  block_length?: number;
}

export interface BootstrapRequest extends SentDates<"timestamps">, BootstrapOptions {
  data: number[];
  method: string;
  statistic: string;
}

export interface MetricBootstrapRequest extends SentDates<"timestamps">, BootstrapOptions {
  observed: number[];
  simulated: number[];
  metric: string;
}

export interface GlueRequest {
  project_id: string;
  calibration_id: string;
  metric: string;
  keep_fraction: number;
}

export interface TrajectoryStatisticsRequest {
  project_id: string;
  calibration_id: string;
}

export interface PredictionIntervalsRequest {
  project_id: string;
  observed: number[];
  simulated: number[];
  source: "bootstrap";
  calibration_id?: string;
  confidence_levels: number[];
}

export interface PerformanceSummaryRequest {
  observed: number[];
  simulated: number[];
}

export interface DescriptiveStatsRequest extends SentDates<"timestamps"> {
  data: number[];
}

/** The request of each analysis. */
interface StatisticsRequests {
  frequencyAnalysis: FrequencyRequest;
  extractPeaks: PeaksRequest;
  trendAnalysis: TrendRequest;
  uncertaintyBootstrap: BootstrapRequest;
  uncertaintyModelBootstrap: MetricBootstrapRequest;
  glueFromCalibration: GlueRequest;
  parameterUncertainty: TrajectoryStatisticsRequest;
  ensemblePredictionIntervals: PredictionIntervalsRequest;
  performanceSummary: PerformanceSummaryRequest;
  descriptiveStats: DescriptiveStatsRequest;
}
export type StatisticsRequest<M extends StatisticsMethod> = StatisticsRequests[M];

/** The answer of each analysis. */
interface StatisticsAnswers {
  frequencyAnalysis: FrequencyAnswer;
  extractPeaks: PeaksAnswer;
  trendAnalysis: TrendAnswer;
  uncertaintyBootstrap: BootstrapAnswer;
  uncertaintyModelBootstrap: BootstrapAnswer;
  glueFromCalibration: GlueAnswer;
  parameterUncertainty: TrajectoryStatisticsAnswer;
  ensemblePredictionIntervals: PredictionIntervalsAnswer;
  performanceSummary: PerformanceSummaryAnswer;
  descriptiveStats: DescriptiveStatsAnswer;
}
export type StatisticsMethod = keyof StatisticsAnswers;
export type StatisticsAnswer<M extends StatisticsMethod> = StatisticsAnswers[M];

const STATISTICS_PATHS: Record<StatisticsMethod, string> = {
  frequencyAnalysis: "/api/statistics/frequency-analysis",
  extractPeaks: "/api/statistics/extract-peaks",
  trendAnalysis: "/api/statistics/trend-analysis",
  uncertaintyBootstrap: "/api/statistics/uncertainty/bootstrap",
  uncertaintyModelBootstrap: "/api/statistics/uncertainty/model-bootstrap",
  glueFromCalibration: "/api/statistics/uncertainty/glue-from-calibration",
  parameterUncertainty: "/api/statistics/uncertainty/parameter-uncertainty",
  ensemblePredictionIntervals: "/api/statistics/uncertainty/ensemble-prediction-intervals",
  performanceSummary: "/api/statistics/performance-summary",
  descriptiveStats: "/api/statistics/descriptive-stats",
};

// The analyses send whole series: their long arrays are written out once (see json-body).
const statPost = <M extends StatisticsMethod>(method: M, body: StatisticsRequest<M>) =>
  api.post<StatisticsAnswers[M]>(STATISTICS_PATHS[method], jsonBody({ ...body }));

// The analyses run on demand, so each is a mutation keyed by its method.
export const statisticsMutations = {
  analysis: <M extends StatisticsMethod>(method: M) =>
    mutationOptions({ mutationKey: ["statistics", method] as const, mutationFn: (body: StatisticsRequest<M>) => statPost(method, body) }),
};
