// One calibration session on the Calibration page: its status, its best
// parameters to accept or discard, and the charts and latest evaluations of its search.
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, Info, Play, Square } from "lucide-react";
import * as React from "react";
import { Link } from "react-router";
import { calibrationQueries } from "@/api";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Progress } from "@/components/ui/progress";
import { SimpleSelect } from "@/components/ui/select";
import { FileWritePreviewCard } from "@/components/ui/status-card";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { fixed, type HistoryEntry, type ParameterMode } from "./calibration-charts";
import { isNotImproved, parameterText, sessionLabel, statusWord, STATUS_TONE, type CalibrationStatus, type SessionListEntry } from "./calibration-session";
import { acceptPreviewLines, algorithmLabel, currentValuesByKey } from "@/lib/calibration-setup";
import { cn } from "@/lib/cn";
import { ConvergenceChart, ParameterEvolutionChart } from "./charts";
import { useDataFormats } from "@/hooks/preferences";

function Section({
  title,
  description,
  actions,
  panel,
  children,
}: {
  title: string;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  panel?: boolean;
  children?: React.ReactNode;
}) {
  return (
    <section aria-label={title} className={cn("flex flex-col gap-2", panel && "rounded-lg border bg-card p-3")}>
      <div className="flex flex-wrap items-center gap-2">
        <div className="min-w-0 flex-1">
          <h2 className="text-sm font-medium text-foreground-heading">{title}</h2>
          {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex items-center gap-1.5">{actions}</div>}
      </div>
      {children}
    </section>
  );
}

function Row({ label, description, children }: { label: string; description?: React.ReactNode; children: React.ReactNode }) {
  return (
    <div className="flex flex-wrap items-center gap-x-4 gap-y-1 border-t border-border/60 py-2 first:border-t-0" data-row={label}>
      <div className="min-w-48 flex-1">
        <div className="text-sm">{label}</div>
        {description != null && <div className="text-xs text-muted-foreground">{description}</div>}
      </div>
      <div className="flex min-w-0 items-center gap-2 text-sm tabular-nums">{children}</div>
    </div>
  );
}

export function SessionView(props: {
  projectId: string;
  shown: string;
  status: CalibrationStatus | undefined;
  history: HistoryEntry[];
  historyError: string | undefined;
  socketError: string | undefined;
  connected: boolean;
  sessions: SessionListEntry[];
  onChoose: (id: string) => void;
  onStop: () => void;
  stopping: boolean;
  onNew: (() => void) | undefined;
  applied: boolean;
  applying: boolean;
  previewOpen: boolean;
  onTogglePreview: () => void;
  onConfirm: () => void;
  onDiscard: () => void;
  mode: ParameterMode;
  onMode: (mode: ParameterMode) => void;
}) {
  const formats = useDataFormats(props.projectId);
  const { status, projectId } = props;
  // A grown history redraws the charts in the background, in slices, so the
  // page stays responsive while thousands of points are laid out.
  const history = React.useDeferredValue(props.history);
  const state = status?.status;
  const pairs = useQuery({ ...calibrationQueries.pairs(projectId), enabled: Boolean(status?.calibration_pair) });
  const pairLabel = status?.calibration_pair
    ? (pairs.data?.pairs?.find((p) => p.pair_id === status.calibration_pair)?.label ?? status.calibration_pair)
    : undefined;
  const current = status?.current_iteration ?? 0;
  const maximum = status?.max_iterations || 1;
  const algorithm = algorithmLabel(status?.algorithm);
  const best = status?.best_parameters && Object.keys(status.best_parameters).length > 0 ? status.best_parameters : undefined;
  // The model's values now, for the accept preview's "old → new".
  const rvpParameters = useQuery({ ...calibrationQueries.rvpParameters(projectId), enabled: props.previewOpen });
  const currentValues = React.useMemo(() => currentValuesByKey(rvpParameters.data ?? []), [rvpParameters.data]);
  const notImproved = isNotImproved(status);
  const modes = Object.entries(status?.parameter_modes ?? {});
  // Every live message brings a new copy of the modes: the charts get the same list while the names stay.
  const groupedKey = Object.keys(status?.parameter_modes ?? {}).join("\u0000");
  const grouped = React.useMemo(() => (groupedKey ? groupedKey.split("\u0000") : []), [groupedKey]);
  const firstHasParameters = history.length > 0 && history[0].parameters != null && Object.keys(history[0].parameters).length > 0;
  const recent = React.useMemo(() => history.slice(-20).reverse(), [history]);
  const newButton = props.onNew && (
    <Button size="sm" variant="outline" onClick={props.onNew}>
      <Play />
      New calibration
    </Button>
  );

  return (
    <>
      {props.socketError && !props.connected && state === "running" && (
        <Alert variant="warning">
          <AlertTriangle />
          <AlertDescription>{`${props.socketError}. Status polling continues every few seconds.`}</AlertDescription>
        </Alert>
      )}
      {props.historyError && (
        <Alert variant="destructive">
          <AlertTriangle />
          <AlertDescription>{`Could not load iteration history: ${props.historyError}`}</AlertDescription>
        </Alert>
      )}
      {state === "interrupted" && (
        <Alert variant="warning">
          <AlertTriangle />
          <AlertDescription className="flex flex-wrap items-center gap-2">
            <span className="flex-1">
              {status?.message ||
                "Calibration was interrupted when the app closed. Calibrations can’t be resumed: the last saved best parameters are below, and a new calibration can start from them once applied."}
            </span>
            {newButton}
          </AlertDescription>
        </Alert>
      )}
      {(state === "failed" || state === "stopped" || state === "stopping") && status?.message && (
        <Alert variant={state === "failed" ? "destructive" : "info"}>
          <Info />
          <AlertDescription>{status.message}</AlertDescription>
        </Alert>
      )}

      <Section
        title="Status"
        panel
        actions={
          <>
            {(state === "running" || state === "stopping") && (
              <Button size="sm" variant="outline" onClick={props.onStop} disabled={props.stopping || state === "stopping"}>
                <Square />
                Stop
              </Button>
            )}
            {newButton}
          </>
        }
      >
        <div className="flex flex-col">
          {props.sessions.length > 1 && (
            <Row label="Session">
              <SimpleSelect
                aria-label="Session"
                className="w-80"
                value={props.shown}
                onValueChange={props.onChoose}
                options={props.sessions.map((s) => ({ value: s.calibration_id, label: sessionLabel(s, formats) }))}
              />
            </Row>
          )}
          {pairLabel && <Row label="Target">{pairLabel}</Row>}
          <Row label="Progress" description={`${algorithm ? `${algorithm} · ` : ""}${history.length} evaluations`}>
            <Progress value={Math.min(100, (current / maximum) * 100)} className="w-48" aria-label="Progress" />
            <span data-testid="progress-text">{`${status?.current_iteration ?? 0}/${status?.max_iterations ?? 0}`}</span>
          </Row>
          <Row label="State">
            <Badge variant={(state && STATUS_TONE[state]) || "neutral"} data-testid="calibration-state">
              {statusWord(state)}
            </Badge>
          </Row>
          <Row label="Current model" description="Score before calibrating, with the parameters as they are in the project.">
            <span data-testid="baseline-objective">{fixed(status?.baseline_objective)}</span>
          </Row>
          <Row label="Best objective">
            <span data-testid="best-objective">{fixed(status?.best_objective)}</span>
          </Row>
          {modes.map(([name, m]) => (
            <Row key={name} label={name} description={m?.description}>
              {m?.mode === "shift" ? "One offset" : "One factor"}
            </Row>
          ))}
        </div>
      </Section>

      {best && (
        <>
          {notImproved && !props.applied && (
            <Alert variant="warning">
              <AlertTriangle />
              <AlertDescription>
                {`The best result (${fixed(status?.best_objective)}) is no better than your current model (${fixed(status?.baseline_objective)}). Keep your current parameters, or try other parameters or wider ranges.`}
              </AlertDescription>
            </Alert>
          )}
          <Section
            title="Best parameters"
            panel
            description={
              props.applied
                ? `Written to ${status?.rvp_file || "the project RVP"}.`
                : `Not written until you confirm${status?.rvp_file ? ` · ${status.rvp_file}` : ""}.`
            }
          >
            <dl className="grid grid-cols-[minmax(0,max-content)_1fr] gap-x-6 gap-y-1 text-sm" data-testid="best-parameters">
              {Object.entries(best).map(([name, v]) => (
                <React.Fragment key={name}>
                  <dt className="font-mono text-xs leading-5 text-muted-foreground">{name}</dt>
                  <dd className="tabular-nums">{fixed(v)}</dd>
                </React.Fragment>
              ))}
            </dl>
            {props.previewOpen && !props.applied && (
              <FileWritePreviewCard
                title="Review calibrated parameter write"
                description="Confirm before writing calibrated values into the project RVP file."
                operation="Calibration apply"
                targetFile={status?.rvp_file || "project RVP file"}
                lines={acceptPreviewLines(best, currentValues, (v) => fixed(v, 6))}
                confirmLabel="Confirm apply to project RVP"
                confirming={props.applying}
                onConfirm={props.onConfirm}
                onCancel={props.onTogglePreview}
              />
            )}
            <div className="flex flex-wrap justify-end gap-2">
              <Button size="sm" variant="ghost" onClick={props.onDiscard} disabled={props.applied}>
                Discard
              </Button>
              {props.applied ? (
                <Button size="sm" asChild>
                  <Link to={`/project/${projectId}/run`}>Run model</Link>
                </Button>
              ) : (
                <Button size="sm" variant={notImproved ? "outline" : "default"} onClick={props.onTogglePreview} disabled={props.applying}>
                  {props.applying ? "Accepting…" : props.previewOpen ? "Hide preview" : notImproved ? "Review anyway" : "Review and accept"}
                </Button>
              )}
            </div>
          </Section>
        </>
      )}

      <Section title="Convergence" panel>
        {history.length > 0 ? (
          <ConvergenceChart history={history} objective={status?.objective_function} />
        ) : (
          <p className="py-6 text-center text-sm text-muted-foreground">Waiting for evaluations…</p>
        )}
      </Section>

      {firstHasParameters && (
        <Section
          title="Parameter evolution"
          panel
          description={
            props.mode === "best" ? "The best parameter set found so far. Hover for real values." : "Every candidate the search tried. Hover for real values."
          }
          actions={
            <SegmentedControl
              aria-label="Parameters to show"
              value={props.mode}
              onValueChange={(v) => props.onMode(v as ParameterMode)}
              options={[
                { value: "best", label: "Best so far" },
                { value: "tried", label: "Every run" },
              ]}
            />
          }
        >
          <ParameterEvolutionChart history={history} objective={status?.objective_function} mode={props.mode} grouped={grouped} />
        </Section>
      )}

      {history.length > 0 && (
        <Section title="Recent iterations" description="The latest 20 evaluations." panel>
          <Table data-testid="recent-iterations">
            <TableHeader>
              <TableRow>
                <TableHead className="w-24">Iteration</TableHead>
                <TableHead className="w-32">Objective</TableHead>
                <TableHead>Parameters</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {recent.map((h, i) => (
                <TableRow key={`${String(h.iteration)}-${i}`}>
                  <TableCell className="tabular-nums">{String(h.iteration ?? "")}</TableCell>
                  <TableCell className="tabular-nums">{fixed(h.objective_value, 6)}</TableCell>
                  <TableCell className="font-mono text-xs whitespace-normal">{parameterText(h.parameters)}</TableCell>
                </TableRow>
              ))}
            </TableBody>
          </Table>
        </Section>
      )}
    </>
  );
}
