// The right column of a project: what runs now (or the latest run's outcome),
// then the navigation to the results views, the analysis results and the
// Raven reference.
import { useQuery } from "@tanstack/react-query";
import {
  BookOpen,
  ChartLine,
  FileChartColumn,
  FolderOutput,
  History,
  Layers,
  LoaderCircle,
  SlidersHorizontal,
  Stethoscope,
  Target,
  type LucideIcon,
} from "lucide-react";
import * as React from "react";
import { Link, useLocation } from "react-router";
import { calibrationQueries, resultsQueries, scenarioQueries, scoredPairs } from "@/api";
import { ColumnHeader } from "@/components/column-header";
import { Progress } from "@/components/ui/progress";
import { useOptionalSensitivityJob } from "@/hooks/sensitivity-job";
import { cn } from "@/lib/cn";
import {
  ACTIVE_BATCH,
  ACTIVE_SESSION,
  ageInWords,
  algorithmLabel,
  batchCard,
  finishedJobs,
  joinParts,
  kgeChange,
  latestRunView,
  readableStatus,
  runCountText,
  sessionCard,
  type ActivityCard,
} from "@/lib/results-activity";
import { subbasinText } from "@/lib/gauge-text";
import { workspaceLocation } from "@/lib/project-pages";
import { useProjectRun } from "@/hooks/run-workflow";

function useNow(): Date {
  const [now, setNow] = React.useState(() => new Date());
  React.useEffect(() => {
    const t = window.setInterval(() => setNow(new Date()), 30_000);
    return () => window.clearInterval(t);
  }, []);
  return now;
}

function NavRow({
  to,
  icon: Icon,
  title,
  subtitle,
  active,
  spinning,
}: {
  to: string;
  icon: LucideIcon;
  title: string;
  subtitle?: string;
  active: boolean;
  spinning?: boolean;
}) {
  return (
    <Link
      to={to}
      aria-current={active ? "page" : undefined}
      className={cn(
        "flex min-h-8 items-center gap-2.5 rounded-md px-2 py-1 outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring",
        active && "bg-sidebar-accent text-sidebar-accent-foreground",
      )}
    >
      <Icon className={cn("size-4 shrink-0", active ? "text-current" : "text-muted-foreground")} />
      <span className="min-w-0 flex-1">
        <span className="block truncate text-sm">{title}</span>
        {subtitle && <span className={cn("block truncate text-xs text-muted-foreground", active && "opacity-70")}>{subtitle}</span>}
      </span>
      {spinning && <LoaderCircle className="size-3.5 shrink-0 animate-spin text-muted-foreground" aria-label="Running" />}
    </Link>
  );
}

function Section({ title, children }: { title: string; children?: React.ReactNode }) {
  return (
    <section aria-label={title} className="flex flex-col gap-px">
      <h2 className="flex h-7 items-center px-2 text-xs font-medium text-muted-foreground">{title}</h2>
      {children}
    </section>
  );
}

function Card({ to, children }: { to: string; children?: React.ReactNode }) {
  return (
    <Link to={to} className="block rounded-lg border bg-card px-3 py-2.5 shadow-xs hover:border-border-strong" data-testid="activity-card">
      {children}
    </Link>
  );
}

function ActivityCardView({ base, card }: { base: string; card: ActivityCard }) {
  return (
    <Card to={base + card.to}>
      <div className="flex items-center gap-2 text-sm font-medium">
        <LoaderCircle className="size-3.5 shrink-0 animate-spin text-primary" />
        <span className="min-w-0 flex-1 truncate">{card.title}</span>
        {card.progress !== undefined && <span className="text-xs text-muted-foreground tabular-nums">{Math.round(card.progress)}%</span>}
      </div>
      {card.progress !== undefined && <Progress value={card.progress} className="mt-2 h-1" />}
      {card.detail && <p className="mt-1.5 truncate text-xs text-muted-foreground">{card.detail}</p>}
    </Card>
  );
}

function LatestRunCard({ base, projectId, now }: { base: string; projectId: string; now: Date }) {
  const { executions } = useProjectRun();
  const view = latestRunView(executions, now);
  const scoredRun = Boolean(view?.scored);
  const history = useQuery({ ...resultsQueries.runHistory(projectId, 2), staleTime: 30_000, enabled: scoredRun });
  // A run is scored on its default pair, which the whole-run scores name.
  const report = useQuery({ ...resultsQueries.metrics(projectId), staleTime: 30_000, enabled: scoredRun });
  if (!view) {
    return <div className="rounded-lg border border-dashed px-3 py-2.5 text-xs text-muted-foreground">Run the model to see its fit here.</div>;
  }
  const latest = view.run;
  const failed = view.failure !== undefined;
  const first = history.data?.runs[0];
  const kge = typeof first?.kge === "number" ? first.kge.toFixed(2) : "—";
  const change = kgeChange(first?.delta_kge);
  const pairs = scoredPairs(report.data);
  const defaultId = report.data?.default_pair_id;
  const scored = pairs.find((p) => p.pair_id === defaultId) ?? pairs[0];
  return (
    <Card to={base + (view.scored ? "/results" : "/run")}>
      <div className="flex items-center gap-2 text-sm font-medium">
        <span className="min-w-0 flex-1 truncate" data-testid="latest-run-title">
          {view.title}
        </span>
        <span className="shrink-0 text-xs font-normal text-muted-foreground">{ageInWords(latest.completed_at ?? latest.started_at, now)}</span>
      </div>
      {failed && <p className="mt-1 line-clamp-2 text-xs text-destructive">{view.failure}</p>}
      {view.scored && (
        <div className="mt-1 flex items-baseline gap-2">
          <span className="text-xs text-muted-foreground">KGE</span>
          <span className="text-lg font-semibold tabular-nums">{kge}</span>
          {scored && (
            <span className="min-w-0 truncate text-xs text-muted-foreground" data-testid="latest-run-gauge">
              {subbasinText(scored)}
            </span>
          )}
          {change && (
            <span className={cn("text-xs tabular-nums", change.arrow === "▲" ? "text-success" : "text-destructive")}>
              {change.arrow} {change.text}
            </span>
          )}
        </div>
      )}
      {view.note && <p className="mt-1 truncate text-xs text-muted-foreground">{view.note}</p>}
    </Card>
  );
}

/** `windowControls`: the desktop window's buttons, which the workspace's layout hands in. */
export function ResultsPanel({ projectId, windowControls }: { projectId: string; windowControls: React.ReactNode }) {
  const base = `/project/${projectId}`;
  const { pathname } = useLocation();
  const key = workspaceLocation(pathname, projectId).key;
  const now = useNow();
  const run = useProjectRun();
  const sensitivity = useOptionalSensitivityJob()?.job;

  const sessionsQ = useQuery({
    ...calibrationQueries.sessions(projectId),
    staleTime: 10_000,
    refetchInterval: (q) => ((q.state.data ?? []).some((s) => ACTIVE_SESSION.includes(s.status ?? "")) ? 4000 : 15_000),
    retry: false,
  });
  const batchesQ = useQuery({
    ...scenarioQueries.batches(projectId),
    staleTime: 10_000,
    refetchInterval: (q) => ((q.state.data ?? []).some((b) => ACTIVE_BATCH.includes(b.status ?? "")) ? 5000 : 15_000),
    retry: false,
  });
  const sessions = sessionsQ.isSuccess ? sessionsQ.data : [];
  const batches = batchesQ.isSuccess ? batchesQ.data : [];

  const cards: ActivityCard[] = [];
  if (run.runInProgress) cards.push({ key: "run", title: "Running model", progress: (run.currentExecution?.progress ?? 0) * 100, to: "/run" });
  for (const s of sessions) if (ACTIVE_SESSION.includes(s.status ?? "")) cards.push(sessionCard(s));
  for (const b of batches) if (ACTIVE_BATCH.includes(b.status ?? "")) cards.push(batchCard(b));
  if (sensitivity?.status === "running") {
    cards.push({
      key: "sensitivity",
      title: "Sensitivity analysis",
      detail: `${sensitivity.summary} · about ${sensitivity.estimatedRuns} runs`,
      to: "/sensitivity",
    });
  }

  const session = sessions[0];
  const batch = batches[0];
  const runCount = runCountText(run.executions.map((e) => e.status));

  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="results-panel">
      <ColumnHeader className="pr-1 pl-4">
        <h2 className="min-w-0 flex-1 truncate text-sm font-medium text-muted-foreground">Results</h2>
        <div className="app-no-drag">{windowControls}</div>
      </ColumnHeader>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto px-2 pb-3">
        <div className="flex flex-col gap-2 p-1" data-testid="activity">
          {cards.length > 0 ? (
            cards.map((c) => <ActivityCardView key={c.key} base={base} card={c} />)
          ) : (
            <LatestRunCard base={base} projectId={projectId} now={now} />
          )}
        </div>
        <Section title="Model">
          <NavRow
            to={`${base}/results`}
            icon={ChartLine}
            title="Hydrographs"
            subtitle="Plots of observed and simulated"
            active={key === "results:hydrographs"}
          />
          <NavRow to={`${base}/results/fit`} icon={Target} title="Fit" subtitle="Scores by subbasin, and history" active={key === "results:fit"} />
          <NavRow to={`${base}/run`} icon={History} title="Runs" subtitle={runCount} active={key === "run"} spinning={run.runInProgress} />
          <NavRow
            to={`${base}/results/files`}
            icon={FolderOutput}
            title="Output files"
            subtitle="CSV, RVC and logs from the run"
            active={key === "results:files"}
          />
          <NavRow
            to={`${base}/results/diagnostics`}
            icon={Stethoscope}
            title="Diagnostics"
            subtitle="Checks on the run's output"
            active={key === "results:diagnostics"}
          />
          <NavRow to={`${base}/results/reports`} icon={FileChartColumn} title="Reports" subtitle="Generate and export" active={key === "results:reports"} />
        </Section>
        {(session || batch) && (
          <Section title="Analysis results">
            {session && (
              <NavRow
                to={`${base}/calibration`}
                icon={SlidersHorizontal}
                title={joinParts(["Calibration", algorithmLabel(session.algorithm)])}
                subtitle={
                  session.status === "running"
                    ? "Running…"
                    : joinParts([
                        typeof session.best_objective === "number"
                          ? `Best ${session.objective_function || "objective"} ${session.best_objective.toFixed(2)}`
                          : readableStatus(session.status),
                        ageInWords(session.updated_at, now),
                      ])
                }
                active={key === "calibration"}
                spinning={session.status === "running"}
              />
            )}
            {batch && (
              <NavRow
                to={`${base}/ensemble?view=batches`}
                icon={Layers}
                title={`Scenarios · ${batch.name ?? ""}`}
                subtitle={`${finishedJobs(batch)} of ${batch.total_jobs ?? 0} done · ${readableStatus(batch.status)}`}
                active={key === "ensemble"}
                spinning={batch.status === "running"}
              />
            )}
          </Section>
        )}
        <Section title="Reference">
          <NavRow to={`${base}/wiki`} icon={BookOpen} title="Raven reference" subtitle="Processes, options, concepts" active={key === "wiki"} />
        </Section>
      </div>
    </div>
  );
}
