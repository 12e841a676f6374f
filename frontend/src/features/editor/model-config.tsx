// The model editor page: one model file at a time in Source or Visual mode, over
// the project's drafts. Edits go to the file's draft at once; Save writes it.
import { FileCode2, Trash2 } from "lucide-react";
import * as React from "react";
import { Navigate, useNavigate, useParams } from "react-router";
import { useQuery } from "@tanstack/react-query";
import { describeApiError, modelsApi, projectQueries } from "@/api";
import { useConfirm } from "@/app/confirm";
import { useNotify } from "@/app/notify";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Spinner } from "@/components/ui/spinner";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Tooltip } from "@/components/ui/tooltip";
import { useProjectPreferences } from "@/features/settings";
import { useModelFilesWorkspace } from "@/features/workspace";
import { HeaderActions } from "@/layout/page";
import { findModelFile } from "@/lib/model-kinds";
import { parityOf, visualKindOf } from "@/lib/visual-forms";
import { useOpenByParameter } from "./open-by-parameter";
import { ParityIndicator, VisualEditor } from "./visual-editor";

const RavenCodeEditor = React.lazy(() => import("./raven-code-editor"));
const EmbeddedMap = React.lazy(() => import("@/features/map").then((m) => ({ default: m.WatershedMap })));
const EmbeddedDiagram = React.lazy(() => import("@/features/diagram").then((m) => ({ default: m.ConceptualModelViewer })));

type Mode = "code" | "visual" | "map" | "diagram";

export function FilesLoadError() {
  const files = useModelFilesWorkspace();
  return (
    <EmptyState
      title="Failed to load model files"
      description="Failed to load model files"
      action={
        <Button variant="outline" onClick={() => void files.refreshFiles()}>
          Retry
        </Button>
      }
    />
  );
}

export function ModelFileEditor() {
  const { projectId = "", filename: rawName = "" } = useParams();
  const filename = rawName;
  const files = useModelFilesWorkspace();
  const notify = useNotify();
  const confirm = useConfirm();
  const navigate = useNavigate();
  const [mode, setMode] = React.useState<Mode>("code");
  const [saving, setSaving] = React.useState(false);
  React.useEffect(() => setMode("code"), [filename]);

  if (!projectId) return <EmptyState title="Project not found" description="A project id is required to edit model files." />;
  if (files.isLoading) return <LoadingState message="Loading model configuration…" />;
  if (files.isError) return <FilesLoadError />;

  const entry = files.effectiveFiles.find((f) => f.filename === filename);
  if (!entry) return <EmptyState icon={<FileCode2 />} title="Select a file to edit" description="Pick a file from the left, or create one above." />;

  const loadError = files.getLoadError(filename);
  const text = files.getEffectiveContent(filename);
  const unsaved = files.hasUnsavedChanges(filename);
  const kind = visualKindOf(filename);
  const visual = mode === "visual" && kind !== null;
  const extraMode = kind === "rvh" ? { value: "map", label: "Map" } : kind === "rvi" ? { value: "diagram", label: "Diagram" } : null;
  const view = extraMode && mode === extraMode.value ? mode : null;
  const parity = visual ? parityOf(kind, text) : null;

  const save = async (content: string) => {
    if (loadError) {
      notify.error("Cannot save", "Reload the file before saving — content failed to load.");
      return;
    }
    setSaving(true);
    try {
      await files.commitFile(filename, content);
      notify.success("File saved", filename);
    } catch (e) {
      notify.error("Failed to save file", describeApiError(e));
    } finally {
      setSaving(false);
    }
  };

  const remove = async () => {
    const ok = await confirm({ title: "Delete file?", description: `This will permanently remove ${filename}.`, confirmLabel: "Delete", destructive: true });
    if (!ok) return;
    try {
      await modelsApi.deleteFile(projectId, filename);
      files.clearDraft(filename);
      await files.refreshFiles();
      notify.success("File deleted");
      void navigate(`/project/${encodeURIComponent(projectId)}/config`);
    } catch (e) {
      notify.error("Delete failed", describeApiError(e));
    }
  };

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="model-file-editor">
      <HeaderActions>
        <div className="flex min-w-0 items-center gap-2">
          {kind && (
            <SegmentedControl
              aria-label="Editor mode"
              value={mode}
              onValueChange={(v) => setMode(v as Mode)}
              options={[
                { value: "code", label: "Source" },
                { value: "visual", label: "Visual" },
                ...(extraMode ? [extraMode] : []),
              ]}
            />
          )}
          {unsaved && (
            <Button variant="ghost" size="sm" onClick={() => files.revertDraft(filename)}>
              Revert
            </Button>
          )}
          {parity && <ParityIndicator parity={parity} />}
          {parity ? (
            // A form's save writes its text even when nothing differs from disk.
            <Button size="sm" disabled={Boolean(loadError) || saving || !parity.canWrite} onClick={() => void save(text)}>
              {saving && <Spinner />}
              Save changes
            </Button>
          ) : (
            <Button size="sm" disabled={Boolean(loadError) || saving || !unsaved} onClick={() => void save(text)}>
              {saving && <Spinner />}
              Save
            </Button>
          )}
          <Tooltip content="Delete file">
            <Button variant="ghost" size="icon-sm" aria-label="Delete file" onClick={() => void remove()}>
              <Trash2 />
            </Button>
          </Tooltip>
        </div>
      </HeaderActions>
      {loadError && (
        <Alert variant="destructive" className="m-3">
          <AlertDescription className="flex items-center justify-between gap-3">
            <span>{`Failed to load ${filename}: ${loadError}. Saving is blocked until the file reloads successfully.`}</span>
            <Button variant="outline" size="sm" onClick={() => void files.refreshFiles()}>
              Reload
            </Button>
          </AlertDescription>
        </Alert>
      )}
      <div className="min-h-0 flex-1">
        {view === "map" ? (
          <React.Suspense fallback={<LoadingState message="Loading map…" />}>
            <EmbeddedMap projectId={projectId} embedded />
          </React.Suspense>
        ) : view === "diagram" ? (
          <React.Suspense fallback={<LoadingState message="Loading model diagram…" />}>
            <div className="h-full min-h-[28rem] overflow-auto">
              <EmbeddedDiagram projectId={projectId} embedded />
            </div>
          </React.Suspense>
        ) : visual ? (
          <VisualEditor key={filename} kind={kind} projectId={projectId} filename={filename} text={text} onDraftChange={(t) => files.updateDraft(filename, t)} />
        ) : (
          <React.Suspense fallback={<LoadingState message="Loading editor…" />}>
            <RavenCodeEditor key={filename} className="h-full" value={text} filename={filename} onChange={(t) => files.updateDraft(filename, t)} />
          </React.Suspense>
        )}
      </div>
    </div>
  );
}

/** The editor's entry route: the primary .rvi, else the first file, else the setup overview. */
export function ModelEditorEntry() {
  const { projectId = "" } = useParams();
  const files = useModelFilesWorkspace();
  const project = useQuery(projectQueries.detail(projectId));
  const { preferences } = useProjectPreferences(projectId);
  const pending = useOpenByParameter(projectId, (preferences.simulation as Record<string, unknown> | undefined)?.calendar);
  if (files.isError) return <FilesLoadError />;
  if (files.isLoading || project.isLoading || pending) return <LoadingState message="Loading model configuration…" />;
  const target = (findModelFile(files.effectiveFiles, ".rvi", { primaryRvi: project.data?.primary_rvi }) ?? files.effectiveFiles[0])?.filename;
  const base = `/project/${encodeURIComponent(projectId)}`;
  return <Navigate replace to={target ? `${base}/file/${encodeURIComponent(target)}` : `${base}/config`} />;
}
