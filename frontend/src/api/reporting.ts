// Reports: generation, preview and the stored report files.
import { queryOptions } from "@tanstack/react-query";
import { saveBlob } from "@/lib/download";
import type { ReportGenerateRequest, ReportPreviewAnswer, ReportPreviewRequest, SavedReport } from "@/lib/report-view";
import { api, apiRequest, seg } from "./client";
import { areaKey } from "./keys";
import type { ActionAnswer } from "./types";

const reportKey = areaKey("reports");

interface ReportListAnswer {
  success?: boolean;
  count?: number;
  reports: SavedReport[];
}

interface ReportGenerateAnswer {
  success?: boolean;
  filename: string;
  size?: number;
  format?: string;
}

export const reportingApi = {
  generate: (body: ReportGenerateRequest) => api.post<ReportGenerateAnswer>("/api/reporting/generate", body),
  preview: (body: ReportPreviewRequest) => api.post<ReportPreviewAnswer>("/api/reporting/preview", body),
  list: (projectId: string) => api.get<ReportListAnswer>("/api/reporting/list", { project_id: projectId }),
  /** Fetches the file (the API wants its token, which a plain link cannot send) and saves it under its name. */
  async download(filename: string): Promise<void> {
    const blob = await apiRequest<Blob>("GET", `/api/reporting/download/${seg(filename)}`, { responseType: "blob" });
    saveBlob(filename, blob);
  },
  delete: (filename: string) => api.del<ActionAnswer>(`/api/reporting/delete/${seg(filename)}`),
};

// Query keys of the report reads: ["reports", kind, ...].
export const reportingQueries = {
  all: () => reportKey(),
  lists: () => reportKey("list"),
  /** Keyed by the whole request, so switching a choice back reuses its answer while fresh. */
  preview: (body: ReportPreviewRequest) => queryOptions({ queryKey: reportKey("preview", body), queryFn: () => reportingApi.preview(body), staleTime: 30_000 }),
  list: (projectId: string) => queryOptions({ queryKey: reportKey("list", projectId), queryFn: () => reportingApi.list(projectId), retry: false }),
};
