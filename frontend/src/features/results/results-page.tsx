// The Results page: one of five views chosen by the address, with the
// banners and empty states they share.
import { AlertTriangle } from "lucide-react";
import * as React from "react";
import type { PerformanceReport } from "@/api";
import { Navigate, useLocation, useParams } from "react-router";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Card } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { ReportsView } from "./reports-view";
import { LayoutContainer } from "@/components/page";
import { ageInWords } from "@/lib/results-activity";
import { isResultsView, resultsViewPath, type ResultsViewId } from "@/lib/project-pages";
import { DiagnosticsView } from "./diagnostics-view";
import { FilesView } from "./files-view";
import { FitView } from "./fit-view";
import { HydrographsView } from "./hydrographs-view";
import { ResultsStateProvider, useResults } from "./results-state";
import { GoToRun, LoadError } from "./shared";

function useLatestRun() {
  const { executionsQ } = useResults();
  const list = executionsQ.data ?? [];
  const latest = list[0];
  const failed = latest && (latest.status === "failed" || latest.status === "cancelled") ? latest : undefined;
  const success = failed ? list.find((r) => r.status === "completed") : undefined;
  return { failed, successTime: success ? (success.completed_at ?? success.started_at ?? undefined) : undefined };
}

function FailedRunBanner() {
  const { projectId, hasResults } = useResults();
  const { failed, successTime } = useLatestRun();
  if (!failed) return null;
  const head = failed.status === "cancelled" ? "The latest run was cancelled" : "The latest run failed";
  const age = successTime ? ageInWords(successTime, new Date()) : undefined;
  const tail = hasResults
    ? age
      ? `, so these results are from the last successful run (${age}).`
      : ", so these results are from an earlier run."
    : ". Open Run for the first Raven ERROR.";
  return (
    <Alert variant="warning" data-testid="failed-run-banner">
      <AlertTriangle />
      <AlertDescription className="flex flex-wrap items-center justify-between gap-2">
        <span>
          {head}
          {tail}
        </span>
        <GoToRun projectId={projectId} />
      </AlertDescription>
    </Alert>
  );
}

function ScoresFromRaven({ report }: { report: PerformanceReport }) {
  const { num } = useResults();
  const file = report.diagnostics_file || "Diagnostics.csv";
  return (
    <Card className="p-4" data-testid="scores-from-raven">
      <h2 className="text-sm font-medium">Scores from Raven</h2>
      <p className="text-sm text-muted-foreground">Hydrograph output is turned off (:SuppressOutput), so there are no charts. These scores come from {file}.</p>
      <ul className="mt-3 divide-y">
        {report.metrics.map((m, i) => (
          <li key={`${m.name}-${i}`} className="flex items-start justify-between gap-4 py-2 text-sm">
            <div>
              <div className="font-medium">{m.name}</div>
              <div className="text-xs text-muted-foreground">{m.description}</div>
            </div>
            <div className="tabular-nums">{m.value === null ? "—" : num(m.value)}</div>
          </li>
        ))}
      </ul>
    </Card>
  );
}

/** The banners and empty states above the Hydrographs and Fit views; true when the view itself should show. */
function NoResults({ view }: { view: ResultsViewId }) {
  const { projectId, hasResults, hydroQ, metricsQ } = useResults();
  const { failed } = useLatestRun();
  if (hasResults || hydroQ.isError || (view !== "hydrographs" && view !== "fit")) return null;
  const report = metricsQ.data;
  if (!failed && report?.source === "raven_diagnostics") return <ScoresFromRaven report={report} />;
  return (
    <Card>
      <EmptyState
        title={failed ? "No successful results yet" : "No results available"}
        description={
          failed
            ? "The last model run did not produce usable results. Review the ERROR on the Run page, then re-run."
            : "Start a model run from the Run page to generate hydrographs and diagnostics."
        }
        action={<GoToRun projectId={projectId} />}
      />
    </Card>
  );
}

function ResultsViews({ view }: { view: ResultsViewId }) {
  const { projectId, hydroQ, metricsQ, hasResults } = useResults();
  const loading = hydroQ.isLoading;
  return (
    <>
      {loading && <LoadingState message="Loading results…" />}
      {/* While the run's series load (the longest read), the Fit view is made out of sight from the scores, which come
          sooner; when the series arrive only what draws them is left to do. */}
      <React.Activity mode={loading ? "hidden" : "visible"}>
        {!loading && (
          <>
            <FailedRunBanner />
            <NoResults view={view} />
            {hydroQ.isError && view === "hydrographs" && <LoadError subject="hydrograph data" error={hydroQ.error} />}
            {metricsQ.isError && (view === "hydrographs" || view === "fit") && <LoadError subject="performance metrics" error={metricsQ.error} />}
            {view === "hydrographs" && hasResults && !hydroQ.isError && <HydrographsView />}
          </>
        )}
        {view === "fit" && (hasResults || loading) && <FitView ahead={loading} />}
        {!loading && (
          <>
            {view === "files" && <FilesView />}
            {view === "diagnostics" && <DiagnosticsView />}
            {view === "reports" && <ReportsView projectId={projectId} />}
          </>
        )}
      </React.Activity>
    </>
  );
}

export default function ResultsPage() {
  const { projectId = "", view: viewParam } = useParams();
  const location = useLocation();
  if (location.hash === "#results-output") return <Navigate to={resultsViewPath(projectId, "files")} replace />;
  const view: ResultsViewId = isResultsView(viewParam) ? viewParam : "hydrographs";
  const width = view === "hydrographs" || view === "reports" ? "xl" : "wide";
  return (
    <ResultsStateProvider projectId={projectId} key={projectId}>
      <LayoutContainer width={width}>
        <div data-testid="results-page" data-view={view} className="flex flex-col gap-3">
          <ResultsViews view={view} />
        </div>
      </LayoutContainer>
    </ResultsStateProvider>
  );
}
