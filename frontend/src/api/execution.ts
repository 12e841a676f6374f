// Runs: starting one, its status, logs and cancellation.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import type { ActionAnswer, ExecutionLogLine, ExecutionRecord } from "./types";
import { areaKey } from "./keys";

const executionKey = areaKey("executions");

export const executionApi = {
  execute: (projectId: string, force = false) => api.post<ExecutionRecord>("/api/execution", { project_id: projectId, force }),
  getStatus: (executionId: string) => api.get<ExecutionRecord>(`/api/execution/${seg(executionId)}`),
  getProjectExecutions: (projectId: string) => api.get<ExecutionRecord[]>(`/api/execution/project/${seg(projectId)}`),
  cancel: (executionId: string) => api.post<ActionAnswer>(`/api/execution/${seg(executionId)}/cancel`),
  getLogs: (executionId: string, limit?: number, offset?: number) => api.get<ExecutionLogLine[]>(`/api/execution/${seg(executionId)}/logs`, { limit, offset }),
};

// Query keys of the run reads that views share: ["executions", kind, project or run].
export const executionQueries = {
  all: () => executionKey(),
  lists: () => executionKey("list"),
  /** The project's runs, newest first. */
  projectRuns: (projectId: string) => queryOptions({ queryKey: executionKey("list", projectId), queryFn: () => executionApi.getProjectExecutions(projectId) }),
  /** One run's record while the run workflow follows it. */
  status: (executionId: string) => queryOptions({ queryKey: executionKey("detail", executionId), queryFn: () => executionApi.getStatus(executionId) }),
  /** The output lines Raven printed during one run, oldest first. */
  logs: (executionId: string) => queryOptions({ queryKey: executionKey("logs", executionId), queryFn: () => executionApi.getLogs(executionId) }),
};
