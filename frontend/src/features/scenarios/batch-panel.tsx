// Batches: the set-up part (pick scenarios, name the batch, start it) that the
// run launcher shows, and the list part (progress, jobs, cancel) of the
// scenarios page's Batches tab.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, Check, CircleX, Clock, LoaderCircle, Plus } from "lucide-react";
import * as React from "react";
import { describeApiError, scenarioQueries, scenariosApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import { SettingRow, SettingsSection } from "@/components/settings-layout";
import { LauncherFooter } from "@/hooks/run-launcher";
import { cn } from "@/lib/cn";
import { nameBeforeDot, type ScenarioView } from "./scenario-labels";
import {
  batchCounts,
  batchLine,
  batchStatusLabel,
  completeJobIds,
  formatDuration,
  newlyFinished,
  offersCompare,
  outputTail,
  type BatchJobView,
} from "./scenario-results";
import { ScenarioDialog, type CreateAnswer } from "./scenario-dialog";
import { formatDisplayDateTime } from "@/lib/formats";
import { useDataFormats } from "@/hooks/preferences";

const POLL_MS = 5000;

const typeWords = (t: string | undefined) => {
  const s = (t ?? "").replace(/_/g, " ");
  return s ? s[0].toUpperCase() + s.slice(1) : s;
};

interface Preselect {
  ids: string[];
  name?: string;
}

/** Picking scenarios and starting a batch of them. */
function BatchSetup({
  projectId,
  scenariosAction,
  reloadToken = 0,
  preselect,
  onBatchStarted,
}: {
  projectId: string;
  scenariosAction?: React.ReactNode;
  reloadToken?: number;
  preselect?: Preselect | null;
  onBatchStarted?: (batchId: string) => void;
}) {
  const notify = useNotify();
  const formats = useDataFormats(projectId);
  const queryClient = useQueryClient();
  const [scenarios, setScenarios] = React.useState<ScenarioView[]>([]);
  const [selected, setSelected] = React.useState<string[]>([]);
  const [name, setName] = React.useState("");
  const [description, setDescription] = React.useState("");
  const [concurrent, setConcurrent] = React.useState("2");
  const [starting, setStarting] = React.useState(false);

  React.useEffect(() => {
    let live = true;
    scenariosApi.list(projectId).then(
      (list) => live && setScenarios(Array.isArray(list) ? list : []),
      (e) => live && notify.error("Could not load scenarios", describeApiError(e)),
    );
    return () => {
      live = false;
    };
  }, [projectId, reloadToken, notify]);

  React.useEffect(() => {
    if (preselect && preselect.ids.length > 0) {
      setSelected(preselect.ids);
      if (preselect.name) setName(preselect.name);
    }
  }, [preselect]);

  const all = scenarios.length > 0 && scenarios.every((s) => selected.includes(s.id));
  const some = selected.length > 0 && !all;
  const toggle = (id: string) => setSelected((sel) => (sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]));

  const start = async () => {
    if (selected.length === 0) {
      notify.warning("No scenarios selected", "Pick at least one scenario to run.");
      return;
    }
    setStarting(true);
    try {
      const batch = await scenariosApi.batch.create({
        name: name.trim() || `Batch ${formatDisplayDateTime(new Date(), formats)}`,
        description,
        scenario_ids: selected,
        max_concurrent: Number(concurrent),
      });
      queryClient.setQueryData(scenarioQueries.batches(projectId).queryKey, (old: unknown) => [batch, ...(Array.isArray(old) ? old : [])]);
      setSelected([]);
      setName("");
      setDescription("");
      notify.success("Batch started", "Follow its progress in Scenarios.");
      onBatchStarted?.(batch.batch_id);
    } catch (e) {
      notify.error("Batch failed", describeApiError(e));
    } finally {
      setStarting(false);
    }
  };

  const n = selected.length;
  const c = Number(concurrent);
  const hint = n === 0 ? "Pick at least one scenario to run." : `${n} scenario${n > 1 ? "s" : ""}${c > 1 ? `, ${c} at a time` : ""}.`;

  return (
    <div className="flex flex-col gap-5">
      <SettingsSection
        title="Scenarios to run"
        description={
          scenarios.length === 0 ? "Variations of the model, such as warmer forcing or changed parameters." : `${n} of ${scenarios.length} selected.`
        }
        actions={scenariosAction}
      >
        {scenarios.length === 0 ? (
          <EmptyState title="No scenarios yet" description="Create a scenario, then pick it here to run." />
        ) : (
          <>
            {scenarios.length > 1 && (
              <label className="flex items-center gap-2 px-3 py-2 text-sm font-medium">
                <Checkbox checked={all ? true : some ? "indeterminate" : false} onCheckedChange={() => setSelected(all ? [] : scenarios.map((s) => s.id))} />
                Select all
              </label>
            )}
            {scenarios.map((s) => (
              <label key={s.id} className="flex items-center gap-2 px-3 py-2 text-sm">
                <Checkbox checked={selected.includes(s.id)} onCheckedChange={() => toggle(s.id)} aria-label={`Select ${s.name}`} />
                <span className="min-w-0 flex-1 truncate">{s.name}</span>
                <span className="text-xs text-muted-foreground">{typeWords(s.scenario_type)}</span>
              </label>
            ))}
          </>
        )}
      </SettingsSection>
      <SettingsSection title="Batch" description="How the selected scenarios run.">
        <SettingRow label="Name" description="Optional. Defaults to the date and time." htmlFor="batch-name">
          <Input id="batch-name" className="w-64" placeholder="e.g. Climate scenarios" value={name} onChange={(e) => setName(e.target.value)} />
        </SettingRow>
        <SettingRow label="Description" description="Optional." htmlFor="batch-description">
          <Input id="batch-description" className="w-64" placeholder="Brief description" value={description} onChange={(e) => setDescription(e.target.value)} />
        </SettingRow>
        <SettingRow label="Concurrent runs" description="More runs at once finish sooner but use more CPU.">
          <SimpleSelect
            aria-label="Concurrent runs"
            className="w-44"
            value={concurrent}
            onValueChange={setConcurrent}
            options={[
              { value: "1", label: "1 (one at a time)" },
              { value: "2", label: "2" },
              { value: "3", label: "3" },
              { value: "4", label: "4" },
            ]}
          />
        </SettingRow>
      </SettingsSection>
      <LauncherFooter hint={hint}>
        <Button size="sm" onClick={() => void start()} disabled={starting || n === 0}>
          {starting ? "Starting…" : "Start batch"}
        </Button>
      </LauncherFooter>
    </div>
  );
}

const STATUS_TONE: Record<string, string> = {
  pending: "text-muted-foreground",
  running: "text-primary",
  complete: "text-success",
  complete_with_errors: "text-warning",
  cancelled: "text-warning",
  failed: "text-destructive",
};

function JobMark({ status }: { status: string }) {
  if (status === "pending") return <Clock className="size-3.5 text-muted-foreground" aria-label="Pending" />;
  if (status === "running") return <LoaderCircle className="size-3.5 animate-spin text-primary" aria-label="Running" />;
  if (status === "complete") return <Check className="size-3.5 text-success" aria-label="Complete" />;
  if (status === "failed") return <CircleX className="size-3.5 text-destructive" aria-label="Failed" />;
  return <AlertTriangle className="size-3.5 text-warning" aria-label={batchStatusLabel(status)} />;
}

function JobLine({ job }: { job: BatchJobView }) {
  const d = formatDuration(job.duration_seconds);
  return (
    <li className="flex flex-wrap items-center gap-2 text-xs" data-testid="batch-job">
      <JobMark status={job.status} />
      <span className="font-mono">{job.job_id.slice(-6)}</span>
      <span className="text-muted-foreground">scenario {job.scenario_id.slice(-6)}</span>
      {d && <span className="tabular-nums">{d}</span>}
      {job.error_message && (
        <Tooltip content={job.error_message}>
          <span className="text-destructive">Error</span>
        </Tooltip>
      )}
      {job.output_path && (
        <Tooltip content={job.output_path}>
          <span className="truncate font-mono text-muted-foreground">{outputTail(job.output_path)}</span>
        </Tooltip>
      )}
    </li>
  );
}

/** The project's batches with progress; reports batches that finish while it is shown. */
export function BatchHistory({
  projectId,
  onBatchComplete,
  onViewResults,
}: {
  projectId: string;
  onBatchComplete?: (batchId: string, scenarioIds: string[]) => void;
  onViewResults?: (scenarioIds: string[]) => void;
}) {
  const notify = useNotify();
  const [auto, setAuto] = React.useState(true);
  const [open, setOpen] = React.useState<string | null>(null);
  const reported = React.useRef<Set<string>>(new Set());
  const loaded = React.useRef(false);
  const query = useQuery({ ...scenarioQueries.batches(projectId), refetchInterval: auto ? POLL_MS : false, retry: false });
  const batches = React.useMemo(() => (Array.isArray(query.data) ? query.data : []), [query.data]);

  const completeRef = React.useRef(onBatchComplete);
  completeRef.current = onBatchComplete;
  React.useEffect(() => {
    if (!query.isSuccess) return;
    const finished = newlyFinished(batches, reported.current, !loaded.current);
    loaded.current = true;
    for (const b of finished) completeRef.current?.(b.batch_id, completeJobIds(b));
  }, [batches, query.isSuccess, query.dataUpdatedAt]);

  const lastError = React.useRef<number>(0);
  React.useEffect(() => {
    if (query.isError && query.errorUpdatedAt !== lastError.current) {
      lastError.current = query.errorUpdatedAt;
      notify.error("Could not load batches", describeApiError(query.error));
    }
  }, [query.isError, query.errorUpdatedAt, query.error, notify]);

  const cancel = async (id: string) => {
    try {
      await scenariosApi.batch.cancel(id);
      notify.success("Batch cancelled", "Remaining jobs were stopped");
      void query.refetch();
    } catch (e) {
      notify.error("Could not cancel batch", describeApiError(e));
    }
  };

  return (
    <SettingsSection
      title="Batches"
      description={batches.length > 0 ? `${batches.length} batch${batches.length === 1 ? "" : "es"}.` : undefined}
      actions={
        <label className="flex items-center gap-2 text-xs">
          Auto-refresh
          <Switch
            size="sm"
            checked={auto}
            onCheckedChange={(v) => {
              setAuto(v);
              void query.refetch();
            }}
          />
        </label>
      }
    >
      {batches.length === 0 ? (
        <EmptyState title="No batch runs yet" description="Start one from the Run menu under Scenarios." />
      ) : (
        batches.map((b) => {
          const counts = batchCounts(b);
          const progress = Math.max(0, Math.min(100, b.progress ?? 0));
          const total = b.total_jobs;
          return (
            <div key={b.batch_id} className="flex flex-col gap-1.5 px-3 py-2.5" data-testid="batch-row">
              <div className="flex items-center gap-2">
                <div className="min-w-0 flex-1">
                  <div className="truncate text-sm font-medium">{b.name}</div>
                  <div className="text-xs text-muted-foreground">{batchLine(b)}</div>
                </div>
                <span className={cn("text-xs font-medium", STATUS_TONE[b.status] ?? "text-muted-foreground")}>{batchStatusLabel(b.status)}</span>
              </div>
              <div className="h-1.5 overflow-hidden rounded-full bg-muted" role="progressbar" aria-valuenow={progress} aria-valuemin={0} aria-valuemax={100}>
                <div className={cn("h-full", counts.failed > 0 ? "bg-warning" : "bg-primary")} style={{ width: `${progress}%` }} />
              </div>
              <div className="flex flex-wrap items-center gap-1">
                <Button size="xs" variant="ghost" aria-expanded={open === b.batch_id} onClick={() => setOpen(open === b.batch_id ? null : b.batch_id)}>
                  {`${total} job${total === 1 ? "" : "s"}`}
                </Button>
                {b.status === "running" && (
                  <Button size="xs" variant="outline" onClick={() => void cancel(b.batch_id)}>
                    Cancel batch
                  </Button>
                )}
                {offersCompare(b) && onViewResults && (
                  <Button size="xs" variant="outline" onClick={() => onViewResults(completeJobIds(b))}>
                    Compare results
                  </Button>
                )}
              </div>
              {open === b.batch_id && (
                <ul className="flex flex-col gap-1 pl-1">
                  {(b.jobs ?? []).map((j) => (
                    <JobLine key={j.job_id} job={j} />
                  ))}
                </ul>
              )}
            </div>
          );
        })
      )}
    </SettingsSection>
  );
}

/** The run launcher's Scenarios form: the batch set-up with the new-scenario dialog. */
export function ScenarioRunForm({ projectId, onLaunch }: { projectId: string; onLaunch: (path: string) => void }) {
  const queryClient = useQueryClient();
  const [dialogOpen, setDialogOpen] = React.useState(false);
  const [reloadToken, setReloadToken] = React.useState(0);
  const [preselect, setPreselect] = React.useState<Preselect | null>(null);

  const onCreated = (answer: CreateAnswer) => {
    setReloadToken((t) => t + 1);
    void queryClient.invalidateQueries({ queryKey: scenarioQueries.list(projectId).queryKey });
    const ids = Array.isArray(answer.ensemble_member_ids) ? answer.ensemble_member_ids : [];
    if (ids.length > 0) setPreselect({ ids, name: answer.stress_group ? `Stress test: ${nameBeforeDot(answer.name ?? "")}` : undefined });
  };

  return (
    <div className="p-6">
      <BatchSetup
        projectId={projectId}
        reloadToken={reloadToken}
        preselect={preselect}
        scenariosAction={
          <Button size="sm" variant="outline" onClick={() => setDialogOpen(true)}>
            <Plus />
            New scenario
          </Button>
        }
        onBatchStarted={() => {
          void queryClient.invalidateQueries({ queryKey: scenarioQueries.list(projectId).queryKey });
          void queryClient.invalidateQueries({ queryKey: scenarioQueries.batches(projectId).queryKey });
          onLaunch(`/project/${projectId}/ensemble?view=batches`);
        }}
      />
      <ScenarioDialog projectId={projectId} open={dialogOpen} onOpenChange={setDialogOpen} onScenarioCreated={onCreated} />
    </div>
  );
}
