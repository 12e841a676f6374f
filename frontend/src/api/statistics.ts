// Statistical analyses of series: each one a POST of its request.
import { mutationOptions } from "@tanstack/react-query";
import { api } from "./client";
import { jsonBody } from "./json-body";
import type { JsonObject, RequestBody } from "./types";

// The analyses send whole series: their long arrays are written out once (see json-body).
const statPost = (path: string) => (body: RequestBody) =>
  api.post<JsonObject>(path, typeof body === "object" && body !== null && !Array.isArray(body) ? jsonBody(body as Record<string, unknown>) : body);
const statisticsApi = {
  frequencyAnalysis: statPost("/api/statistics/frequency-analysis"),
  extractPeaks: statPost("/api/statistics/extract-peaks"),
  trendAnalysis: statPost("/api/statistics/trend-analysis"),
  uncertaintyBootstrap: statPost("/api/statistics/uncertainty/bootstrap"),
  uncertaintyModelBootstrap: statPost("/api/statistics/uncertainty/model-bootstrap"),
  uncertaintyGlue: statPost("/api/statistics/uncertainty/glue"),
  glueFromCalibration: statPost("/api/statistics/uncertainty/glue-from-calibration"),
  parameterUncertainty: statPost("/api/statistics/uncertainty/parameter-uncertainty"),
  ensemblePredictionIntervals: statPost("/api/statistics/uncertainty/ensemble-prediction-intervals"),
  performanceSummary: statPost("/api/statistics/performance-summary"),
  descriptiveStats: statPost("/api/statistics/descriptive-stats"),
};

export type StatisticsMethod = keyof typeof statisticsApi;

// The analyses run on demand, so each is a mutation keyed by its method.
export const statisticsMutations = {
  analysis: (method: StatisticsMethod) =>
    mutationOptions({ mutationKey: ["statistics", method] as const, mutationFn: (body: RequestBody) => statisticsApi[method](body) }),
};
