// A project's readiness to run, from its model files: under the setup pages
// the drafts count, elsewhere the files as saved. The presence and size of
// each file come from the file list; what the texts say counts once a view
// that reads them has read them (the editor, the diagram, the Run page).
// Until then the forcing check takes what the server read: a main .rvt with
// text, and no forcing or observation file its redirects name that is missing.
// The run workflow checks it once for the whole page (`ProjectRunProvider`);
// a view reads that check (`useSharedProjectWorkflow`) rather than its own.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { useLocation } from "react-router";
import { dataQueries, projectQueries, type ModelFactsAnswer } from "@/api";
import { useModelFacts } from "@/hooks/model-facts";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { findPrimaryRvt } from "@/lib/model-kinds";
import { assessForcingReadiness, validateModelFiles } from "@/lib/model-text";

type ForcingReadiness = ReturnType<typeof assessForcingReadiness>;

/** The forcing check of a main .rvt whose text is not read: its size, and the redirected data files the server found missing. */
export function forcingReadinessOfFacts(rvt: { size?: number } | undefined, facts: Pick<ModelFactsAnswer, "not_read"> | undefined): ForcingReadiness {
  if (!rvt || !((rvt.size ?? 0) > 0)) return assessForcingReadiness(undefined, []);
  const missing = [...new Set((facts?.not_read ?? []).filter((r) => r.reason === "missing" && /\.(rvt|tb0)$/i.test(r.target)).map((r) => r.target))];
  return { ready: missing.length === 0, reasons: missing.map((t) => `Referenced forcing file "${t}" is missing from the model input folder.`) };
}

const NO_DATA_FILES: never[] = [];

export function useProjectWorkflow(projectId: string) {
  const { pathname } = useLocation();
  const store = useModelFilesWorkspace();
  const project = useQuery(projectQueries.detail(projectId));
  const dataFiles = useQuery(dataQueries.files(projectId));
  const underConfig = /\/config(\/|$)/.test(pathname);
  const files = React.useMemo(
    () =>
      underConfig ? store.effectiveFiles : store.effectiveFiles.map((f) => ({ ...f, content: f.deferred ? undefined : store.getSavedContent(f.filename) })),
    [underConfig, store],
  );
  const primaryRvi = project.data?.primary_rvi ?? null;
  const projectName = project.data?.name ?? null;
  const validation = React.useMemo(() => validateModelFiles(files, { primaryRvi, projectName }), [files, primaryRvi, projectName]);
  const rvt = findPrimaryRvt(files, projectName, primaryRvi);
  const rvtUnread = rvt !== undefined && rvt.content === undefined;
  const facts = useModelFacts(projectId, rvtUnread);
  const forcingReadiness = React.useMemo(
    () => (rvtUnread ? forcingReadinessOfFacts(rvt, facts.data) : assessForcingReadiness(rvt?.content, files)),
    [rvt, rvtUnread, facts.data, files],
  );
  const importedFiles = dataFiles.data ?? NO_DATA_FILES;
  const isLoading = project.isLoading || store.isLoading;
  // One answer while nothing in it changes, so a view that reads it draws again only for a change.
  return React.useMemo(
    () => ({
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
      isLoading,
    }),
    [
      project.data,
      project.isError,
      store.isError,
      store.isFetching,
      store.filesUpdatedAt,
      dataFiles.isError,
      files,
      validation,
      importedFiles,
      forcingReadiness,
      isLoading,
    ],
  );
}

export type ProjectWorkflow = ReturnType<typeof useProjectWorkflow>;

/** The page's readiness check, as the run workflow made it. */
export const ProjectWorkflowContext = React.createContext<ProjectWorkflow | null>(null);

/** The project's readiness to run as the page checked it once (see `ProjectRunProvider`). */
export function useSharedProjectWorkflow(): ProjectWorkflow {
  const v = React.useContext(ProjectWorkflowContext);
  if (!v) throw new Error("useSharedProjectWorkflow must be used inside ProjectRunProvider");
  return v;
}
