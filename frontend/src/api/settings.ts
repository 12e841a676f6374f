// Settings: the executables, the preferences, and their export and import.
import { queryOptions } from "@tanstack/react-query";
import { api } from "./client";
import type { DefaultSettingsAnswer, ExecutableTestAnswer, JsonObject, SettingsImportAnswer, SettingsResponse } from "./types";
import { areaKey } from "./keys";

const settingsKey = areaKey("settings");

export const settingsApi = {
  get: () => api.get<SettingsResponse>("/api/settings"),
  getDefaults: () => api.get<DefaultSettingsAnswer>("/api/settings/defaults"),
  exportSettings: () => api.get<JsonObject>("/api/settings/export"),
  /** `document` is a backup file's content as read; the server checks its shape. */
  importSettings: (document: unknown) => api.put<SettingsImportAnswer>("/api/settings/import", document),
  testRaven: (path: string) => api.post<ExecutableTestAnswer>("/api/settings/raven/test", undefined, { path }),
  testOstrich: (path: string) => api.post<ExecutableTestAnswer>("/api/settings/ostrich/test", undefined, { path }),
  updateOstrich: (path: string | null) => api.put<SettingsResponse>("/api/settings/ostrich", { executable_path: path }),
  updatePreferences: (preferences: JsonObject) => api.put<SettingsResponse>("/api/settings/preferences", preferences),
  updateRaven: (path: string) => api.put<SettingsResponse>("/api/settings/raven", { executable_path: path }),
};

// Query keys of the settings reads: ["settings", kind]. Invalidating `all()`
// reaches them all.
export const settingsQueries = {
  all: () => settingsKey(),
  /** The settings as the interface reads them; fresh for a minute. */
  current: () => queryOptions({ queryKey: settingsKey("current"), queryFn: () => settingsApi.get(), staleTime: 60_000 }),
  /** The built-in defaults never change while the service runs. */
  defaults: () => queryOptions({ queryKey: settingsKey("defaults"), queryFn: () => settingsApi.getDefaults(), staleTime: Infinity }),
};
