// The model editor: one model file at a time in Source or Visual mode, over the
// project's drafts. Source edits go to the file's draft at once, form edits a
// moment later; Save writes the file. The file route shows one file; the entry
// route shows the model's files beside the editor.
import { ArrowLeft, FileCode2, Trash2 } from "lucide-react";
import * as React from "react";
import { Navigate, useLocation, useNavigate, useParams } from "react-router";
import { describeApiError, modelsApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Spinner } from "@/components/ui/spinner";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Tooltip } from "@/components/ui/tooltip";
import { useProjectPreferences } from "@/hooks/preferences";
import { useModelTexts } from "@/hooks/model-files";
import { HeaderActions } from "@/components/page";
import { cn } from "@/lib/cn";
import { findModelFile, findPrimaryRvt, rvtFileRole } from "@/lib/model-kinds";
import { gaugeFiles } from "@/lib/model-text";
import { parityOf, visualKindOf } from "./visual-forms";
import { ModelFileActions } from "./file-actions";
import { PrimaryRviChooser, SaveLocation, useModelLocation } from "./model-location";
import { NewRavenFileWizard } from "./new-file-wizard";
import { useOpenByParameter } from "./open-by-parameter";
import { FilesLoadError } from "./files-load-error";
import { ParityIndicator, VisualEditor, type SaveControl } from "./visual-editor";
import { saveNotice } from "./save-notice";
import { DiskChangeNote, OtherWindowNote } from "./disk-change";

const RavenCodeEditor = React.lazy(() => import("./raven-code-editor"));

/** The other areas' views that the editor's Map and Diagram modes show; the route table hands them in. */
export interface EditorModeViews {
  Map: React.ComponentType<{ projectId: string; embedded?: boolean }>;
  Diagram: React.ComponentType<{ projectId: string; embedded?: boolean }>;
}

type Mode = "code" | "visual" | "map" | "diagram";

const noFile = <EmptyState icon={<FileCode2 />} title="Select a file to edit" description="Pick a file from the left, or create one above." />;

/** One file with its mode tabs and actions in the page header. */
function FileEditorPane({ projectId, filename, onDeleted, views }: { projectId: string; filename: string; onDeleted: () => void; views: EditorModeViews }) {
  const files = useModelTexts();
  const notify = useNotify();
  const confirm = useConfirm();
  // An .rvt opened with an attach request goes straight to its form, which completes the request.
  const { search } = useLocation();
  const attaching = filename.endsWith(".rvt") && /[?&]rvtAttach=/.test(search);
  // The mode belongs to the file it was chosen for: another file opens in Source (or, for an
  // attach request, its form) from its first frame.
  const opening: Mode = attaching ? "visual" : "code";
  const [chosen, setChosen] = React.useState<{ filename: string; mode: Mode }>({ filename, mode: opening });
  const mode = chosen.filename === filename ? chosen.mode : opening;
  const setMode = (m: Mode) => setChosen({ filename, mode: m });
  const [saving, setSaving] = React.useState(false);
  const [control, setControl] = React.useState<SaveControl | null>(null);
  const { requestTexts } = files;
  React.useEffect(() => requestTexts([filename]), [requestTexts, filename]);

  const entry = files.effectiveFiles.find((f) => f.filename === filename);
  if (!entry) return noFile;
  // A file's text is read when it is opened; nothing is shown to edit before it is there.
  if (files.isTextPending(filename)) return <LoadingState message={`Loading ${filename}…`} />;

  const loadError = files.getLoadError(filename);
  const text = files.getEffectiveContent(filename);
  const unsaved = files.hasUnsavedChanges(filename);
  const kind = visualKindOf(filename);
  const visual = mode === "visual" && kind !== null;
  const extraMode = kind === "rvh" ? { value: "map", label: "Map" } : kind === "rvi" ? { value: "diagram", label: "Diagram" } : null;
  const view = extraMode && mode === extraMode.value ? mode : null;
  const parity = visual ? parityOf(kind, text) : null;

  /** Saves the text; `overwrite`, over the file as it is on disk now, by the user's choice. */
  const save = async (content: string, overwrite = false) => {
    if (loadError) {
      notify.error("Cannot save", "Reload the file before saving — content failed to load.");
      return;
    }
    const { write, notice } = saveNotice(filename, files.getSavedContent(filename), content);
    if (!write) {
      files.revertDraft(filename);
      notify.info(notice.title, notice.description);
      return;
    }
    setSaving(true);
    try {
      await files.commitFile(filename, content, { overwrite });
      notify[notice.kind](notice.title, notice.description);
    } catch (e) {
      // A draft the file on disk may not hold as it was begun on is kept, and the note above the text offers the choice.
      notify.error("Failed to save file", describeApiError(e));
    } finally {
      setSaving(false);
    }
  };

  /** Drops the draft for the text on disk, read again. */
  const reloadFromDisk = () => {
    files.revertDraft(filename);
    void files.refreshFiles();
  };

  const remove = async () => {
    const ok = await confirm({ title: "Delete file?", description: `This will permanently remove ${filename}.`, confirmLabel: "Delete", destructive: true });
    if (!ok) return;
    try {
      await modelsApi.deleteFile(projectId, filename);
      files.clearDraft(filename);
      await files.refreshFiles();
      notify.success("File deleted");
      onDeleted();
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
              options={[{ value: "code", label: "Source" }, { value: "visual", label: "Visual" }, ...(extraMode ? [extraMode] : [])]}
            />
          )}
          {unsaved && (
            <Button variant="ghost" size="sm" onClick={() => files.revertDraft(filename)}>
              Revert
            </Button>
          )}
          {parity && <ParityIndicator parity={parity} />}
          {visual ? (
            // A form's save writes its text even when nothing differs from disk.
            control && (
              <Button size="sm" disabled={Boolean(loadError) || saving || control.disabled} onClick={control.save}>
                {saving && <Spinner />}
                {control.label}
              </Button>
            )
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
      <OtherWindowNote filename={filename} held={files.getOtherDraft(filename)} />
      <DiskChangeNote
        filename={filename}
        standing={unsaved ? files.getDraftStanding(filename) : "none"}
        busy={saving}
        onReload={reloadFromDisk}
        onOverwrite={() => void save(text, true)}
      />
      <div className="min-h-0 flex-1">
        {view === "map" ? (
          <React.Suspense fallback={<LoadingState message="Loading map…" />}>
            <views.Map projectId={projectId} embedded />
          </React.Suspense>
        ) : view === "diagram" ? (
          <React.Suspense fallback={<LoadingState message="Loading model diagram…" />}>
            <div className="h-full min-h-[28rem] overflow-auto">
              <views.Diagram projectId={projectId} embedded />
            </div>
          </React.Suspense>
        ) : visual ? (
          <VisualEditor
            key={filename}
            kind={kind}
            projectId={projectId}
            filename={filename}
            text={text}
            onDraftChange={(t) => files.updateDraft(filename, t)}
            onSave={(t) => void save(t)}
            onSaveControlsChange={setControl}
          />
        ) : (
          <React.Suspense fallback={<LoadingState message="Loading editor…" />}>
            <RavenCodeEditor key={filename} className="h-full" value={text} filename={filename} onChange={(t) => files.updateDraft(filename, t)} />
          </React.Suspense>
        )}
      </div>
    </div>
  );
}

export function ModelFileEditor({ views }: { views: EditorModeViews }) {
  const { projectId = "", filename = "" } = useParams();
  const files = useModelTexts();
  const navigate = useNavigate();
  if (!projectId) return <EmptyState title="Project not found" description="A project id is required to edit model files." />;
  if (files.isLoading) return <LoadingState message="Loading model configuration…" />;
  if (files.isError) return <FilesLoadError />;
  return (
    <FileEditorPane
      projectId={projectId}
      filename={filename}
      onDeleted={() => void navigate(`/project/${encodeURIComponent(projectId)}/config`)}
      views={views}
    />
  );
}

/**
 * The editor's entry route. A `file` or `focus` in the address opens that
 * file's own route; otherwise the model's files are listed beside the editor,
 * which starts on the primary .rvi. A model folder without files goes back to
 * the setup overview.
 */
export function ModelEditorEntry({ views }: { views: EditorModeViews }) {
  const { projectId = "" } = useParams();
  const files = useModelTexts();
  const navigate = useNavigate();
  const confirm = useConfirm();
  const location = useModelLocation(projectId);
  const { preferences } = useProjectPreferences(projectId);
  const calendar = (preferences.simulation as Record<string, unknown> | undefined)?.calendar;
  const pending = useOpenByParameter(projectId, calendar);
  const [chosen, setChosen] = React.useState<string | null>(null);
  const [wizard, setWizard] = React.useState(false);

  if (!projectId) return <EmptyState title="Project not found" description="A project id is required to edit model files." />;
  if (files.isError) return <FilesLoadError />;
  if (files.isLoading || location.project.isLoading || pending) return <LoadingState message="Loading model configuration…" />;

  const base = `/project/${encodeURIComponent(projectId)}`;
  const list = files.effectiveFiles;
  if (list.length === 0) return <Navigate replace to={`${base}/config`} />;
  const projectName = location.project.data?.name;
  const opts = { primaryRvi: location.primaryRvi, projectName };
  const names = list.map((f) => f.filename);
  const open = chosen !== null && names.includes(chosen) ? chosen : (findModelFile(list, ".rvi", opts) ?? list[0]!).filename;
  const mainRvtFile = findPrimaryRvt(list, projectName, location.primaryRvi);
  const mainRvt = mainRvtFile?.filename;
  // The files the main .rvt's gauges read are forcing, whether or not their text has been read yet.
  const forcingFiles = new Set(mainRvtFile ? gaugeFiles(mainRvtFile, list) : []);
  const drafts = files.unsavedDraftFilenames;

  /** Leaves the open file, after asking when its edits would be lost. */
  const leave = async (go: () => void) => {
    if (files.hasUnsavedChanges(open)) {
      const ok = await confirm({
        title: "Discard unsaved changes?",
        description: "You have unsaved changes that will be lost if you continue.",
        confirmLabel: "Discard changes",
        destructive: true,
      });
      if (!ok) return;
      files.clearDraft(open);
    }
    go();
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-2" data-testid="model-editor-entry">
      <div className="flex flex-wrap items-center gap-x-4 gap-y-1.5">
        <Button variant="ghost" size="sm" onClick={() => void leave(() => void navigate(`${base}/config`))}>
          <ArrowLeft />
          Back to setup
        </Button>
        <SaveLocation modelDir={location.modelDir} compact />
        <PrimaryRviChooser projectId={projectId} rviFiles={location.rviFiles} primaryRvi={location.primaryRvi} compact />
      </div>
      {drafts.length > 0 && (
        <Alert variant="info" className="py-2">
          <AlertDescription className="flex flex-wrap items-center justify-between gap-2 text-xs">
            <span>{`Unsaved editor drafts are saved locally for recovery: ${drafts.join(", ")}.`}</span>
            {drafts.includes(open) && (
              <Button variant="outline" size="xs" onClick={() => files.clearDraft(open)}>
                Discard current draft
              </Button>
            )}
          </AlertDescription>
        </Alert>
      )}
      <div className="flex min-h-0 flex-1 gap-3">
        <aside className="flex w-56 shrink-0 flex-col gap-2 overflow-auto rounded-md border p-2" aria-label="Files" data-testid="entry-files">
          <h2 className="px-1 text-sm font-medium">{`Files · ${list.length}`}</h2>
          <ModelFileActions projectId={projectId} calendar={calendar} onOpen={(n) => setChosen(n)} onWizard={() => setWizard(true)} stacked />
          <ul className="flex flex-col gap-0.5">
            {list.map((f) => {
              const rvt = f.filename.toLowerCase().endsWith(".rvt");
              const role = rvt ? (forcingFiles.has(f.filename) ? "forcing_fragment" : rvtFileRole(f.content)) : null;
              const caption =
                f.filename === mainRvt
                  ? "Main time series manifest"
                  : role === "forcing_fragment"
                    ? "Referenced forcing time series"
                    : role === "observation_fragment"
                      ? "Referenced observation time series"
                      : null;
              return (
                <li key={f.filename}>
                  <button
                    type="button"
                    aria-current={f.filename === open ? "true" : undefined}
                    className={cn(
                      "flex w-full flex-col items-start rounded-md px-2 py-1 text-left outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring",
                      f.filename === open && "bg-accent font-medium",
                    )}
                    onClick={() => f.filename !== open && void leave(() => setChosen(f.filename))}
                  >
                    <span className="flex w-full min-w-0 items-center gap-1.5 font-mono text-xs">
                      <span className="truncate">{f.filename}</span>
                      {files.hasUnsavedChanges(f.filename) && <span className="size-1.5 shrink-0 rounded-full bg-warning" aria-label="Unsaved changes" />}
                    </span>
                    {caption && <span className="text-[11px] font-normal text-muted-foreground">{caption}</span>}
                  </button>
                </li>
              );
            })}
          </ul>
        </aside>
        <div className="min-h-0 min-w-0 flex-1 overflow-hidden rounded-md border">
          <FileEditorPane key={open} projectId={projectId} filename={open} onDeleted={() => setChosen(null)} views={views} />
        </div>
      </div>
      <NewRavenFileWizard projectId={projectId} open={wizard} onClose={() => setWizard(false)} onCreated={(n) => setChosen(n)} />
    </div>
  );
}
