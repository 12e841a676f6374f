// Model templates.
import { queryOptions } from "@tanstack/react-query";
import { api, type QueryParams } from "./client";
import { areaKey } from "./keys";

const templateKey = areaKey("templates");

/** A model template of the catalogue: its processes by name. */
export interface ModelTemplate {
  id: string;
  name: string;
  description: string;
  model_type: string;
  evaporation: string;
  soil_model: string;
  snow_balance: string;
  infiltration: string;
  percolation: string;
  baseflow: string;
}

interface TemplateListAnswer {
  templates: ModelTemplate[];
  count: number;
}

/** What applying a template answers: the files it wrote. */
interface AppliedTemplateAnswer {
  written: string[];
  template_id: string;
}

export const templatesApi = {
  list: (filters?: QueryParams) => api.get<TemplateListAnswer>("/api/templates/list", filters),
  apply: (body: { project_id: string; template_id: string }) => api.post<AppliedTemplateAnswer>("/api/templates/apply", body),
};

// Query keys of the template reads that views share: ["templates", kind].
export const templateQueries = {
  all: () => templateKey(),
  lists: () => templateKey("list"),
  list: () => queryOptions({ queryKey: templateKey("list"), queryFn: async () => (await templatesApi.list()).templates }),
};
