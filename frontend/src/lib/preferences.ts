// The user's preferences as the interface reads them: the server's answer
// laid over the built-in defaults, and a project's overrides over that.
import { useQuery } from "@tanstack/react-query";
import { projectsApi, settingsApi } from "@/api";
import type { SettingsResponse } from "@/api/types";
import { isPlainObject } from "./storage";

export type Preferences = Record<string, unknown> & {
  theme?: unknown;
  data_formats?: Record<string, unknown>;
  visualization?: Record<string, unknown>;
  notifications?: Record<string, unknown>;
};

export const DEFAULT_PREFERENCES: Preferences = {
  theme: "system",
  default_model_type: "hbv_light",
  simulation: {},
  visualization: { default_chart_type: "hydrograph" },
  data_formats: { date_format: "YYYY-MM-DD", number_precision: 4, csv_delimiter: "comma", timestamp_format: "24h" },
  editor: {},
  notifications: {},
};

/** Objects merge recursively; any other value (null included) replaces; missing keys keep the value below. */
export function mergePreferences(base: Record<string, unknown>, over: unknown): Record<string, unknown> {
  if (!isPlainObject(over)) return base;
  const out: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const below = out[key];
    out[key] = isPlainObject(value) && isPlainObject(below) ? mergePreferences(below, value) : value;
  }
  return out;
}

export const settingsQueryKey = ["settings"] as const;

export function useSettingsQuery(options: { staleTime?: number; retry?: number | boolean } = {}) {
  return useQuery<SettingsResponse>({
    queryKey: settingsQueryKey,
    queryFn: () => settingsApi.get(),
    staleTime: options.staleTime ?? 60_000,
    ...(options.retry !== undefined ? { retry: options.retry } : {}),
  });
}

export function useUserPreferences() {
  const q = useSettingsQuery({ staleTime: 60_000 });
  const preferences = mergePreferences(DEFAULT_PREFERENCES, q.data?.preferences) as Preferences;
  return { preferences, isLoading: q.isLoading, refetch: q.refetch };
}

export function useProjectPreferences(projectId?: string | null) {
  const global = useUserPreferences();
  const q = useQuery<Record<string, unknown>>({
    queryKey: ["project-preferences", projectId],
    queryFn: () => projectsApi.getPreferences(projectId as string),
    enabled: Boolean(projectId),
    staleTime: 60_000,
  });
  const projectPreferences = isPlainObject(q.data?.preferences) ? (q.data!.preferences as Record<string, unknown>) : {};
  const preferences =
    Object.keys(projectPreferences).length === 0
      ? global.preferences
      : (mergePreferences(global.preferences, projectPreferences) as Preferences);
  return {
    preferences,
    globalPreferences: global.preferences,
    projectPreferences,
    usesProjectOverrides: Boolean(q.data?.uses_project_overrides),
    isLoading: global.isLoading || (Boolean(projectId) && q.isLoading),
  };
}
