// The Sensitivity page: the project's latest analysis, followed while it runs
// and shown with its results when it has ended.
import { useQuery } from "@tanstack/react-query";
import { Play, Square } from "lucide-react";
import * as React from "react";
import { useParams } from "react-router";
import { sensitivityQueries } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { Spinner } from "@/components/ui/spinner";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { LayoutContainer, PageHeader } from "@/components/page";
import { ageInWords } from "@/lib/results-activity";
import { SENSITIVITY_STOPPING_TEXT, runningStateText, type SensitivityJob } from "@/lib/sensitivity";
import { useSensitivityJob } from "@/hooks/sensitivity-job";
import { SensitivityResults } from "./results-view";

// While nothing runs from this window, the stored result is looked at again
// this often, so that an analysis started before a reload shows when it ends.
const LATEST_POLL_MS = 5000;

function useNow(every: number): Date {
  const [now, setNow] = React.useState(() => new Date());
  React.useEffect(() => {
    const t = window.setInterval(() => setNow(new Date()), every);
    return () => window.clearInterval(t);
  }, [every]);
  return now;
}

export default function SensitivityPage() {
  const { projectId = "" } = useParams();
  if (!projectId) {
    const none = noProjectState("run sensitivity analysis");
    return (
      <LayoutContainer width="wide" size="compact">
        <EmptyState title={none.title} description={none.description} />
      </LayoutContainer>
    );
  }
  return <ProjectSensitivity projectId={projectId} />;
}

function ProjectSensitivity({ projectId }: { projectId: string }) {
  const { job, stop } = useSensitivityJob();
  const launcher = useOptionalRunLauncher();
  useQuery({ ...sensitivityQueries.latest(projectId), refetchInterval: job?.status === "running" ? false : LATEST_POLL_MS });
  const openLauncher = launcher ? () => launcher.openLauncher("sensitivity") : undefined;

  return (
    <LayoutContainer width="wide" size="compact">
      <PageHeader />
      {job ? (
        <JobView job={job} onStop={stop} onNew={openLauncher} />
      ) : (
        <EmptyState
          title="No sensitivity analysis yet"
          description="Start one from the Run menu to rank which parameters move the fit most."
          action={
            openLauncher && (
              <Button size="sm" onClick={openLauncher}>
                <Play />
                Set up sensitivity
              </Button>
            )
          }
        />
      )}
    </LayoutContainer>
  );
}

function JobView({ job, onStop, onNew }: { job: SensitivityJob; onStop: () => void; onNew?: () => void }) {
  const running = job.status === "running";
  const now = useNow(running ? 1000 : 30_000);
  const state = running
    ? runningStateText(job, ageInWords(job.startedAt, now) ?? "just now")
    : `Finished ${ageInWords(job.finishedAt, now) ?? "at an unknown time"}`;
  return (
    <div className="flex flex-col gap-4">
      <section aria-label="Analysis" className="flex flex-col gap-2 rounded-lg border bg-card p-3">
        <div className="flex flex-wrap items-center gap-2">
          <div className="min-w-0 flex-1">
            <h2 className="text-sm font-medium text-foreground-heading">Analysis</h2>
            <p className="text-xs text-muted-foreground">{job.summary}</p>
          </div>
          {running ? (
            <Button size="sm" variant="outline" onClick={onStop} disabled={job.stopping}>
              <Square />
              {job.stopping ? "Stopping…" : "Stop"}
            </Button>
          ) : (
            onNew && (
              <Button size="sm" variant="outline" onClick={onNew}>
                <Play />
                New analysis
              </Button>
            )
          )}
        </div>
        <div className="flex flex-wrap items-center gap-x-4 gap-y-1 border-t border-border/60 pt-2" data-row="State">
          <div className="min-w-48 flex-1">
            <div className="text-sm">State</div>
            <div className="text-xs text-muted-foreground" data-testid="sensitivity-state">
              {state}
            </div>
          </div>
          <div className="flex items-center gap-2 text-sm">
            {running && <Spinner />}
            <span>{running ? (job.stopping ? SENSITIVITY_STOPPING_TEXT : "Running") : job.status === "failed" ? "Failed" : "Completed"}</span>
          </div>
        </div>
      </section>
      {job.status === "failed" && <ErrorAlert title="Analysis failed" description={job.error} />}
      {job.status === "completed" && <SensitivityResults result={job.results} />}
    </div>
  );
}
