// Monitoring: the service's health, status and log lines.
import { queryOptions } from "@tanstack/react-query";
import { api, type QueryParams } from "./client";

export const monitoringApi = {
  getHealth: () => api.get("/api/monitoring/health"),
  getStatus: () => api.get("/api/monitoring/status"),
  async getLogs(filters?: QueryParams): Promise<unknown> {
    try {
      return await api.get("/api/monitoring/logs", filters);
    } catch {
      return { logs: [] };
    }
  },
};

// Query keys of the monitoring reads (the System page of the settings).
export const monitoringQueries = {
  status: () => queryOptions({ queryKey: ["monitoring-status"] as const, queryFn: () => monitoringApi.getStatus() }),
  logs: (limit: number) => queryOptions({ queryKey: ["monitoring-logs"] as const, queryFn: () => monitoringApi.getLogs({ limit }) }),
};
