// The metric catalogue as every view reads it: fetched once, shared through
// the query client; empty until the server has answered.
import { useQuery } from "@tanstack/react-query";
import { useMemo } from "react";
import { resultsQueries } from "@/api";
import { readMetricCatalogue, type MetricCatalogue } from "@/lib/metric-catalogue";

export function useMetricCatalogue(): MetricCatalogue {
  const q = useQuery(resultsQueries.metricCatalogue());
  return useMemo(() => readMetricCatalogue(q.data), [q.data]);
}
