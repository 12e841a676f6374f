// The metric catalogue as every view reads it: fetched once, shared through
// the query client; empty until the server has answered.
import { useQuery } from "@tanstack/react-query";
import { resultsQueries } from "@/api";
import type { MetricCatalogue } from "@/lib/metric-catalogue";

const NONE: MetricCatalogue = [];

export function useMetricCatalogue(): MetricCatalogue {
  return useQuery(resultsQueries.metricCatalogue()).data ?? NONE;
}
