// Monitoring: the service's health, status and log lines.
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
