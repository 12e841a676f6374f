// Monitoring: the service's health, status and log lines.
import { queryOptions } from "@tanstack/react-query";
import { api, type QueryParams } from "./client";
import { areaKey } from "./keys";

const monitoringKey = areaKey("monitoring");

/** The health answer, the same on /api/health, /api/ready and /api/monitoring/health. */
interface ServiceHealth {
  status: "ok";
  service: string;
  version: string;
}

/** The service's status: its health, the kind of server, the data folder and the Raven it would run now. */
export interface MonitoringStatus {
  health: string;
  api: string;
  projects_root: string;
  /** null when no Raven executable is found. */
  raven: string | null;
}

/** A line of the service's log as the log view shows it. */
export interface MonitoringLogEntry {
  level?: string;
  message: string;
}

/** The service's recent log lines; it keeps its log on standard output, so the list is empty. */
export interface MonitoringLogs {
  logs: MonitoringLogEntry[];
}

const monitoringApi = {
  getHealth: () => api.get<ServiceHealth>("/api/monitoring/health"),
  getStatus: () => api.get<MonitoringStatus>("/api/monitoring/status"),
  async getLogs(filters?: QueryParams): Promise<MonitoringLogs> {
    try {
      return await api.get<MonitoringLogs>("/api/monitoring/logs", filters);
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
