// Monitoring: the service's health, status and log lines.
import { queryOptions } from "@tanstack/react-query";
import { api, type QueryParams } from "./client";
import { areaKey } from "./keys";

const monitoringKey = areaKey("monitoring");

const monitoringApi = {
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

// Query keys of the monitoring reads (the System page of the settings): ["monitoring", kind].
export const monitoringQueries = {
  all: () => monitoringKey(),
  status: () => queryOptions({ queryKey: monitoringKey("status"), queryFn: () => monitoringApi.getStatus() }),
  logs: (limit: number) => queryOptions({ queryKey: monitoringKey("logs"), queryFn: () => monitoringApi.getLogs({ limit }) }),
};
