// The "Templates" menu of the setup overview: the new-file wizard, and the
// model templates that replace the model's structure after a confirmation.
import { useQuery } from "@tanstack/react-query";
import { ChevronDown, LayoutTemplate } from "lucide-react";
import * as React from "react";
import { describeApiError, templateQueries, templatesApi, type ModelTemplate } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Modal } from "@/components/ui/dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuGroup,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Spinner } from "@/components/ui/spinner";
import { useModelTexts } from "@/hooks/model-files";
import { NewRavenFileWizard } from "./new-file-wizard";

export function TemplatesMenu({
  projectId,
  existingModel,
  onOpen,
}: {
  projectId: string;
  /** The model is linked or was there before: applying a template then warns harder. */
  existingModel: boolean;
  onOpen: (name: string) => void;
}) {
  const templates = useQuery(templateQueries.list());
  const [wizard, setWizard] = React.useState(false);
  const [chosen, setChosen] = React.useState<ModelTemplate | null>(null);
  const list = templates.data ?? [];
  // A dialog opened from the menu keeps the focus: the menu must not hand it back to its button.
  const toDialog = React.useRef(false);
  return (
    <>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <Button variant="outline" size="sm">
            <LayoutTemplate />
            Templates
            <ChevronDown />
          </Button>
        </DropdownMenuTrigger>
        <DropdownMenuContent
          align="end"
          className="w-72"
          onCloseAutoFocus={(e) => {
            if (toDialog.current) e.preventDefault();
            toDialog.current = false;
          }}
        >
          <DropdownMenuGroup>
            <DropdownMenuLabel>Create file</DropdownMenuLabel>
            <DropdownMenuItem
              onSelect={() => {
                toDialog.current = true;
                setWizard(true);
              }}
            >
              New Raven input file…
            </DropdownMenuItem>
          </DropdownMenuGroup>
          {list.length > 0 && (
            <>
              <DropdownMenuSeparator />
              <DropdownMenuGroup>
                <DropdownMenuLabel>Replace model structure</DropdownMenuLabel>
                {list.map((t) => (
                  <DropdownMenuItem
                    key={t.id}
                    onSelect={() => {
                      toDialog.current = true;
                      setChosen(t);
                    }}
                    className="flex-col items-start gap-0"
                  >
                    <span>{t.name || t.id}</span>
                    {t.description && <span className="text-xs text-muted-foreground">{t.description}</span>}
                  </DropdownMenuItem>
                ))}
              </DropdownMenuGroup>
            </>
          )}
        </DropdownMenuContent>
      </DropdownMenu>
      <NewRavenFileWizard projectId={projectId} open={wizard} onClose={() => setWizard(false)} onCreated={onOpen} />
      <ApplyTemplateDialog projectId={projectId} template={chosen} existingModel={existingModel} onClose={() => setChosen(null)} />
    </>
  );
}

function ApplyTemplateDialog({
  projectId,
  template,
  existingModel,
  onClose,
}: {
  projectId: string;
  template: ModelTemplate | null;
  existingModel: boolean;
  onClose: () => void;
}) {
  const files = useModelTexts();
  const notify = useNotify();
  const [busy, setBusy] = React.useState(false);
  const name = template ? template.name || template.id : "";
  const apply = async () => {
    if (!template) return;
    setBusy(true);
    try {
      await templatesApi.apply({ project_id: projectId, template_id: template.id });
      await files.refreshFiles();
      onClose();
      notify.success("Model template applied");
    } catch (e) {
      notify.error("Failed to apply model template", describeApiError(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Modal
      open={template !== null}
      onClose={() => !busy && onClose()}
      title="Apply model template?"
      size="sm"
      footer={
        <div className="flex w-full justify-end gap-2">
          <Button variant="outline" disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button variant={existingModel ? "destructive" : "default"} disabled={busy} onClick={() => void apply()}>
            {busy && <Spinner />}
            Apply template
          </Button>
        </div>
      }
    >
      {existingModel ? (
        <div className="flex flex-col gap-2 text-sm">
          <p>{`This linked or existing model will be modified. Applying ${name} writes core Raven files and replaces model.rvi and model.rvp after backing up the current copies. Only continue if you intend to overwrite your imported setup.`}</p>
          <p className="font-medium">You opened an existing project folder. Prefer editing files directly unless you want a fresh template baseline.</p>
        </div>
      ) : (
        <p className="text-sm">{`This writes the core Raven files for ${name} and updates model.rvi and model.rvp. Existing RVI/RVP files are backed up first.`}</p>
      )}
    </Modal>
  );
}
