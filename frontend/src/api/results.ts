// Results: hydrographs, fit metrics, run history, output files and their checks.
import { partialMatchKey, queryOptions, type Query } from "@tanstack/react-query";
import { isPlainObject } from "@/lib/storage";
import { api, apiOrigin, apiRequest, seg } from "./client";
import type { JsonList, JsonObject, RequestBody } from "./types";
import { areaKey } from "./keys";
import { projectQueries } from "./projects";

const resultsKey = areaKey("results");

/** The fit metrics of a run: the scored pairs, their metrics and the default pair. */
export interface PerformanceReport {
  default_pair_id?: unknown;
  metrics?: unknown;
  pair_metrics?: unknown;
  unpaired_observations?: unknown;
  message?: unknown;
  [key: string]: unknown;
}

/** The hydrographs of the last run: a list of series (variable, role, source, unit, timestamps, values). */
export type HydrographsAnswer = JsonList;

export interface EvaluationPeriodsAnswer {
  periods?: unknown;
  [key: string]: unknown;
}

/** One evaluation period: its name and its first and last day as text; other members as they come. */
export interface EvaluationPeriod {
  name: string;
  start: string;
  end: string;
  [key: string]: unknown;
}

/** The periods of an evaluation-periods answer that have a text name, with start and end as text ("" when missing). */
export function readEvaluationPeriods(answer: unknown): EvaluationPeriod[] {
  const list = isPlainObject(answer) && Array.isArray(answer.periods) ? answer.periods : [];
  return list
    .filter(isPlainObject)
    .flatMap((p) => (typeof p.name === "string" ? [{ ...p, name: p.name, start: String(p.start ?? ""), end: String(p.end ?? "") }] : []));
}

export interface RunHistoryAnswer {
  runs?: JsonObject[];
  [key: string]: unknown;
}

export interface SeriesCatalogAnswer {
  series?: JsonObject[];
  [key: string]: unknown;
}

export interface WaterBalanceAnswer {
  closure?: unknown;
  [key: string]: unknown;
}

/** One file of the output folder. */
export interface OutputFileEntry {
  filename: string;
  size?: number;
  modified?: string | null;
}

const resultsPath = (projectId: string, rest: string) => `/api/results/${seg(projectId)}${rest}`;
export const resultsApi = {
  /** Every fit metric with its label, direction, unit and whether a run computes it. */
  getMetricCatalogue: () => api.get<JsonObject>("/api/results/metric-catalog"),
  getHydrographs: (projectId: string) => api.get<HydrographsAnswer>(resultsPath(projectId, "/hydrographs")),
  getDiagnostics: (projectId: string) => api.get<JsonObject>(resultsPath(projectId, "/diagnostics")),
  getMetrics: (projectId: string, executionId?: string, period?: string) =>
    api.get<PerformanceReport>(resultsPath(projectId, "/metrics"), { execution_id: executionId, period }),
  getEvaluationPeriods: (projectId: string) => api.get<EvaluationPeriodsAnswer>(resultsPath(projectId, "/evaluation-periods")),
  getRunHistory: (projectId: string, limit = 10) => api.get<RunHistoryAnswer>(resultsPath(projectId, "/run-history"), { limit }),
  updatePairOverride: (projectId: string, body: RequestBody, period?: string) =>
    api.put<PerformanceReport>(resultsPath(projectId, "/pair-overrides"), body, { period }),
  /** With `width`, the series come thinned to what a chart that many pixels wide draws. */
  getWaterBalance: (projectId: string, width?: number) => api.get<WaterBalanceAnswer>(resultsPath(projectId, "/water-balance"), width === undefined ? undefined : { width }),
  getMonthlyBias: (projectId: string, pairId?: string) =>
    api.get<JsonObject>(resultsPath(projectId, "/monthly-bias"), pairId ? { pair_id: pairId } : undefined),
  getFlowDurationCurve: (projectId: string, pairId?: string) =>
    api.get<JsonObject>(resultsPath(projectId, "/flow-duration"), pairId ? { pair_id: pairId } : undefined),
  getResiduals: (projectId: string, pairId?: string) =>
    api.get<JsonObject>(resultsPath(projectId, "/residuals"), pairId ? { pair_id: pairId } : undefined),
  listOutputFiles: (projectId: string) => api.get<OutputFileEntry[]>(resultsPath(projectId, "/files")),
  getIntegrity: (projectId: string) => api.get<JsonObject>(resultsPath(projectId, "/integrity")),
  getSeriesCatalog: (projectId: string) => api.get<SeriesCatalogAnswer>(resultsPath(projectId, "/series-catalog")),
  getOutputFile: (projectId: string, filename: string) => api.get<JsonObject>(resultsPath(projectId, `/files/${seg(filename)}`)),
  /** The output file as the download answer gives it; the request carries the access token. */
  downloadOutputFile: (projectId: string, filename: string) =>
    apiRequest<Blob>("GET", resultsPath(projectId, `/files/${seg(filename)}`), { query: { download: "true" }, responseType: "blob" }),
  /** Address of an output file's download, for a link. */
  outputFileDownloadUrl: (projectId: string, filename: string) =>
    `${apiOrigin}${resultsPath(projectId, `/files/${seg(filename)}`)}?download=true`,
};

// Query keys of the result reads that views share: ["results", kind, project, ...].
// Every one of them reads a project's run output.
export const resultsQueries = {
  all: () => resultsKey(),
  /** The metric catalogue: the same for every project and while the server runs (no project, so no run marks it stale). */
  metricCatalogue: () =>
    queryOptions({ queryKey: resultsKey("metric-catalog"), queryFn: () => resultsApi.getMetricCatalogue(), staleTime: Infinity }),
  /** Without a limit the key has no third member and the request asks for 10 runs. */
  runHistory: (projectId: string, limit?: number) =>
    queryOptions({
      queryKey: limit === undefined ? resultsKey("run-history", projectId) : resultsKey("run-history", projectId, limit),
      queryFn: () => resultsApi.getRunHistory(projectId, limit ?? 10),
    }),
  integrity: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("integrity", projectId), queryFn: () => resultsApi.getIntegrity(projectId) }),
  /** Marks what reads a project's output as stale once a run completes. */
  hasResults: (projectId: string) => resultsKey("has-results", projectId),
  /** Matches every read of a project's run output: the results reads and the project's analysis series. */
  ofProject: (projectId: string) => ({
    predicate: (q: Query) =>
      (partialMatchKey(q.queryKey, resultsQueries.all()) && q.queryKey[2] === projectId) ||
      partialMatchKey(q.queryKey, projectQueries.analysisSeries(projectId).queryKey),
  }),
  evaluationPeriods: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("evaluation-periods", projectId), queryFn: () => resultsApi.getEvaluationPeriods(projectId) }),
  hydrographs: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("hydrographs", projectId), queryFn: () => resultsApi.getHydrographs(projectId) }),
  /** Every metrics query of a project begins with this key. */
  allMetrics: (projectId: string) => resultsKey("metrics", projectId),
  /** The scores over one period; without a period the request carries no `period`. */
  metrics: (projectId: string, period?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMetrics(projectId), period ?? "ALL"] as const,
      queryFn: () => resultsApi.getMetrics(projectId, undefined, period),
    }),
  outputFiles: (projectId: string) =>
    queryOptions({ queryKey: resultsKey("output-files", projectId), queryFn: () => resultsApi.listOutputFiles(projectId) }),
  outputFile: (projectId: string, filename: string) =>
    queryOptions({ queryKey: resultsKey("output-file", projectId, filename), queryFn: () => resultsApi.getOutputFile(projectId, filename), retry: false }),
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
