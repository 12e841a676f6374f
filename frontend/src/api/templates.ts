// Model templates and regional parameters.
import { api, seg, type QueryParams } from "./client";
import type { RequestBody } from "./types";

export const templatesApi = {
  list: (filters?: QueryParams) => api.get("/api/templates/list", filters),
  get: (templateId: string) => api.get(`/api/templates/${seg(templateId)}`),
  apply: (body: RequestBody) => api.post("/api/templates/apply", body),
  listClimateZones: () => api.get("/api/templates/climate-zones"),
  getRegionalParams: (filters?: QueryParams) => api.get("/api/templates/regional-params", filters),
};
