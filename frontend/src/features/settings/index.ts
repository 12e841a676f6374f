// Settings: the Settings dialog with its host, the /settings address that opens
// it. The dialog's hook and the preference hooks live in src/hooks.
export { SettingsDialogProvider } from "./settings-host";
export { SettingsRoute } from "./settings-route";
