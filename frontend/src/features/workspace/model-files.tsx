// The project's model files as every part of the workspace sees them: the saved
// list with each file's unsaved draft laid over it. Drafts live in local storage,
// so they outlast leaving the project and restarting the application; only a
// save, a revert, a delete of the file or a discard removes one.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { modelQueries, modelsApi, type ModelFileEntry } from "@/api";
import { effectiveContent, isUnsaved, readDrafts, savedContent, withoutKey, writeDrafts, type DraftMap } from "@/lib/model-drafts";

export interface ModelFilesWorkspace {
  projectId: string;
  effectiveFiles: ModelFileEntry[];
  drafts: DraftMap;
  isLoading: boolean;
  isFetching: boolean;
  isError: boolean;
  error: unknown;
  filesUpdatedAt: number;
  hasUnsavedChanges: (filename: string) => boolean;
  getLoadError: (filename: string) => string | undefined;
  getSavedContent: (filename: string) => string;
  getEffectiveContent: (filename: string) => string;
  unsavedDraftFilenames: string[];
  hasAnyUnsavedChanges: boolean;
  updateDraft: (filename: string, text: string) => void;
  revertDraft: (filename: string) => void;
  clearDraft: (filename: string) => void;
  refreshFiles: () => Promise<void>;
  commitFile: (filename: string, text: string) => Promise<void>;
}

const ModelFilesContext = React.createContext<ModelFilesWorkspace | null>(null);

export function ModelFilesWorkspaceProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const outer = React.useContext(ModelFilesContext);
  if (outer && outer.projectId === projectId) return <>{children}</>;
  return <DraftStore projectId={projectId}>{children}</DraftStore>;
}

function DraftStore({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const queryClient = useQueryClient();
  const files = useQuery(modelQueries.files(projectId));
  const [store, setStore] = React.useState(() => ({ projectId, drafts: readDrafts(projectId) }));
  // Another project's drafts are read afresh the moment the id changes.
  const drafts = store.projectId === projectId ? store.drafts : readDrafts(projectId);
  if (store.projectId !== projectId) setStore({ projectId, drafts });

  const change = React.useCallback(
    (fn: (d: DraftMap) => DraftMap) =>
      setStore((s) => {
        const next = fn(s.drafts);
        if (next !== s.drafts) writeDrafts(s.projectId, next);
        return next === s.drafts ? s : { ...s, drafts: next };
      }),
    [],
  );

  const list = React.useMemo(() => (Array.isArray(files.data) ? files.data : []), [files.data]);
  const unsavedDraftFilenames = React.useMemo(() => Object.keys(drafts).filter((n) => isUnsaved(list, drafts, n)), [drafts, list]);
  const hasAny = unsavedDraftFilenames.length > 0;

  React.useEffect(() => {
    if (!hasAny) return;
    const onLeave = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      e.returnValue = "";
    };
    window.addEventListener("beforeunload", onLeave);
    return () => window.removeEventListener("beforeunload", onLeave);
  }, [hasAny]);

  const refreshFiles = React.useCallback(() => queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey }), [queryClient, projectId]);

  const commitFile = React.useCallback(
    async (name: string, text: string) => {
      const current = queryClient.getQueryData(modelQueries.files(projectId).queryKey);
      if (current?.find((f) => f.filename === name)?.loadError) {
        throw new Error("Cannot save: file content failed to load. Reload the file first.");
      }
      await modelsApi.saveFile(projectId, name, text);
      // The saved text stands in the list until it loads again, so the file never shows its old text in between.
      queryClient.setQueryData(modelQueries.files(projectId).queryKey, (old) => old?.map((f) => (f.filename === name ? { ...f, content: text } : f)));
      change((d) => withoutKey(d, name));
      await queryClient.invalidateQueries({ queryKey: modelQueries.files(projectId).queryKey });
      await queryClient.invalidateQueries({ queryKey: modelQueries.file(projectId, name).queryKey });
    },
    [queryClient, projectId, change],
  );

  const value = React.useMemo<ModelFilesWorkspace>(() => {
    const revert = (name: string) => change((d) => withoutKey(d, name));
    return {
      projectId,
      effectiveFiles: list.map((f) => (Object.prototype.hasOwnProperty.call(drafts, f.filename) ? { ...f, content: drafts[f.filename] } : f)),
      drafts,
      isLoading: files.isLoading,
      isFetching: files.isFetching,
      isError: files.isError,
      error: files.error,
      filesUpdatedAt: files.dataUpdatedAt,
      hasUnsavedChanges: (name) => isUnsaved(list, drafts, name),
      getLoadError: (name) => list.find((f) => f.filename === name)?.loadError,
      getSavedContent: (name) => savedContent(list, name),
      getEffectiveContent: (name) => effectiveContent(list, drafts, name),
      unsavedDraftFilenames,
      hasAnyUnsavedChanges: hasAny,
      updateDraft: (name, text) => change((d) => (d[name] === text ? d : { ...d, [name]: text })),
      revertDraft: revert,
      clearDraft: revert,
      refreshFiles,
      commitFile,
    };
  }, [projectId, list, drafts, files.isLoading, files.isFetching, files.isError, files.error, files.dataUpdatedAt, unsavedDraftFilenames, hasAny, change, refreshFiles, commitFile]);
  return <ModelFilesContext.Provider value={value}>{children}</ModelFilesContext.Provider>;
}

export function useModelFilesWorkspace(): ModelFilesWorkspace {
  const v = React.useContext(ModelFilesContext);
  if (!v) throw new Error("useModelFilesWorkspace must be used within ModelFilesWorkspaceProvider");
  return v;
}
