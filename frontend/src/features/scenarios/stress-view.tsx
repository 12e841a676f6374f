// The Stress test tab: one stress test as a grid, warmer to the right and
// wetter at the top, each cell coloured by how a flow indicator differs from
// the baseline (the project's latest run).
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { RefreshCw, Trash2 } from "lucide-react";
import * as React from "react";
import { describeApiError, scenarioQueries, scenariosApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { KitSection } from "@/components/analysis-kit";
import { cn } from "@/lib/cn";
import { isFiniteNumber } from "@/lib/numbers";
import { precipitationChangeLabel, temperatureChangeLabel } from "./scenario-labels";
import { changeColour, colourScaleLimit, formatIndicatorChange, formatIndicatorValue, indicatorChange, STRESS_INDICATORS } from "./scenario-results";
import { useDataFormats } from "@/hooks/preferences";
import { useParams } from "react-router";
import type { StressCell as Cell } from "@/api";

const numbers = (v: unknown): number[] => (Array.isArray(v) ? v.filter(isFiniteNumber) : []);

export function StressTestView({
  projectId,
  group,
  onGroupChange,
  onSetUp,
}: {
  projectId: string;
  group: string | null;
  onGroupChange: (g: string | null) => void;
  onSetUp?: () => void;
}) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const confirm = useConfirm();
  const [indicatorKey, setIndicatorKey] = React.useState("mean");
  const [deleting, setDeleting] = React.useState(false);
  const [gauge, setGauge] = React.useState<string | null>(null);
  const list = useQuery(scenarioQueries.stressTests(projectId));
  const tests = React.useMemo(() => (Array.isArray(list.data) ? list.data : []), [list.data]);
  const shown = tests.find((t) => t.group === group)?.group ?? tests[0]?.group ?? null;
  const grid = useQuery({ ...scenarioQueries.stressTest(projectId, shown ?? "", gauge), enabled: shown !== null });

  React.useEffect(() => {
    if (list.isSuccess && shown !== group) onGroupChange(shown);
  }, [list.isSuccess, shown, group, onGroupChange]);

  const indicator = STRESS_INDICATORS.find((i) => i.key === indicatorKey) ?? STRESS_INDICATORS[0];
  const data = grid.data;
  const gauges = React.useMemo(() => data?.gauges ?? [], [data]);
  const at = data?.gauge ?? null;

  // A gauge that this stress test's runs don't have falls back to the default.
  React.useEffect(() => {
    if (gauge !== null && gauges.length > 0 && !gauges.includes(gauge)) setGauge(null);
  }, [gauge, gauges]);

  const derived = React.useMemo(() => {
    if (!data) return null;
    const temps = [...numbers(data.temperature_deltas)].sort((a, b) => a - b);
    const precs = [...numbers(data.precipitation_factors)].sort((a, b) => b - a);
    const cellAt = (t: number, f: number) =>
      data.cells.find(
        (c) =>
          isFiniteNumber(c.temperature_delta) &&
          isFiniteNumber(c.precipitation_factor) &&
          Math.abs(c.temperature_delta - t) < 1e-9 &&
          Math.abs(c.precipitation_factor - f) < 1e-9,
      );
    const changes = data.cells
      .filter((c) => !c.baseline)
      .map((c) => indicatorChange(c.flow_summary?.[indicator.key], data.baseline?.[indicator.key], indicator.kind))
      .filter((c): c is number => c !== null);
    return { temps, precs, cellAt, changes, limit: colourScaleLimit(changes, indicator.kind) };
  }, [data, indicator]);

  if (list.isPending) return <LoadingState message="Loading stress tests…" />;
  if (list.isError)
    return (
      <ErrorAlert
        title="Could not load stress tests"
        description={describeApiError(list.error)}
        action={
          <Button size="sm" variant="outline" onClick={() => void list.refetch()}>
            Retry
          </Button>
        }
      />
    );
  if (tests.length === 0)
    return (
      <EmptyState
        title="No stress tests yet"
        description="A stress test runs the model over a grid of temperature and precipitation changes, to show how far the climate can shift before flows change too much. Create one under New scenario → Climate change → Stress test grid."
        action={
          onSetUp && (
            <Button size="sm" onClick={onSetUp}>
              Set up scenarios
            </Button>
          )
        }
      />
    );

  const current = tests.find((t) => t.group === shown)!;
  const remove = async () => {
    const ok = await confirm({
      title: `Delete “${current.name}”?`,
      description: `Its ${current.run_count} runs and their outputs are deleted. The project’s own run is kept.`,
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!ok) return;
    setDeleting(true);
    try {
      const answer = await scenariosApi.stressTests.delete(projectId, current.group);
      notify.success("Stress test deleted", answer?.message);
      onGroupChange(null);
      void queryClient.invalidateQueries({ queryKey: scenarioQueries.stressTests(projectId).queryKey });
      void queryClient.invalidateQueries({ queryKey: scenarioQueries.list(projectId).queryKey });
    } catch (e) {
      notify.error("Could not delete the stress test", describeApiError(e));
    } finally {
      setDeleting(false);
    }
  };

  const summary = data
    ? `${data.complete_count} of ${data.run_count} runs complete${data.failed_count !== 0 ? `, ${data.failed_count} failed` : ""}.`
    : undefined;

  return (
    <div className="flex flex-col gap-3">
      <KitSection
        label="Stress test"
        description={`How a flow indicator${at ? ` at ${at}` : ""} changes over a grid of temperature and precipitation changes, from the baseline (the project’s latest run).`}
        actions={
          <>
            <Button
              size="sm"
              variant="ghost"
              onClick={() => {
                void list.refetch();
                if (shown) void grid.refetch();
              }}
            >
              <RefreshCw />
              Refresh
            </Button>
            <Button size="sm" variant="ghost" disabled={deleting} onClick={() => void remove()}>
              <Trash2 />
              Delete
            </Button>
          </>
        }
      >
        <div className="flex flex-wrap gap-6">
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium">Stress test</span>
            <SimpleSelect
              aria-label="Stress test"
              className="w-64"
              value={current.group}
              onValueChange={(g) => onGroupChange(g)}
              options={tests.map((t) => ({
                value: t.group,
                label: `${t.name} (${numbers(t.temperature_deltas).length} × ${numbers(t.precipitation_factors).length})`,
              }))}
            />
            {summary && (
              <span className="text-xs text-muted-foreground" data-testid="stress-summary">
                {summary}
              </span>
            )}
          </div>
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium">Show</span>
            <SimpleSelect
              aria-label="Flow indicator"
              className="w-64"
              value={indicator.key}
              onValueChange={setIndicatorKey}
              options={STRESS_INDICATORS.map((i) => ({ value: i.key, label: i.label }))}
            />
            <span className="text-xs text-muted-foreground">{indicator.description}</span>
          </div>
          {gauges.length > 1 && (
            <div className="flex flex-col gap-1">
              <span className="text-xs font-medium">Gauge</span>
              <SimpleSelect
                aria-label="Gauge"
                className="w-56"
                value={at ?? gauges[0]}
                onValueChange={setGauge}
                options={gauges.map((g) => ({ value: g, label: g }))}
              />
            </div>
          )}
        </div>
      </KitSection>
      {grid.isPending ? (
        <LoadingState message="Reading the runs…" />
      ) : grid.isError ? (
        <ErrorAlert title="Could not load this stress test" description={describeApiError(grid.error)} />
      ) : data && derived ? (
        <KitSection
          bare
          label={`${indicator.label}${at ? ` at ${at}` : ""}: change from the baseline`}
          description={
            data.baseline
              ? "Each cell is one run. Warmer to the right, wetter at the top; the outlined cell is the baseline."
              : "Run the project itself to set the baseline; changes are measured from its latest run."
          }
        >
          <div className="overflow-x-auto rounded-lg border p-3">
            <div
              role="grid"
              aria-label={`${indicator.label} change for each temperature and precipitation change`}
              className="grid gap-1"
              style={{ gridTemplateColumns: `max-content repeat(${derived.temps.length}, minmax(4.5rem, 1fr))` }}
            >
              <div role="row" className="contents">
                <div role="columnheader" className="pr-2 text-right text-xs text-muted-foreground">
                  Precipitation
                </div>
                <div role="presentation" style={{ gridColumn: `span ${derived.temps.length}` }} />
              </div>
              {derived.precs.map((f) => (
                <div role="row" key={`r${f}`} className="contents">
                  <div role="rowheader" className="flex items-center justify-end pr-2 text-xs tabular-nums">
                    {precipitationChangeLabel(f)}
                  </div>
                  {derived.temps.map((t) => (
                    <GridCell key={`${t}:${f}`} cell={derived.cellAt(t, f)} baseline={data.baseline} indicator={indicator} limit={derived.limit} />
                  ))}
                </div>
              ))}
              <div role="row" className="contents">
                <div role="presentation" />
                {derived.temps.map((t) => (
                  <div role="columnheader" key={`c${t}`} className="text-center text-xs tabular-nums">
                    {temperatureChangeLabel(t)}
                  </div>
                ))}
              </div>
              <div role="row" className="contents">
                <div role="presentation" />
                <div role="columnheader" className="text-center text-xs text-muted-foreground" style={{ gridColumn: `span ${derived.temps.length}` }}>
                  Temperature change
                </div>
              </div>
            </div>
          </div>
          {derived.changes.length > 0 && (
            <div className="flex items-center gap-2 text-xs text-muted-foreground" data-testid="stress-legend">
              <span>{indicator.kind === "timing" ? "Earlier" : "Less"}</span>
              <span className="tabular-nums">{formatIndicatorChange(-derived.limit, indicator.kind)}</span>
              <span
                className="h-2.5 w-40 rounded-sm"
                style={{
                  background: `linear-gradient(to right, ${changeColour(-derived.limit, derived.limit)}, var(--muted), ${changeColour(derived.limit, derived.limit)})`,
                }}
              />
              <span className="tabular-nums">{formatIndicatorChange(derived.limit, indicator.kind)}</span>
              <span>{indicator.kind === "timing" ? "Later" : "More"}</span>
            </div>
          )}
        </KitSection>
      ) : null}
    </div>
  );
}

function GridCell({
  cell,
  baseline,
  indicator,
  limit,
}: {
  cell: Cell | undefined;
  baseline: Record<string, unknown> | null;
  indicator: (typeof STRESS_INDICATORS)[number];
  limit: number;
}) {
  const formats = useDataFormats(useParams().projectId);
  if (!cell) return <div role="gridcell" aria-hidden className="min-h-14 rounded-md border border-dashed" />;
  const raw = cell.flow_summary?.[indicator.key];
  const counts = isFiniteNumber(raw);
  const change = cell.baseline ? 0 : indicatorChange(raw, baseline?.[indicator.key], indicator.kind);
  const state = cell.status === "complete" && !counts ? "no-value" : cell.status;
  const main = counts
    ? cell.baseline
      ? "Baseline"
      : change === null
        ? "—"
        : formatIndicatorChange(change, indicator.kind)
    : (({ failed: "Failed", missing: "No run", running: "Running", "no-value": "—" } as Record<string, string>)[state] ?? "Not run");
  const second = counts ? formatIndicatorValue(raw, indicator.kind, formats) : null;
  const place = `${temperatureChangeLabel(cell.temperature_delta ?? 0)}, ${precipitationChangeLabel(cell.precipitation_factor ?? 1)} precipitation`;
  const tipTitle = cell.baseline ? "Baseline (latest project run)" : place;
  const tipText = counts
    ? `${indicator.label}: ${second}${!cell.baseline && change !== null ? ` (${formatIndicatorChange(change, indicator.kind)} from the baseline)` : ""}`
    : cell.error
      ? `Failed: ${cell.error}`
      : cell.baseline
        ? "Run the project itself to set the baseline."
        : "Run this stress test from the Run menu.";
  return (
    <Tooltip
      content={
        <div className="max-w-[18rem]">
          <div className="font-medium">{tipTitle}</div>
          <div>{tipText}</div>
        </div>
      }
    >
      <div
        role="gridcell"
        tabIndex={0}
        aria-label={`${place}: ${main}${second ? `, ${second}` : ""}`}
        data-state={state}
        data-baseline={cell.baseline || undefined}
        className={cn(
          "flex min-h-14 flex-col items-center justify-center rounded-md text-center text-sm tabular-nums outline-none focus-visible:ring-2 focus-visible:ring-ring",
          !counts && "border border-dashed",
          cell.baseline && "shadow-[inset_0_0_0_2px_color-mix(in_oklab,var(--foreground)_70%,transparent)]",
          counts ? "text-foreground" : state === "failed" ? "text-destructive" : "text-muted-foreground",
        )}
        style={counts ? { background: cell.baseline ? "var(--muted)" : changeColour(change, limit) } : undefined}
      >
        <span>{main}</span>
        {second && <span className="text-xs opacity-75">{second}</span>}
      </div>
    </Tooltip>
  );
}
