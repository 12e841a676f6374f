import { DialogBody, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";

export interface SettingsPagesProps {
  initialTab?: string;
  projectId?: string;
}

// The Settings dialog's pages are not built yet; the dialog shows this notice in their place.
export default function SettingsPages(_props: SettingsPagesProps) {
  return (
    <>
      <DialogHeader>
        <DialogTitle>Settings</DialogTitle>
        <DialogDescription>Settings are not yet available.</DialogDescription>
      </DialogHeader>
      <DialogBody />
    </>
  );
}
