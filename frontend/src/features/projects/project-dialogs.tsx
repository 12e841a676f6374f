// The dashboard's three dialogs: a new project, a typed folder path, and the
// removal of a project from the list.
import * as React from "react";
import type { Project, ProjectCreateRequest } from "@/api";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Modal } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Textarea } from "@/components/ui/textarea";
import { MODEL_TYPES } from "@/lib/project-list";

export type NewProject = Omit<ProjectCreateRequest, "workspace_path">;

export function CreateProjectDialog({
  open,
  onClose,
  defaultModelType,
  saveFolder,
  canChooseFolder,
  onChooseFolder,
  busy,
  onCreate,
}: {
  open: boolean;
  onClose: () => void;
  defaultModelType: string;
  saveFolder: string | null;
  canChooseFolder: boolean;
  onChooseFolder: () => void;
  busy: boolean;
  onCreate: (project: NewProject) => void;
}) {
  const [name, setName] = React.useState("");
  const [description, setDescription] = React.useState("");
  const [modelType, setModelType] = React.useState(defaultModelType);
  // Each opening starts from the preferred model type.
  React.useEffect(() => {
    if (open) return;
    setModelType(defaultModelType);
    setName("");
    setDescription("");
  }, [open, defaultModelType]);

  const submit = (e: React.FormEvent) => {
    e.preventDefault();
    if (name.trim() === "" || busy) return;
    onCreate({ name: name.trim(), description, model_type: modelType });
  };

  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Create project"
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" form="create-project-form" disabled={busy || name.trim() === ""}>
            {busy && <Spinner />}
            Create project
          </Button>
        </>
      }
    >
      <form id="create-project-form" className="flex flex-col gap-4" onSubmit={submit}>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="project-name">Project Name *</Label>
          <Input id="project-name" required autoFocus placeholder="My watershed model" value={name} onChange={(e) => setName(e.target.value)} />
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="project-model-type">Model type</Label>
          <SimpleSelect id="project-model-type" value={modelType} onValueChange={setModelType} options={MODEL_TYPES} />
        </div>
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="project-description">Description</Label>
          <Textarea
            id="project-description"
            rows={3}
            className="resize-none"
            placeholder="Brief description of your model project"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </div>
        <div className="flex flex-col gap-1.5">
          <Label>Save location</Label>
          {canChooseFolder ? (
            <div className="flex items-center gap-2">
              <Button type="button" variant="outline" size="sm" onClick={onChooseFolder}>
                {saveFolder ? "Change folder" : "Choose folder…"}
              </Button>
              <span className="min-w-0 truncate font-mono text-xs text-muted-foreground" title={saveFolder ?? undefined}>
                {saveFolder ?? "Default managed location"}
              </span>
            </div>
          ) : (
            <p className="text-sm text-muted-foreground">Run the desktop app for a native folder picker.</p>
          )}
        </div>
      </form>
    </Modal>
  );
}

export function OpenPathDialog({
  open,
  onClose,
  path,
  onPathChange,
  busy,
  onOpen,
}: {
  open: boolean;
  onClose: () => void;
  path: string;
  onPathChange: (path: string) => void;
  busy: boolean;
  onOpen: () => void;
}) {
  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Open project folder"
      description={
        <>
          Enter the <strong>absolute</strong> path to a folder that contains (or will contain) your Raven model files. The API server must be able to read this
          path.
        </>
      }
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button type="submit" form="open-path-form" disabled={busy}>
            {busy && <Spinner />}
            Open
          </Button>
        </>
      }
    >
      <form
        id="open-path-form"
        className="flex flex-col gap-1.5"
        onSubmit={(e) => {
          e.preventDefault();
          if (!busy) onOpen();
        }}
      >
        <Label htmlFor="folder-path">Folder path</Label>
        <Input
          id="folder-path"
          autoFocus
          className="font-mono"
          placeholder="C:\Models\MyBasin or /home/user/models/my-basin"
          value={path}
          onChange={(e) => onPathChange(e.target.value)}
        />
      </form>
    </Modal>
  );
}

export function RemoveProjectDialog({
  project,
  onClose,
  deleteFolder,
  onDeleteFolderChange,
  busy,
  onRemove,
}: {
  project: Project | null;
  onClose: () => void;
  deleteFolder: boolean;
  onDeleteFolderChange: (value: boolean) => void;
  busy: boolean;
  onRemove: () => void;
}) {
  const appCopy = project?.app_copy === true;
  const folder = project?.workspace_path ?? null;
  return (
    <Modal
      open={project !== null}
      onClose={onClose}
      size="sm"
      title="Remove from list"
      description={
        <>
          Remove <strong>{project?.name}</strong> from your projects? Its run history, calibrations and scenarios in Quillmoor are deleted.
        </>
      }
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button variant="destructive" disabled={busy} onClick={onRemove}>
            {busy && <Spinner />}
            {deleteFolder && appCopy ? "Remove and delete folder" : "Remove"}
          </Button>
        </>
      }
    >
      {appCopy ? (
        <div className="flex items-start gap-2">
          <Checkbox id="delete-folder" className="mt-0.5" checked={deleteFolder} onCheckedChange={(v) => onDeleteFolderChange(v === true)} />
          <div className="flex min-w-0 flex-col gap-1">
            <Label htmlFor="delete-folder" className="leading-snug font-normal">
              Also delete its model folder, which Quillmoor made in its data folder
            </Label>
            {folder && (
              <span className="truncate font-mono text-xs text-muted-foreground" title={folder}>
                {folder}
              </span>
            )}
          </div>
        </div>
      ) : folder ? (
        <p className="text-sm text-muted-foreground">
          Your model folder isn’t touched: <span className="font-mono break-all">{folder}</span>. Open it again any time.
        </p>
      ) : null}
    </Modal>
  );
}
