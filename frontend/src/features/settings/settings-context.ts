// What the Settings dialog hands its pages: the working copies of the
// preferences, the edits on them, and the server's defaults.
import * as React from "react";
import type { DefaultSettingsAnswer, JsonObject, SettingsResponse } from "@/api";
import type { Preferences } from "@/lib/preferences";

export interface SettingsEdit {
  /** The global preferences being edited. */
  prefs: Preferences;
  /** Writes one key, of a section when `section` is given, and marks the global copy unsaved. */
  setPref: (section: string | null, key: string, value: unknown) => void;
  /** Rebuilds a whole section from the defaults. */
  resetSection: (section: string) => void;
  /** The answer of GET /api/settings/defaults, for the pages' "Reset". */
  serverDefaults: DefaultSettingsAnswer | undefined;
  settings: SettingsResponse | undefined;
  projectId?: string;
  project: {
    prefs: JsonObject;
    uses: boolean;
    name?: string;
    set: (section: string, key: string, value: unknown) => void;
    setUses: (on: boolean) => void;
    clear: () => void;
    clearing: boolean;
  };
}

export const SettingsEditContext = React.createContext<SettingsEdit | null>(null);

export function useSettingsEdit(): SettingsEdit {
  const v = React.useContext(SettingsEditContext);
  if (!v) throw new Error("useSettingsEdit must be used inside the Settings dialog");
  return v;
}
