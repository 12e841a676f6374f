// The Settings dialog as every view opens it: the dialog's host (in
// features/settings) provides it, and any view asks for it here.
import * as React from "react";

export interface OpenSettingsRequest {
  tab?: string;
  projectId?: string | null;
}

interface SettingsDialogApi {
  isOpen: boolean;
  openSettings: (request?: OpenSettingsRequest) => void;
  closeSettings: () => void;
}

export const SettingsDialogContext = React.createContext<SettingsDialogApi | null>(null);

export function useSettingsDialog(): SettingsDialogApi {
  const v = React.useContext(SettingsDialogContext);
  if (!v) throw new Error("useSettingsDialog must be used inside SettingsDialogProvider");
  return v;
}
