// The user's preferences as the views read them: the settings answer laid over
// the built-in defaults, a project's own preferences over that, and the number
// and date formats they give.
import { useQuery } from "@tanstack/react-query";
import { projectQueries, settingsQueries } from "@/api";
import type { DataFormats } from "@/lib/formats";
import { DEFAULT_PREFERENCES, mergePreferences, type Preferences } from "@/lib/preferences";
import { isPlainObject } from "@/lib/storage";

export function useUserPreferences() {
  const q = useQuery(settingsQueries.current());
  const preferences = mergePreferences(DEFAULT_PREFERENCES, q.data?.preferences) as Preferences;
  return { preferences, isLoading: q.isLoading, refetch: q.refetch };
}

export function useProjectPreferences(projectId?: string | null) {
  const global = useUserPreferences();
  const q = useQuery({ ...projectQueries.preferences(projectId), staleTime: 60_000 });
  const projectPreferences = isPlainObject(q.data?.preferences) ? (q.data!.preferences as Record<string, unknown>) : {};
  const preferences =
    Object.keys(projectPreferences).length === 0 ? global.preferences : (mergePreferences(global.preferences, projectPreferences) as Preferences);
  return {
    preferences,
    globalPreferences: global.preferences,
    projectPreferences,
    usesProjectOverrides: Boolean(q.data?.uses_project_overrides),
    isLoading: global.isLoading || (Boolean(projectId) && q.isLoading),
  };
}

export function useDataFormats(projectId?: string | null): DataFormats {
  const { preferences } = useProjectPreferences(projectId);
  return (preferences.data_formats ?? {}) as DataFormats;
}
