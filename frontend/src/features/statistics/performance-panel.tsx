// The performance panel: fit metrics recomputed from an observed/simulated pair,
// each as the answer names it, in the answer's order.
import * as React from "react";
import { Link } from "react-router";
import { SummaryList, type PairValues } from "@/components/analysis-kit";
import { performanceRows } from "./statistics";
import { useAnalysisRun } from "./use-analysis-run";
import { AnalysisRunPanel, num, LauncherLink } from "./panel-parts";

export function PerformancePanel({ projectId, pair }: { projectId: string; pair: PairValues | undefined }) {
  const run = useAnalysisRun("performanceSummary", "Performance summary failed.");
  const canRun = (pair?.observed.length ?? 0) >= 2;
  const onRun = React.useCallback(() => {
    if (!pair || pair.observed.length < 2) return run.refuse("Select an observed/simulated pair with at least 2 aligned points.");
    run.run({ observed: pair.observed, simulated: pair.simulated });
  }, [pair, run]);
  const metrics = run.result?.metrics;
  const resultsLink = (
    <Link className="text-primary underline-offset-4 hover:underline" to={`/project/${projectId}/results`}>
      Results
    </Link>
  );
  const nse = num(metrics?.NSE);
  return (
    <AnalysisRunPanel
      run={run}
      title="Performance summary"
      canRun={canRun}
      onRun={onRun}
      exportBaseName="performance-summary"
      summary={
        pair ? (
          <>Recomputed from the selected pair. Run-window KGE and NSE from Diagnostics.csv are on {resultsLink}.</>
        ) : (
          "Select an observed/simulated pair from project data."
        )
      }
    >
      {metrics && <SummaryList items={performanceRows(metrics)} />}
      {nse !== undefined && nse < 0.5 && (
        <p className="text-sm text-muted-foreground" data-testid="nse-hint">
          NSE is below 0.5. Review {resultsLink} or{" "}
          <LauncherLink kind="calibration" projectId={projectId}>
            Calibration
          </LauncherLink>
          .
        </p>
      )}
    </AnalysisRunPanel>
  );
}
