// Reports: templates, generation, preview and the stored report files.
import { saveBlob } from "@/lib/download";
import { api, apiOrigin, apiRequest, seg } from "./client";
import type { RequestBody } from "./types";

export const reportingApi = {
  listTemplates: () => api.get("/api/reporting/templates"),
  generate: (body: RequestBody) => api.post("/api/reporting/generate", body),
  preview: (body: RequestBody) => api.post("/api/reporting/preview", body),
  list: (projectId: string) => api.get("/api/reporting/list", { project_id: projectId }),
  downloadUrl: (filename: string) => `${apiOrigin}/api/reporting/download/${seg(filename)}`,
  async download(filename: string): Promise<void> {
    const blob = await apiRequest<Blob>("GET", `/api/reporting/download/${seg(filename)}`, { responseType: "blob" });
    saveBlob(filename, blob);
  },
  delete: (filename: string) => api.del(`/api/reporting/delete/${seg(filename)}`),
};
