// Monitoring: the service's health, status and log lines.
import { queryOptions } from "@tanstack/react-query";
import { api, type QueryParams } from "./client";
import { areaKey } from "./keys";
import type { JsonObject } from "./types";

const monitoringKey = areaKey("monitoring");

const monitoringApi = {
  getHealth: () => api.get<JsonObject>("/api/monitoring/health"),
  getStatus: () => api.get<JsonObject>("/api/monitoring/status"),
  async getLogs(filters?: QueryParams): Promise<JsonObject> {
    try {
      return await api.get<JsonObject>("/api/monitoring/logs", filters);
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
