// The frame's own probe of the service.
import { api } from "./client";

export const healthApi = {
  health: () => api.get<{ status: string; service: string; version: string }>("/api/health"),
  ready: () => api.get<{ status: string }>("/api/ready"),
};
