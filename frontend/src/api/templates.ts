// Model templates and regional parameters.
import { queryOptions } from "@tanstack/react-query";
import { isPlainObject } from "@/lib/storage";
import { api, seg, type QueryParams } from "./client";
import type { ActionAnswer, JsonObject, RequestBody } from "./types";
import { areaKey } from "./keys";

const templateKey = areaKey("templates");

export const templatesApi = {
  list: (filters?: QueryParams) => api.get<JsonObject>("/api/templates/list", filters),
  get: (templateId: string) => api.get<JsonObject>(`/api/templates/${seg(templateId)}`),
  apply: (body: RequestBody) => api.post<ActionAnswer>("/api/templates/apply", body),
  listClimateZones: () => api.get<JsonObject>("/api/templates/climate-zones"),
  getRegionalParams: (filters?: QueryParams) => api.get<JsonObject>("/api/templates/regional-params", filters),
};

/** A model template as the list names it; entries without an id are left out. */
export interface ModelTemplate {
  id: string;
  name: string;
  description: string;
}

function templatesOf(answer: unknown): ModelTemplate[] {
  const list = isPlainObject(answer) && Array.isArray(answer.templates) ? answer.templates : [];
  return list.flatMap((t) => {
    if (!isPlainObject(t)) return [];
    const { id, name, description } = t;
    if (typeof id !== "string" || !id) return [];
    return [{ id, name: typeof name === "string" ? name : "", description: typeof description === "string" ? description : "" }];
  });
}

// Query keys of the template reads that views share: ["templates", kind].
export const templateQueries = {
  all: () => templateKey(),
  lists: () => templateKey("list"),
  list: () => queryOptions({ queryKey: templateKey("list"), queryFn: async () => templatesOf(await templatesApi.list()) }),
};
