// The Run page of a project: how the last run ended, what blocks the next one,
// the Raven engine, the recent runs and the outputs Raven is asked for.
import { useQuery } from "@tanstack/react-query";
import { Activity, CircleAlert, CircleCheck, ExternalLink, RefreshCw, TriangleAlert } from "lucide-react";
import { Link, useNavigate, useParams } from "react-router";
import { dataQueries, describeApiError, isApiRequestError, projectQueries } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Spinner } from "@/components/ui/spinner";
import { StatusCard, StatusCardAction } from "@/components/ui/status-card";
import { TruncatedText } from "@/components/ui/truncated-text";
import { useModelTexts } from "@/hooks/model-files";
import { useProjectPreferences } from "@/hooks/preferences";
import { useProjectRun } from "@/hooks/run-workflow";
import { LayoutContainer, PageHeader } from "@/components/page";
import { cn } from "@/lib/cn";
import type { DataFormats } from "@/lib/formats";
import { findPrimaryRvt } from "@/lib/model-kinds";
import {
  blockerItems,
  blockerLink,
  countText,
  itemFileText,
  nextRunWarningsText,
  RAVEN_UNAVAILABLE,
  runQaText,
  runRavenLogText,
  type BlockerItem,
} from "./run-blockers";
import { isActiveStatus, ravenLogText, runBadgeTone, runsTotalText, runTimeText } from "@/lib/run-state";
import { RavenPathForm } from "./raven-path-form";
import { ResultsOutputCard } from "./results-output-card";

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

function CompletionBanner({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const h = run.completionHandoff;
  if (!h) return null;
  const health = h.health;
  const ravenLog = health?.raven_log && text(health.raven_log.message);
  const tone = health?.status === "ok" ? "success" : health?.status === "warnings" ? "warning" : "destructive";
  return (
    <StatusCard
      tone="success"
      // Raven's warnings are told once: by its log's badge once the health check has read it, else here.
      title={`Completed — ${h.message}${h.warnings?.length && !ravenLog ? ` (${h.warnings.join("; ")})` : ""}`}
      details={
        h.healthLoading ? (
          <p className="text-xs text-muted-foreground">Checking result health…</p>
        ) : health ? (
          <div className="flex flex-wrap items-center gap-2 text-xs">
            <Badge variant={tone}>{runQaText(health.error_count, health.warning_count)}</Badge>
            {ravenLog && <Badge variant="neutral">{runRavenLogText(ravenLogText(ravenLog))}</Badge>}
            <Button variant="link" size="xs" asChild>
              <Link to={`/project/${projectId}/results`}>Open diagnostics</Link>
            </Button>
            {health.main_issues[0] && <span className="text-muted-foreground">{health.main_issues[0]}</span>}
          </div>
        ) : null
      }
      secondaryAction={
        <StatusCardAction disabled={run.runDisabled || run.runInProgress} onClick={run.runAgain}>
          Run again
        </StatusCardAction>
      }
      primaryAction={
        <Button size="xs" asChild>
          <Link to={`/project/${projectId}/results`}>View results</Link>
        </Button>
      }
    />
  );
}

function FailureBanner() {
  const run = useProjectRun();
  const h = run.failureHandoff;
  if (!h) return null;
  return (
    <StatusCard
      tone={h.status === "failed" ? "destructive" : "warning"}
      title={`${h.status === "failed" ? "Run failed" : "Run cancelled"} — ${h.firstError?.trim() || h.message}`}
      secondaryAction={<StatusCardAction onClick={() => run.setConsoleOpen(true)}>Show console</StatusCardAction>}
      primaryAction={
        <StatusCardAction disabled={run.runDisabled || run.runInProgress} onClick={run.runAgain}>
          Run again
        </StatusCardAction>
      }
    />
  );
}

function PeriodNotice({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const alignment = useQuery({ ...dataQueries.periodAlignment(projectId), staleTime: 30_000, retry: false });
  if (!alignment.data || alignment.data.status === "aligned") return null;
  const ranAnyway = run.completionHandoff !== null || run.latestCompletedSuccessfully;
  return (
    <Link
      to={`/project/${projectId}/config/editor?file=model.rvi`}
      className="flex items-center gap-2 rounded-lg border border-warning/40 px-3 py-2 text-sm hover:bg-accent"
    >
      <TriangleAlert className="size-4 text-warning" />
      <span className="flex-1">{ranAnyway ? "Dates still disagree — Raven ran anyway" : "Period mismatch — review in Model setup"}</span>
      <span className="text-xs font-medium">Open</span>
    </Link>
  );
}

function BlockerRow({ item, projectId, files, initialPath }: { item: BlockerItem; projectId: string; files: string[]; initialPath: string | null }) {
  const Icon = item.severity === "error" ? CircleAlert : TriangleAlert;
  const icon = <Icon className={cn("mt-0.5 size-4 shrink-0", item.severity === "error" ? "text-destructive" : "text-warning")} />;
  if (item.id === RAVEN_UNAVAILABLE) {
    return (
      <li className="flex items-start gap-2 py-2">
        {icon}
        <div className="flex min-w-0 flex-1 flex-col gap-2">
          <span className="text-sm">{item.message}</span>
          <RavenPathForm initialPath={initialPath} compact />
        </div>
      </li>
    );
  }
  const second = [itemFileText(item), item.suggestion].filter(Boolean).join(" · ");
  const link = blockerLink(item, projectId, files);
  return (
    <li className="flex items-start gap-2 py-2" data-testid="blocker-item">
      {icon}
      <div className="min-w-0 flex-1">
        <div className="text-sm break-words">{item.message}</div>
        {second && <div className="text-xs text-muted-foreground break-words">{second}</div>}
      </div>
      <Button variant="outline" size="xs" asChild>
        <Link to={link.to}>{link.label}</Link>
      </Button>
    </li>
  );
}

function PreflightBlockers({ projectId }: { projectId: string }) {
  // The blockers name what the model's own texts say: the page reads them.
  useModelTexts();
  const run = useProjectRun();
  const wf = run.workflow;
  const ravenMessage = run.settings?.raven.message || undefined;
  const pf = run.preflightAnswer;
  const loading = run.preflightLoading && !pf;
  const failed = Boolean(run.preflightError) && !loading;
  const { errors, warnings } = blockerItems({
    preflightErrors: pf?.errors ?? [],
    preflightWarnings: pf?.warnings ?? [],
    workflowErrors: wf.validation.errors,
    workflowWarnings: wf.validation.warnings,
    forcingReasons: wf.hasDataQuality ? null : wf.forcingReadiness.reasons,
    ravenUnavailableMessage: run.ravenAvailable || !run.settings ? null : (ravenMessage ?? "Raven executable is not configured or not reachable."),
  });
  const fileNames = wf.files.map((f) => f.filename);
  if (!loading && !failed && pf?.is_valid && wf.validation.canRun && wf.hasDataQuality && (run.ravenAvailable || !run.settings) && warnings.length === 0) {
    return null;
  }

  const onlyRaven = !loading && !failed && errors.length === 1 && errors[0]!.id === RAVEN_UNAVAILABLE && warnings.length === 0;
  if (onlyRaven) {
    return (
      <div id="run-preflight-blockers" data-testid="run-preflight-blockers">
        <StatusCard
          tone="destructive"
          density="compact"
          title={ravenMessage ?? "Raven executable not found"}
          description="Browse to the executable or paste its path, then save."
          details={<RavenPathForm initialPath={run.ravenPath} compact />}
        />
      </div>
    );
  }

  const hasErrors = errors.length > 0;
  const title = loading ? "Validating model…" : hasErrors || failed ? "Validation issues" : "Validation warnings";
  const description = loading
    ? "Checking Raven inputs against the backend validator."
    : failed
      ? describeApiError(run.preflightError) || "Could not load validation results."
      : hasErrors
        ? `${countText(errors.length, "issue", "issues")} must be fixed before running.`
        : nextRunWarningsText(warnings.length);
  const primaryRvt = findPrimaryRvt(wf.files, wf.project?.name ?? null, wf.project?.primary_rvi ?? null);
  const showMissingClimate = hasErrors && !wf.hasDataQuality && wf.forcingReadiness.reasons.length > 0 && primaryRvt;

  return (
    <div id="run-preflight-blockers" data-testid="run-preflight-blockers" className="flex flex-col gap-1">
      <StatusCard
        tone={hasErrors || failed ? "destructive" : "warning"}
        density="compact"
        title={title}
        description={description}
        details={
          !loading && !failed ? (
            <ul className="divide-y">
              {[...errors, ...warnings].map((item) => (
                <BlockerRow key={item.id} item={item} projectId={projectId} files={fileNames} initialPath={run.ravenPath} />
              ))}
            </ul>
          ) : !run.ravenAvailable && run.settings ? (
            <RavenPathForm initialPath={run.ravenPath} compact />
          ) : null
        }
        secondaryAction={
          hasErrors ? (
            <StatusCardAction asChild>
              <Link to={`/project/${projectId}/config`}>Open Model setup</Link>
            </StatusCardAction>
          ) : undefined
        }
        primaryAction={
          <StatusCardAction disabled={run.preflightLoading} onClick={run.refetchPreflight}>
            <RefreshCw className={cn("size-3.5", run.preflightLoading && "animate-spin")} />
            Recheck
          </StatusCardAction>
        }
      />
      {showMissingClimate && <p className="px-1 text-xs text-muted-foreground">{`Missing climate files referenced by ${primaryRvt.filename}.`}</p>}
    </div>
  );
}

function EngineCard() {
  const run = useProjectRun();
  if (!run.ravenAvailable) return null;
  const version = run.settings?.raven.version || undefined;
  const busy = run.settingsFetching || run.testingEngine;
  return (
    <Card className="flex flex-wrap items-center gap-3 px-4 py-3" data-testid="engine-card">
      <div className="min-w-0 flex-1">
        <h2 className="text-sm font-medium">Engine</h2>
        <div className="flex items-center gap-1.5 text-xs text-muted-foreground">
          <CircleCheck className="size-3.5 text-success" />
          {`Raven ready${version ? ` · ${version}` : ""}`}
        </div>
        {run.ravenPath && <TruncatedText value={run.ravenPath} variant="mono" copyable copyLabel="Copy executable path" className="mt-1 font-mono text-xs" />}
      </div>
      <Button variant="outline" size="sm" disabled={!run.ravenPath || busy} onClick={run.testEngine}>
        {busy ? <Spinner /> : <Activity className="size-4" />}
        Test engine
      </Button>
    </Card>
  );
}

function RecentRuns({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const list = run.executions;
  const formats = (useProjectPreferences(projectId).preferences.data_formats ?? {}) as DataFormats;
  return (
    <Card data-testid="recent-runs">
      <div className="px-4 pt-4 pb-3">
        <h2 className="text-sm font-medium">Recent runs</h2>
        <p className="text-xs text-muted-foreground">{runsTotalText(list.length)}</p>
      </div>
      {list.length === 0 ? (
        <p className="border-t px-4 py-3 text-sm text-muted-foreground">No runs yet. Run the model to start the history.</p>
      ) : (
        <ul className="border-t">
          {list.slice(0, 5).map((r) => {
            const second = text(r.error) ?? text(r.message);
            return (
              <li key={r.execution_id} className="flex items-center gap-3 border-t px-4 py-2 first:border-t-0" data-testid="recent-run">
                <Badge variant={runBadgeTone(r.status)} className="w-20 justify-center">
                  {r.status}
                </Badge>
                <div className="min-w-0 flex-1">
                  <div className="text-sm tabular-nums">{runTimeText(r.completed_at, r.started_at, formats)}</div>
                  {second && <div className={cn("truncate text-xs", r.error ? "text-destructive" : "text-muted-foreground")}>{second}</div>}
                </div>
                {r.status === "completed" ? (
                  <Button variant="ghost" size="xs" asChild>
                    <Link to={`/project/${projectId}/results`}>
                      Results
                      <ExternalLink className="size-3" />
                    </Link>
                  </Button>
                ) : isActiveStatus(r.status) ? (
                  <span className="flex items-center gap-1 text-xs text-info">
                    <Spinner className="size-3" />
                    Active
                  </span>
                ) : null}
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

export default function RunPage() {
  const { projectId = "" } = useParams();
  const navigate = useNavigate();
  const run = useProjectRun();
  const project = useQuery(projectQueries.detail(projectId));

  if (project.isLoading) {
    return (
      <LayoutContainer width="wide">
        <PageHeader />
        <LoadingState message="Loading project…" />
      </LayoutContainer>
    );
  }
  if (project.isError) {
    const missing = isApiRequestError(project.error) && project.error.status === 404;
    return (
      <LayoutContainer width="wide">
        <PageHeader />
        {missing ? (
          <EmptyState
            title="Project not found"
            description="This project may have been removed or the link is invalid."
            action={<Button onClick={() => navigate("/")}>Back to projects</Button>}
          />
        ) : (
          <EmptyState title="Could not load project" description={describeApiError(project.error) || "Check that the API is running and try again."} />
        )}
      </LayoutContainer>
    );
  }

  return (
    <LayoutContainer width="wide">
      <PageHeader />
      <CompletionBanner projectId={projectId} />
      <FailureBanner />
      <PeriodNotice projectId={projectId} />
      <PreflightBlockers projectId={projectId} />
      {Boolean(run.executionsError) && (
        <StatusCard
          tone="destructive"
          density="compact"
          title={`Could not load execution history: ${describeApiError(run.executionsError)}`}
          primaryAction={<StatusCardAction onClick={run.refetchExecutions}>Retry</StatusCardAction>}
        />
      )}
      <EngineCard />
      <RecentRuns projectId={projectId} />
      <ResultsOutputCard projectId={projectId} />
    </LayoutContainer>
  );
}
