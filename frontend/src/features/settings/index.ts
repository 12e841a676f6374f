// Settings: the Settings dialog with its host, the /settings address that opens
// it, and the hooks through which every view reads the user's preferences.
export { SettingsDialogProvider, useSettingsDialog, type OpenSettingsRequest } from "./settings-host";
export { SettingsRoute } from "./settings-route";
export { useDataFormats, useNumberFormatter, useProjectPreferences, useUserPreferences } from "@/hooks/preferences";
