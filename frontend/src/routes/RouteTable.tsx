import type { QueryClient } from "@tanstack/react-query";
import * as React from "react";
import { matchRoutes, Navigate, useLocation, useRoutes, type RouteObject } from "react-router";
import { AppErrorBoundary } from "@/components/error-boundary";
import { Skeleton } from "@/components/ui/skeleton";
import { ModelSetupOverview } from "@/features/editor";
// The start page comes with the interface's own code: the window opens on it, and a page loaded on demand would wait
// for the frame's first drawing before its code is even read.
import Dashboard from "@/features/projects/dashboard";
import type { EditorModeViews } from "@/features/editor/model-config";
import { SettingsRoute } from "@/features/settings";
import { projectQueries, resultsQueries } from "@/api";
import { windowTitleForPath } from "@/lib/project-pages";

const NotFound = React.lazy(() => import("./NotFound"));

const ModelEditorEntry = React.lazy(() => import("@/features/editor/model-config").then((m) => ({ default: m.ModelEditorEntry })));
const ModelFileEditor = React.lazy(() => import("@/features/editor/model-config").then((m) => ({ default: m.ModelFileEditor })));
// The editor's Map and Diagram modes show those areas' own views, each loaded when its mode first opens.
const EDITOR_MODE_VIEWS: EditorModeViews = {
  Map: React.lazy(() => import("@/features/map").then((m) => ({ default: m.WatershedMap }))),
  Diagram: React.lazy(() => import("@/features/diagram").then((m) => ({ default: m.ConceptualModelViewer }))),
};
const DataFileView = React.lazy(() => import("@/features/data-import/data-file-view"));
const Run = React.lazy(() => import("@/features/run/run-page"));
const loadResults = () => import("@/features/results/results-page");
const Results = React.lazy(loadResults);
const ModelLayout = React.lazy(() => import("@/features/diagram/model-layout"));
const MapView = React.lazy(() => import("@/features/map/map-page"));
const Statistics = React.lazy(() => import("@/features/statistics/statistics-page"));
const Calibration = React.lazy(() => import("@/features/calibration/calibration-page"));
const Sensitivity = React.lazy(() => import("@/features/sensitivity/sensitivity-page"));
const EnsembleAnalysis = React.lazy(() => import("@/features/scenarios/ensemble-page"));
const Wiki = React.lazy(() => import("@/features/reference/wiki-page"));

const guarded = (element: React.ReactNode) => <AppErrorBoundary>{element}</AppErrorBoundary>;
const toConfig = <Navigate to="../config" replace />;

export const ROUTES: RouteObject[] = [
  { path: "/", element: guarded(<Dashboard />) },
  { path: "/settings", element: <SettingsRoute /> },
  {
    path: "/project/:projectId",
    children: [
      { index: true, element: <Navigate to="config" replace /> },
      { path: "config", element: guarded(<ModelSetupOverview />) },
      { path: "config/editor", element: guarded(<ModelEditorEntry views={EDITOR_MODE_VIEWS} />) },
      { path: "file/:filename", element: guarded(<ModelFileEditor views={EDITOR_MODE_VIEWS} />) },
      { path: "data/:name", element: guarded(<DataFileView />) },
      { path: "data", element: toConfig },
      { path: "data-quality", element: toConfig },
      { path: "run", element: guarded(<Run />) },
      { path: "results", element: guarded(<Results />) },
      { path: "results/:view", element: guarded(<Results />) },
      { path: "layout", element: guarded(<ModelLayout />) },
      { path: "map", element: guarded(<MapView />) },
      { path: "statistics", element: guarded(<Statistics />) },
      { path: "calibration", element: guarded(<Calibration />) },
      { path: "sensitivity", element: guarded(<Sensitivity />) },
      { path: "spatial", element: toConfig },
      { path: "utilities", element: toConfig },
      { path: "hydat-station-map", element: toConfig },
      { path: "msc-climate-station-map", element: toConfig },
      { path: "ensemble", element: guarded(<EnsembleAnalysis />) },
      { path: "wiki", element: guarded(<Wiki />) },
      { path: "*", element: guarded(<NotFound />) },
    ],
  },
  { path: "*", element: guarded(<NotFound />) },
];

/**
 * Starts what the first page needs as the interface loads, before anything
 * is drawn: on the projects page the saved projects are asked for at once,
 * side by side with the frame's own requests; on a project's
 * Results page the run's reads that every view waits for (the hydrographs,
 * the longest of them, first) and then its code.
 */
export function preloadFirstPage(pathname: string, queries: QueryClient) {
  if (pathname === "/") {
    void queries.prefetchQuery(projectQueries.list());
    return;
  }
  const last = matchRoutes(ROUTES, pathname)?.at(-1);
  const projectId = last?.params.projectId;
  if (!projectId || (last.route.path !== "results" && last.route.path !== "results/:view")) return;
  void queries.prefetchQuery(resultsQueries.hydrographs(projectId));
  void queries.prefetchQuery(resultsQueries.evaluationPeriods(projectId));
  void queries.prefetchQuery(resultsQueries.metrics(projectId));
  void queries.prefetchQuery(resultsQueries.runHistory(projectId, 10));
  // The page's code is asked for in the next task: its many preload links are a task's work of their own.
  setTimeout(() => void loadResults(), 0);
}

function PageLoading() {
  return (
    <div role="status" aria-busy="true" aria-live="polite" className="flex min-h-48 flex-col gap-3 p-3" data-testid="page-loading">
      <span className="sr-only">Loading page…</span>
      <Skeleton className="h-7 w-40 max-w-[40%]" />
      <Skeleton className="h-4 w-full max-w-[36rem]" />
      <Skeleton className="h-4 w-2/3 max-w-[28rem]" />
      <div className="flex flex-1 gap-3">
        <Skeleton className="min-h-18 flex-1" />
        <Skeleton className="min-h-18 flex-1 opacity-70" />
      </div>
    </div>
  );
}

export function AppRoutes() {
  const element = useRoutes(ROUTES);
  return <React.Suspense fallback={<PageLoading />}>{element}</React.Suspense>;
}

export function DocumentTitle() {
  const { pathname } = useLocation();
  React.useEffect(() => {
    document.title = windowTitleForPath(pathname);
  }, [pathname]);
  return null;
}
