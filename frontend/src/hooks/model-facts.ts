// The model's facts as the server reads them (subbasins, HRUs, reservoirs,
// gauges, HRU groups, processes and the files it could not read): one query
// per project that every list of subbasins, gauges or reservoirs shares.
import { useQuery } from "@tanstack/react-query";
import { modelQueries, type ModelFactsAnswer } from "@/api";

/** The facts of a project's model; none while they load, for a project without a primary .rvi, or after a failure. */
export function useModelFacts(projectId: string, enabled = true) {
  return useQuery({ ...modelQueries.facts(projectId), enabled: enabled && Boolean(projectId), retry: false });
}

export type { ModelFactsAnswer };
