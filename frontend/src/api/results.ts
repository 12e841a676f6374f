// Results: hydrographs, fit metrics, run history, output files and their checks.
import { queryOptions } from "@tanstack/react-query";
import { api, apiOrigin, apiRequest, seg } from "./client";
import type { RequestBody } from "./types";

const resultsPath = (projectId: string, rest: string) => `/api/results/${seg(projectId)}${rest}`;
export const resultsApi = {
  getHydrographs: (projectId: string) => api.get(resultsPath(projectId, "/hydrographs")),
  getDiagnostics: (projectId: string) => api.get(resultsPath(projectId, "/diagnostics")),
  getMetrics: (projectId: string, executionId?: string, period?: string) =>
    api.get(resultsPath(projectId, "/metrics"), { execution_id: executionId, period }),
  getEvaluationPeriods: (projectId: string) => api.get(resultsPath(projectId, "/evaluation-periods")),
  getRunHistory: (projectId: string, limit = 10) => api.get(resultsPath(projectId, "/run-history"), { limit }),
  updatePairOverride: (projectId: string, body: RequestBody, period?: string) =>
    api.put(resultsPath(projectId, "/pair-overrides"), body, { period }),
  getWaterBalance: (projectId: string) => api.get(resultsPath(projectId, "/water-balance")),
  getMonthlyBias: (projectId: string, pairId?: string) =>
    api.get(resultsPath(projectId, "/monthly-bias"), pairId ? { pair_id: pairId } : undefined),
  getFlowDurationCurve: (projectId: string, variable?: string, nPoints?: number) =>
    api.get(resultsPath(projectId, "/flow-duration"), { variable, n_points: nPoints }),
  getResiduals: (projectId: string, variable?: string) => api.get(resultsPath(projectId, "/residuals"), { variable }),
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

// Query keys of the result reads that views share.
export const resultsQueries = {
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
  flowDuration: (projectId: string) =>
    queryOptions({ queryKey: ["flow-duration", projectId] as const, queryFn: () => resultsApi.getFlowDurationCurve(projectId) }),
  residuals: (projectId: string) =>
    queryOptions({ queryKey: ["residuals", projectId] as const, queryFn: () => resultsApi.getResiduals(projectId), retry: false }),
  waterBalance: (projectId: string) =>
    queryOptions({ queryKey: ["water-balance", projectId] as const, queryFn: () => resultsApi.getWaterBalance(projectId), retry: false }),
  /** Every monthly-bias query of a project begins with this key. */
  allMonthlyBias: (projectId: string) => ["monthly-bias", projectId] as const,
  monthlyBias: (projectId: string, pairId?: string) =>
    queryOptions({
      queryKey: [...resultsQueries.allMonthlyBias(projectId), pairId ?? null] as const,
      queryFn: () => resultsApi.getMonthlyBias(projectId, pairId),
      retry: false,
    }),
};
