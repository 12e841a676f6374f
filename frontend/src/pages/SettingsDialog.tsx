import { Dialog, DialogBody, DialogContent, DialogDescription, DialogHeader, DialogTitle } from "@/components/ui/dialog";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: string;
  projectId?: string;
}

// The Settings dialog's pages are not built yet; the host opens this notice in its place.
export default function SettingsDialog({ open, onOpenChange, initialTab, projectId }: SettingsDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent variant="sectioned" data-testid="settings-dialog" data-tab={initialTab ?? ""} data-project={projectId ?? ""}>
        <DialogHeader>
          <DialogTitle>Settings</DialogTitle>
          <DialogDescription>Settings are not yet available.</DialogDescription>
        </DialogHeader>
        <DialogBody />
      </DialogContent>
    </Dialog>
  );
}
