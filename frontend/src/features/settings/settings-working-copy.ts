// The Settings dialog's working copies of the preferences and their saving.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, projectQueries, projectsApi, settingsApi, settingsQueries, type JsonObject, type SettingsResponse } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { DEFAULT_PREFERENCES, mergePreferences, type Preferences } from "@/lib/preferences";
import { resetSectionValue, startOverrides } from "@/lib/settings-values";
import { isPlainObject } from "@/lib/storage";
import { useTheme } from "@/theme/ThemeProvider";
import { isThemePreference } from "@/theme/theme-mode";
import { type SettingsEdit } from "./settings-context";

const obj = (v: unknown): JsonObject => (isPlainObject(v) ? v : {});
const fromAnswer = (settings: SettingsResponse | undefined): Preferences => mergePreferences(DEFAULT_PREFERENCES, settings?.preferences) as Preferences;

/**
 * The dialog's working copies: the global preferences and, with a project, its
 * overrides, each rebuilt from the server's answer while nothing is unsaved;
 * saving, discarding and clearing them; and the edits its pages make.
 */
export function useSettingsWorkingCopy(projectId: string | undefined) {
  const notify = useNotify();
  const queryClient = useQueryClient();
  const { setThemePreference } = useTheme();
  const settingsKey = settingsQueries.current().queryKey;
  const settingsQ = useQuery({ ...settingsQueries.current(), staleTime: 0 });
  const defaultsQ = useQuery(settingsQueries.defaults());
  const projectQ = useQuery({ ...projectQueries.detail(projectId ?? ""), enabled: Boolean(projectId) });
  const projectPrefsQ = useQuery(projectQueries.preferences(projectId));

  // Global working copy, rebuilt from each settings answer while nothing is unsaved.
  const [prefs, setPrefs] = React.useState<Preferences>(() => fromAnswer(settingsQ.data));
  const [globalDirty, setGlobalDirty] = React.useState(false);
  const baseline = React.useRef<Preferences>(prefs);
  React.useEffect(() => {
    if (globalDirty || !settingsQ.data) return;
    const next = fromAnswer(settingsQ.data);
    baseline.current = next;
    setPrefs(next);
  }, [settingsQ.data, globalDirty]);

  // Project working copy, likewise from the project preferences answer.
  const [projectPrefs, setProjectPrefs] = React.useState<JsonObject>({});
  const [uses, setUses] = React.useState(false);
  const [projectDirty, setProjectDirty] = React.useState(false);
  const restoreProject = React.useCallback(() => {
    const answer = obj(projectPrefsQ.data);
    setProjectPrefs(obj(answer.preferences));
    setUses(answer.uses_project_overrides === true);
  }, [projectPrefsQ.data]);
  React.useEffect(() => {
    if (!projectDirty) restoreProject();
  }, [projectDirty, restoreProject]);

  const [saving, setSaving] = React.useState(false);
  const [clearing, setClearing] = React.useState(false);
  const dirty = globalDirty || projectDirty;

  const applyMode = React.useCallback(
    (theme: unknown) => {
      if (isThemePreference(theme)) setThemePreference(theme, { persist: false });
    },
    [setThemePreference],
  );

  const discard = React.useCallback(() => {
    setPrefs(baseline.current);
    applyMode(baseline.current.theme);
    setGlobalDirty(false);
    restoreProject();
    setProjectDirty(false);
  }, [applyMode, restoreProject]);

  const refreshProjectPrefs = () => queryClient.invalidateQueries({ queryKey: projectQueries.preferences(projectId).queryKey });

  const clearProject = async (): Promise<boolean> => {
    if (!projectId) return false;
    try {
      await projectsApi.clearPreferences(projectId);
      notify.success("Project overrides cleared", "This project now uses global settings");
      setProjectPrefs({});
      setUses(false);
      setProjectDirty(false);
      await refreshProjectPrefs();
      return true;
    } catch (e) {
      notify.error("Failed to clear project preferences", describeApiError(e));
      return false;
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      if (globalDirty) {
        applyMode(prefs.theme);
        try {
          const answer = await settingsApi.updatePreferences(prefs);
          if (isPlainObject(answer)) queryClient.setQueryData(settingsKey, answer);
          baseline.current = prefs;
          setGlobalDirty(false);
          notify.success("Preferences saved", "Your preferences have been updated");
          void queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
        } catch (e) {
          notify.error("Failed to save preferences", describeApiError(e));
        }
      }
      if (projectDirty && projectId) {
        if (!uses) await clearProject();
        else {
          try {
            await projectsApi.updatePreferences(projectId, projectPrefs);
            notify.success("Project preferences saved", "Overrides apply only to this project");
            setProjectDirty(false);
            await refreshProjectPrefs();
          } catch (e) {
            notify.error("Failed to save project preferences", describeApiError(e));
          }
        }
      }
    } finally {
      setSaving(false);
    }
  };

  const edit: SettingsEdit = {
    prefs,
    setPref: (section, key, value) => {
      setPrefs((p) => (section ? { ...p, [section]: { ...obj(p[section]), [key]: value } } : { ...p, [key]: value }));
      setGlobalDirty(true);
    },
    resetSection: (section) => {
      const server = defaultsQ.data?.preferences[section];
      setPrefs((p) => ({ ...p, [section]: resetSectionValue(server, DEFAULT_PREFERENCES[section]) }));
      setGlobalDirty(true);
    },
    serverDefaults: defaultsQ.data,
    settings: settingsQ.data,
    projectId,
    project: {
      prefs: projectPrefs,
      uses,
      name: projectQ.data?.name,
      set: (section, key, value) => {
        setProjectPrefs((p) => ({ ...p, [section]: { ...obj(p[section]), [key]: value } }));
        setUses(true);
        setProjectDirty(true);
      },
      setUses: (on) => {
        if (on) setProjectPrefs((p) => startOverrides(p, prefs));
        setUses(on);
        setProjectDirty(true);
      },
      clear: () => {
        setClearing(true);
        void clearProject().finally(() => setClearing(false));
      },
      clearing,
    },
  };

  return { settingsQ, globalDirty, projectDirty, dirty, saving, save, discard, applyMode, edit };
}
