// Adding model files: "Upload file" through the system's file chooser, "New
// file" by name, started from the starter text of its kind, and, where the
// caller offers it, "New from template" through the wizard.
import { FilePlus, LayoutTemplate, Upload } from "lucide-react";
import * as React from "react";
import { describeApiError, modelsApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { useModelTexts } from "@/hooks/model-files";
import { starterContentFor } from "@/lib/model-kinds";

export function ModelFileActions({
  projectId,
  calendar,
  onOpen,
  onWizard,
  stacked = false,
}: {
  projectId: string;
  calendar?: unknown;
  onOpen: (name: string) => void;
  onWizard?: () => void;
  stacked?: boolean;
}) {
  const files = useModelTexts();
  const notify = useNotify();
  const input = React.useRef<HTMLInputElement | null>(null);
  const [open, setOpen] = React.useState(false);
  const [name, setName] = React.useState("");
  const [busy, setBusy] = React.useState(false);

  const upload = async (file: File) => {
    try {
      await modelsApi.uploadFile(projectId, file, file.name);
      await files.refreshFiles();
      notify.success("File uploaded");
    } catch (e) {
      notify.error("Upload failed", describeApiError(e));
    }
  };

  const create = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    setBusy(true);
    try {
      await modelsApi.saveFile(projectId, trimmed, starterContentFor(trimmed, new Date().toISOString().slice(0, 10), calendar));
      await files.refreshFiles();
      setOpen(false);
      setName("");
      onOpen(trimmed);
    } catch (e) {
      notify.error("Failed to create file", describeApiError(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className={stacked ? "flex flex-col gap-1.5 [&>button]:justify-start" : "flex items-center gap-2"}>
      <input
        ref={input}
        type="file"
        className="hidden"
        data-testid="upload-input"
        onChange={(e) => {
          const f = e.target.files?.[0];
          e.target.value = "";
          if (f) void upload(f);
        }}
      />
      <Button variant="outline" size="sm" onClick={() => input.current?.click()}>
        <Upload />
        Upload file
      </Button>
      {onWizard && (
        <Button variant="outline" size="sm" onClick={onWizard}>
          <LayoutTemplate />
          New from template
        </Button>
      )}
      <Button variant="outline" size="sm" onClick={() => setOpen(true)}>
        <FilePlus />
        New file
      </Button>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent>
          <form
            onSubmit={(e) => {
              e.preventDefault();
              void create();
            }}
          >
            <DialogHeader>
              <DialogTitle>Create new file</DialogTitle>
              <DialogDescription>Core setup uses `.rvi`, `.rvp`, `.rvh`, and `.rvt`. Other Raven files can also be added by name.</DialogDescription>
            </DialogHeader>
            <DialogBody className="flex flex-col gap-1.5">
              <Label htmlFor="new-file-name">Filename *</Label>
              <Input id="new-file-name" required placeholder="model.rvi" value={name} onChange={(e) => setName(e.target.value)} autoFocus />
            </DialogBody>
            <DialogFooter>
              <Button type="button" variant="outline" onClick={() => setOpen(false)}>
                Cancel
              </Button>
              <Button type="submit" disabled={busy || !name.trim()}>
                {busy && <Spinner />}
                Create
              </Button>
            </DialogFooter>
          </form>
        </DialogContent>
      </Dialog>
    </div>
  );
}
