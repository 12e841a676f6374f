// The model setup overview: where saves go, the import notes, the primary .rvi
// when there are several, and one row per kind of model file with its state. A
// missing kind is created from its starter text and opened. The "Templates"
// menu starts the new-file wizard or replaces the model with a template.
import { FileWarning } from "lucide-react";
import { useLocation, useNavigate, useParams } from "react-router";
import { describeApiError, modelsApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { Alert, AlertDescription, AlertTitle } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { LoadingState } from "@/components/ui/loading-state";
import { useProjectPreferences } from "@/hooks/preferences";
import { useModelTexts } from "@/hooks/model-files";
import { LayoutContainer } from "@/components/page";
import { MODEL_FILE_KINDS, findModelFile, starterContentFor, type ModelFileKind } from "@/lib/model-kinds";
import { ModelFileActions } from "./file-actions";
import { PrimaryRviChooser, SaveLocation, useModelLocation } from "./model-location";
import { useOpenByParameter } from "./open-by-parameter";
import { FilesLoadError } from "./files-load-error";
import { TemplatesMenu } from "./templates-menu";

const today = () => new Date().toISOString().slice(0, 10);

/** The kinds of model file that Raven 4.12 reads. */
const RAVEN_READS = new Set([".rvi", ".rvp", ".rvh", ".rvt", ".rvc"]);

export function ModelSetupOverview() {
  const { projectId = "" } = useParams();
  const files = useModelTexts();
  const notify = useNotify();
  const navigate = useNavigate();
  const confirm = useConfirm();
  const { search } = useLocation();
  const location = useModelLocation(projectId);
  const project = location.project;
  const { preferences } = useProjectPreferences(projectId);
  const calendar = (preferences.simulation as Record<string, unknown> | undefined)?.calendar;
  useOpenByParameter(projectId, calendar);

  const heading = (
    <header>
      <h1 className="text-lg font-medium text-foreground-heading">Model setup</h1>
      <p className="text-sm text-muted-foreground">Create and edit Raven input files</p>
    </header>
  );
  if (files.isLoading || project.isLoading || files.isError)
    return (
      <LayoutContainer width="content">
        {heading}
        {files.isError ? <FilesLoadError /> : <LoadingState message="Loading model configuration…" />}
      </LayoutContainer>
    );

  const { modelDir, rviFiles, primaryRvi, inventory } = location;
  const opts = { primaryRvi, projectName: project.data?.name };
  const base = `/project/${encodeURIComponent(projectId)}`;
  const open = (name: string) => void navigate(`${base}/file/${encodeURIComponent(name)}`);

  const openKind = async (kind: ModelFileKind) => {
    const found = findModelFile(files.effectiveFiles, kind.extension, opts);
    if (found) return open(found.filename);
    const name = `model${kind.extension}`;
    // A kind Raven never reads (.rvd) is written only when the user says so: one click must not put a made-up file into the model.
    if (!RAVEN_READS.has(kind.extension)) {
      const ok = await confirm({
        title: `Create ${name}?`,
        description: `Raven reads no ${kind.extension} file. This writes ${name} from its starter text into the model folder; the model runs the same without it.`,
        confirmLabel: `Create ${name}`,
      });
      if (!ok) return;
    }
    try {
      await modelsApi.saveFile(projectId, name, starterContentFor(name, today(), calendar));
      await files.refreshFiles();
      open(name);
    } catch (e) {
      notify.error("Failed to create model file", describeApiError(e));
    }
  };

  const linked = project.data?.managed_workspace === false;
  const showImportNotes = (new URLSearchParams(search).get("imported") === "1" || (linked && inventory.hasExistingModel)) && inventory.warnings.length > 0;
  // A template replaces files of a model the user brought along: the dialog then warns harder.
  const existingModel =
    linked ||
    (inventory.hasExistingModel &&
      files.effectiveFiles.some((f) => f.filename.toLowerCase().endsWith(".rvi") && ((f.size ?? 0) > 0 || (f.content ?? "").trim() !== "")));
  return (
    <LayoutContainer width="content">
      {heading}
      <SaveLocation modelDir={modelDir} />
      {showImportNotes && (
        <Alert variant="warning">
          <FileWarning />
          <AlertTitle>Import notes</AlertTitle>
          <AlertDescription>
            <ul className="list-disc pl-4">
              {inventory.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
      <PrimaryRviChooser projectId={projectId} rviFiles={rviFiles} primaryRvi={primaryRvi} />
      <section className="flex flex-col gap-2" aria-labelledby="model-files-heading">
        <div className="flex flex-wrap items-end justify-between gap-2">
          <div>
            <h2 id="model-files-heading" className="text-sm font-medium">
              Model files
            </h2>
            <p className="text-xs text-muted-foreground">Raven reads these input files when it runs.</p>
          </div>
          <div className="flex flex-wrap items-center gap-2">
            <ModelFileActions projectId={projectId} calendar={calendar} onOpen={open} />
            <TemplatesMenu projectId={projectId} existingModel={existingModel} onOpen={open} />
          </div>
        </div>
        <ul className="flex flex-col divide-y rounded-md border" data-testid="model-kinds">
          {MODEL_FILE_KINDS.map((kind) => {
            const found = findModelFile(files.effectiveFiles, kind.extension, opts);
            const state = !found ? "missing" : files.getEffectiveContent(found.filename).trim() ? "complete" : "empty";
            // An empty optional file (an .rvc: start from the defaults) is valid as it stands.
            const emptyOk = state === "empty" && !kind.required;
            const badge =
              state === "complete" ? "Configured" : emptyOk ? "Empty" : state === "empty" ? "Needs content" : kind.required ? "Required" : "Optional";
            const action = state === "missing" ? "Create" : emptyOk ? "Review" : state === "empty" ? "Fix" : kind.required ? "Edit" : "Review";
            return (
              <li
                key={kind.id}
                role="button"
                tabIndex={0}
                data-testid="model-kind-row"
                className="flex cursor-pointer items-center gap-3 px-3 py-2.5 hover:bg-accent/50 focus-visible:bg-accent/50 focus-visible:outline-none"
                onClick={() => void openKind(kind)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    void openKind(kind);
                  }
                }}
              >
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2 text-sm font-medium">
                    {kind.label}
                    <span className="font-mono text-xs font-normal text-muted-foreground">{found?.filename ?? kind.extension}</span>
                  </div>
                  <div className="text-xs text-muted-foreground">{kind.description}</div>
                </div>
                <Badge variant={state === "complete" ? "success" : !emptyOk && (state === "empty" || kind.required) ? "warning" : "neutral"}>{badge}</Badge>
                <Button variant="outline" size="xs" tabIndex={-1}>
                  {action}
                </Button>
              </li>
            );
          })}
        </ul>
      </section>
    </LayoutContainer>
  );
}
