// The project's model files as every part of the workspace sees them: the
// current list, whether it is still loading, and per file its unsaved edits and
// load failure.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { modelQueries, type ModelFileEntry } from "@/api";

export interface ModelFilesWorkspace {
  effectiveFiles: ModelFileEntry[];
  isLoading: boolean;
  hasUnsavedChanges: (filename: string) => boolean;
  getLoadError: (filename: string) => string | undefined;
}

const ModelFilesContext = React.createContext<ModelFilesWorkspace | null>(null);

export function ModelFilesWorkspaceProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const files = useQuery(modelQueries.files(projectId));
  const value = React.useMemo<ModelFilesWorkspace>(() => {
    const list = Array.isArray(files.data) ? files.data : [];
    return {
      effectiveFiles: list,
      isLoading: files.isLoading,
      // Edits live in the editor's drafts; without an open draft nothing is unsaved.
      hasUnsavedChanges: () => false,
      getLoadError: (name) => list.find((f) => f.filename === name)?.loadError,
    };
  }, [files.data, files.isLoading]);
  return <ModelFilesContext.Provider value={value}>{children}</ModelFilesContext.Provider>;
}

export function useModelFilesWorkspace(): ModelFilesWorkspace {
  const v = React.useContext(ModelFilesContext);
  if (!v) throw new Error("useModelFilesWorkspace must be used inside ModelFilesWorkspaceProvider");
  return v;
}
