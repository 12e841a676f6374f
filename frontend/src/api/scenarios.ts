// Scenarios: single scenarios, batches, comparisons and stress tests.
import { queryOptions } from "@tanstack/react-query";
import { api, seg } from "./client";
import type { RequestBody } from "./types";
import { areaKey } from "./keys";

const scenarioKey = areaKey("scenarios");

export const scenariosApi = {
  create: (body: RequestBody) => api.post("/api/scenarios/create", body),
  list: (projectId: string, scenarioType?: string) =>
    api.get("/api/scenarios/list", { project_id: projectId, scenario_type: scenarioType }),
  get: (scenarioId: string) => api.get(`/api/scenarios/${seg(scenarioId)}`),
  update: (scenarioId: string, body: RequestBody) => api.put(`/api/scenarios/${seg(scenarioId)}`, body),
  delete: (scenarioId: string) => api.del(`/api/scenarios/${seg(scenarioId)}`),
  modelInputs: (projectId: string) => api.get("/api/scenarios/model-inputs", { project_id: projectId }),
  uploadFile(scenarioId: string, target: string, file: Blob) {
    const form = new FormData();
    form.append("target", target);
    form.append("file", file);
    return api.postForm(`/api/scenarios/${seg(scenarioId)}/files`, form);
  },
  removeFile: (scenarioId: string, target: string) => api.del(`/api/scenarios/${seg(scenarioId)}/files`, { target }),
  duplicate: (scenarioId: string) => api.post(`/api/scenarios/${seg(scenarioId)}/duplicate`),
  combine: (body: RequestBody) => api.post("/api/scenarios/combine", body),
  apply: (scenarioId: string, targetProjectId?: string) =>
    api.post(`/api/scenarios/${seg(scenarioId)}/apply`, undefined, { target_project_id: targetProjectId }),
  batch: {
    create: (body: RequestBody) => api.post("/api/scenarios/batch/create", body),
    list: (projectId: string, status?: string) => api.get("/api/scenarios/batch/list", { project_id: projectId, status }),
    get: (batchId: string) => api.get(`/api/scenarios/batch/${seg(batchId)}`),
    cancel: (batchId: string) => api.post(`/api/scenarios/batch/${seg(batchId)}/cancel`),
  },
  compare: (scenarioIds: string[], metrics: string[], gauge?: string | null) =>
    api.post("/api/scenarios/compare", undefined, { scenario_ids: scenarioIds, metrics, ...(gauge ? { gauge } : {}) }),
  ensembleSpread: (body: RequestBody, gauge?: string | null) =>
    api.post("/api/scenarios/ensemble-spread", body, gauge ? { gauge } : undefined),
  stressTests: {
    list: (projectId: string) => api.get("/api/scenarios/stress-tests", { project_id: projectId }),
    get: (projectId: string, group: string, gauge?: string | null) =>
      api.get(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId, ...(gauge ? { gauge } : {}) }),
    delete: (projectId: string, group: string) =>
      api.del(`/api/scenarios/stress-tests/${seg(group)}`, { project_id: projectId }),
  },
};

// Query keys of the scenario reads that views share: ["scenarios", kind, project, ...].
export const scenarioQueries = {
  all: () => scenarioKey(),
  lists: () => scenarioKey("list"),
  list: (projectId: string) => queryOptions({ queryKey: scenarioKey("list", projectId), queryFn: () => scenariosApi.list(projectId) }),
  batches: (projectId: string) =>
    queryOptions({ queryKey: scenarioKey("batches", projectId), queryFn: () => scenariosApi.batch.list(projectId) }),
  /** The model facts the new-scenario dialog builds from; failures leave them out. */
  modelInputs: (projectId: string) =>
    queryOptions({
      queryKey: scenarioKey("model-inputs", projectId),
      queryFn: () => scenariosApi.modelInputs(projectId),
      staleTime: 30_000,
      retry: false,
    }),
  stressTests: (projectId: string) =>
    queryOptions({ queryKey: scenarioKey("stress-tests", projectId), queryFn: () => scenariosApi.stressTests.list(projectId) }),
  /** Every stress-test grid of a project, to mark them stale together. */
  stressTestGrids: (projectId: string) => ({ queryKey: scenarioKey("stress-test", projectId) }),
  stressTest: (projectId: string, group: string, gauge: string | null = null) =>
    queryOptions({
      queryKey: scenarioKey("stress-test", projectId, group, gauge),
      queryFn: () => scenariosApi.stressTests.get(projectId, group, gauge),
    }),
};
