// Results: hydrographs, fit metrics, run history, output files and their checks.
import { queryOptions, type Query } from "@tanstack/react-query";
import { api, apiOrigin, apiRequest, seg } from "./client";
import type { RequestBody } from "./types";

const resultsPath = (projectId: string, rest: string) => `/api/results/${seg(projectId)}${rest}`;
export const resultsApi = {
  /** Every fit metric with its label, direction, unit and whether a run computes it. */
  getMetricCatalogue: () => api.get("/api/results/metric-catalog"),
  getHydrographs: (projectId: string) => api.get(resultsPath(projectId, "/hydrographs")),
  getDiagnostics: (projectId: string) => api.get(resultsPath(projectId, "/diagnostics")),
  getMetrics: (projectId: string, executionId?: string, period?: string) =>
    api.get(resultsPath(projectId, "/metrics"), { execution_id: executionId, period }),
  getEvaluationPeriods: (projectId: string) => api.get(resultsPath(projectId, "/evaluation-periods")),
  getRunHistory: (projectId: string, limit = 10) => api.get(resultsPath(projectId, "/run-history"), { limit }),
  updatePairOverride: (projectId: string, body: RequestBody, period?: string) =>
    api.put(resultsPath(projectId, "/pair-overrides"), body, { period }),
  /** With `width`, the series come thinned to what a chart that many pixels wide draws. */
  getWaterBalance: (projectId: string, width?: number) => api.get(resultsPath(projectId, "/water-balance"), width === undefined ? undefined : { width }),
  getMonthlyBias: (projectId: string, pairId?: string) =>
    api.get(resultsPath(projectId, "/monthly-bias"), pairId ? { pair_id: pairId } : undefined),
  getFlowDurationCurve: (projectId: string, pairId?: string) =>
    api.get(resultsPath(projectId, "/flow-duration"), pairId ? { pair_id: pairId } : undefined),
  getResiduals: (projectId: string, pairId?: string) =>
    api.get(resultsPath(projectId, "/residuals"), pairId ? { pair_id: pairId } : undefined),
  listOutputFiles: (projectId: string) => api.get(resultsPath(projectId, "/files")),
  getIntegrity: (projectId: string) => api.get(resultsPath(projectId, "/integrity")),
  getSeriesCatalog: (projectId: string) => api.get(resultsPath(projectId, "/series-catalog")),
  getOutputFile: (projectId: string, filename: string) => api.get(resultsPath(projectId, `/files/${seg(filename)}`)),
  /** The output file as the download answer gives it; the request carries the access token. */
  downloadOutputFile: (projectId: string, filename: string) =>
    apiRequest<Blob>("GET", resultsPath(projectId, `/files/${seg(filename)}`), { query: { download: "true" }, responseType: "blob" }),
  /** Address of an output file's download, for a link. */
  outputFileDownloadUrl: (projectId: string, filename: string) =>
    `${apiOrigin}${resultsPath(projectId, `/files/${seg(filename)}`)}?download=true`,
};

// The first member of the keys of every read that depends on a project's run output.
const RUN_OUTPUT_KEY_HEADS: ReadonlySet<string> = new Set([
  "has-results",
  "hydrographs",
  "performance-metrics",
  "run-history",
  "output-integrity",
  "evaluation-periods",
  "output-files",
  "output-file",
  "series-catalog",
  "flow-duration",
  "residuals",
  "water-balance",
  "monthly-bias",
  "analysis-series",
]);

// Query keys of the result reads that views share.
export const resultsQueries = {
  /** The metric catalogue: the same for every project and while the server runs. */
  metricCatalogue: () =>
    queryOptions({ queryKey: ["metric-catalog"] as const, queryFn: () => resultsApi.getMetricCatalogue(), staleTime: Infinity }),
  /** Without a limit the key has no third member and the request asks for 10 runs. */
  runHistory: (projectId: string, limit?: number) =>
    queryOptions({
      queryKey: limit === undefined ? (["run-history", projectId] as const) : (["run-history", projectId, limit] as const),
      queryFn: () => resultsApi.getRunHistory(projectId, limit ?? 10),
    }),
  integrity: (projectId: string) =>
    queryOptions({ queryKey: ["output-integrity", projectId] as const, queryFn: () => resultsApi.getIntegrity(projectId) }),
  /** Marks what reads a project's output as stale once a run completes. */
  hasResults: (projectId: string) => ["has-results", projectId] as const,
  /**
   * Matches every read of a project's run output: the results reads below and the
   * other areas' reads of the same output (their keys begin with the area's
   * name and the project id).
   */
  ofProject: (projectId: string) => ({
    predicate: (q: Query) => q.queryKey[1] === projectId && RUN_OUTPUT_KEY_HEADS.has(String(q.queryKey[0])),
  }),
  evaluationPeriods: (projectId: string) =>
    queryOptions({ queryKey: ["evaluation-periods", projectId] as const, queryFn: () => resultsApi.getEvaluationPeriods(projectId) }),
  hydrographs: (projectId: string) =>
    queryOptions({ queryKey: ["hydrographs", projectId] as const, queryFn: () => resultsApi.getHydrographs(projectId) }),
  /** Every metrics query of a project begins with this key. */
  allMetrics: (projectId: string) => ["performance-metrics", projectId] as const,
  /** The scores over one period; without a period the request carries no `period`. */
  metrics: (projectId: string, period?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMetrics(projectId), period ?? "ALL"] as const,
      queryFn: () => resultsApi.getMetrics(projectId, undefined, period),
    }),
  outputFiles: (projectId: string) =>
    queryOptions({ queryKey: ["output-files", projectId] as const, queryFn: () => resultsApi.listOutputFiles(projectId) }),
  outputFile: (projectId: string, filename: string) =>
    queryOptions({ queryKey: ["output-file", projectId, filename] as const, queryFn: () => resultsApi.getOutputFile(projectId, filename), retry: false }),
  seriesCatalog: (projectId: string) =>
    queryOptions({ queryKey: ["series-catalog", projectId] as const, queryFn: () => resultsApi.getSeriesCatalog(projectId) }),
  /** Of one pair; without a pair, of the default pair (and the key has no third member). */
  flowDuration: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: pairId ? (["flow-duration", projectId, pairId] as const) : (["flow-duration", projectId] as const),
      queryFn: () => resultsApi.getFlowDurationCurve(projectId, pairId),
    }),
  residuals: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: pairId ? (["residuals", projectId, pairId] as const) : (["residuals", projectId] as const),
      queryFn: () => resultsApi.getResiduals(projectId, pairId),
      retry: false,
    }),
  waterBalance: (projectId: string, width?: number) =>
    queryOptions({
      queryKey: width === undefined ? (["water-balance", projectId] as const) : (["water-balance", projectId, width] as const),
      queryFn: () => resultsApi.getWaterBalance(projectId, width),
      retry: false,
    }),
  /** Every monthly-bias query of a project begins with this key. */
  allMonthlyBias: (projectId: string) => ["monthly-bias", projectId] as const,
  monthlyBias: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMonthlyBias(projectId), pairId ?? null] as const,
      queryFn: () => resultsApi.getMonthlyBias(projectId, pairId),
      retry: false,
    }),
};
