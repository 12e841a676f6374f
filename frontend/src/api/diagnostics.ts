// Diagnostics: the pre-run check, the diagnosis of a failed run, the health check.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import { areaKey } from "./keys";
import type { JsonObject } from "./types";

const diagnosticsKey = areaKey("diagnostics");

export const diagnosticsApi = {
  validateModel: (projectId: string, strict = false) =>
    api.post<JsonObject>("/api/diagnostics/validate", { project_id: projectId, strict }),
  diagnose: (projectId: string, executionId?: string) =>
    api.post<JsonObject>("/api/diagnostics/diagnose", { project_id: projectId, execution_id: executionId }),
  healthCheck: (projectId: string) => api.get<JsonObject>(`/api/diagnostics/health-check/${seg(projectId)}`),
};

// Query keys of the diagnostic reads that views share: ["diagnostics", kind, project].
export const diagnosticsQueries = {
  all: () => diagnosticsKey(),
  /** The pre-run check of the model, not strict. */
  preflight: (projectId: string) =>
    queryOptions({ queryKey: diagnosticsKey("preflight", projectId), queryFn: () => diagnosticsApi.validateModel(projectId, false) }),
};
