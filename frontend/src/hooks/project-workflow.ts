// A project's readiness to run, from its model files: under the setup pages
// the drafts count, elsewhere the files as saved.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { useLocation } from "react-router";
import { dataQueries, projectQueries } from "@/api";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { findPrimaryRvt } from "@/lib/model-kinds";
import { assessForcingReadiness, validateModelFiles } from "@/lib/model-text";

export function useProjectWorkflow(projectId: string) {
  const { pathname } = useLocation();
  const store = useModelFilesWorkspace();
  const project = useQuery(projectQueries.detail(projectId));
  const dataFiles = useQuery(dataQueries.files(projectId));
  const underConfig = /\/config(\/|$)/.test(pathname);
  const files = React.useMemo(
    () => (underConfig ? store.effectiveFiles : store.effectiveFiles.map((f) => ({ ...f, content: store.getSavedContent(f.filename) }))),
    [underConfig, store],
  );
  const primaryRvi = project.data?.primary_rvi ?? null;
  const projectName = project.data?.name ?? null;
  const validation = React.useMemo(() => validateModelFiles(files, { primaryRvi, projectName }), [files, primaryRvi, projectName]);
  const forcingReadiness = React.useMemo(
    () => assessForcingReadiness(findPrimaryRvt(files, projectName, primaryRvi)?.content, files),
    [files, projectName, primaryRvi],
  );
  const importedFiles = dataFiles.data ?? [];
  return {
    project: project.data,
    isProjectError: project.isError,
    isFilesError: store.isError,
    isFilesFetching: store.isFetching,
    filesUpdatedAt: store.filesUpdatedAt,
    isDataError: dataFiles.isError,
    files,
    validation,
    importedFiles,
    hasDataQuality: forcingReadiness.ready || importedFiles.length > 0,
    forcingReadiness,
    isLoading: project.isLoading || store.isLoading,
  };
}
