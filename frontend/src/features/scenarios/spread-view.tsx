// The Spread tab: the median, mean and central bands of the hydrographs of a
// group of completed scenario runs.
import { RefreshCw } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, scenarioQueries } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { SimpleLineChart } from "@/components/ui/chart";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { KitSection } from "@/components/analysis-kit";
import { cn } from "@/lib/cn";
import type { ScenarioView } from "./scenario-labels";
import { bandName, spreadGroups } from "./scenario-results";
import type { SpreadAnswer } from "@/api";

const toNum = (v: number | null) => (typeof v === "number" && Number.isFinite(v) ? v : Number.NaN);

export function SpreadView({ projectId, scenarios }: { projectId: string; scenarios: readonly ScenarioView[] }) {
  const groups = React.useMemo(() => spreadGroups(scenarios), [scenarios]);
  const [chosen, setChosen] = React.useState<string | null>(null);
  const group = groups.find((g) => g.id === chosen) ?? groups[0] ?? null;
  const ids = group ? group.ids : [];
  const [gauge, setGauge] = React.useState<string | null>(null);
  const byId = React.useMemo(() => new Map(scenarios.map((s) => [s.id, s])), [scenarios]);
  const spread = useQuery(
    scenarioQueries.ensembleSpread(
      projectId,
      ids,
      gauge,
      ids.map((id) => byId.get(id)?.last_run_at ?? null),
    ),
  );
  const answer: SpreadAnswer | null = ids.length >= 2 ? (spread.data ?? null) : null;
  const loading = spread.isFetching;
  const error = ids.length >= 2 && spread.isError && !spread.isFetching ? describeApiError(spread.error) || "Could not build ensemble spread." : null;
  const refresh = () => void spread.refetch();

  // A gauge that the runs now in the spread don't have falls back to the default.
  const answered = spread.isPlaceholderData ? undefined : spread.data?.gauges;
  React.useEffect(() => {
    if (gauge !== null && (answered?.length ?? 0) > 0 && !answered!.includes(gauge)) setGauge(null);
  }, [gauge, answered]);

  const chart = React.useMemo(() => {
    if (!answer || !Array.isArray(answer.median) || answer.median.length === 0) return null;
    const labels = answer.timestamps && answer.timestamps.length > 0 ? answer.timestamps : answer.median.map((_, i) => String(i));
    const series = [
      { name: "Ensemble median", values: answer.median.map(toNum) },
      ...(Array.isArray(answer.mean) ? [{ name: "Ensemble mean", values: answer.mean.map(toNum), dashed: true }] : []),
    ];
    const bands = Object.entries(answer.intervals ?? {})
      .filter(([, b]) => Array.isArray(b.lower) && Array.isArray(b.upper))
      .map(([k, b]) => ({ name: bandName(k), lower: b.lower!.map(toNum), upper: b.upper!.map(toNum) }));
    return { labels, series, bands, dated: !!answer.timestamps && answer.timestamps.length > 0 };
  }, [answer]);

  if (!group || ids.length < 2) {
    return (
      <KitSection label="Ensemble spread">
        <EmptyState title="Need two completed scenarios" description="Tick Compare on two or more scenarios, run them from Batch, then return here." />
      </KitSection>
    );
  }

  const std = answer?.std ?? [];
  const meanStd = std.length > 0 ? std.reduce<number>((a, v) => a + (typeof v === "number" ? v : 0), 0) / std.length : null;
  const at = answer?.gauge ?? null;
  const gauges = answer?.gauges ?? [];
  const description = `Median with central 50% and 90% bands from ${answer?.n_ensemble ?? ids.length} scenario hydrographs${at ? ` at ${at}` : ""}${meanStd !== null ? ` · mean standard deviation ${meanStd.toFixed(3)} m³/s` : ""}.`;

  return (
    <div className="flex flex-col gap-3">
      {(groups.length > 1 || gauges.length > 1) && (
        <div className="flex flex-wrap items-center gap-6">
          {groups.length > 1 && (
            <label className="flex items-center gap-2 text-sm">
              Scenarios in the spread
              <SimpleSelect
                aria-label="Scenarios in the spread"
                className="w-72"
                value={group.id}
                onValueChange={setChosen}
                options={groups.map((g) => ({ value: g.id, label: g.label }))}
              />
            </label>
          )}
          {gauges.length > 1 && (
            <label className="flex items-center gap-2 text-sm">
              Gauge
              <SimpleSelect
                aria-label="Gauge"
                className="w-56"
                value={at ?? gauges[0]}
                onValueChange={setGauge}
                options={gauges.map((g) => ({ value: g, label: g }))}
              />
            </label>
          )}
        </div>
      )}
      <KitSection
        label="Ensemble spread"
        description={description}
        actions={
          <Button size="sm" variant="ghost" disabled={loading} onClick={refresh}>
            <RefreshCw className={cn(loading && "animate-spin")} />
            Refresh
          </Button>
        }
      >
        {error ? (
          <ErrorAlert
            title="Could not compute ensemble spread"
            description={error}
            action={
              <Button size="sm" variant="outline" onClick={refresh}>
                Retry
              </Button>
            }
          />
        ) : loading ? (
          <LoadingState message="Computing ensemble bands…" />
        ) : chart ? (
          <figure aria-label="Ensemble median and prediction bands" className="flex flex-col gap-1">
            <SimpleLineChart height={360} labels={chart.labels} series={chart.series} bands={chart.bands} />
            <figcaption className="text-center text-xs text-muted-foreground">{`Flow${at ? ` at ${at}` : ""} (m³/s) by ${chart.dated ? "Date" : "Timestep"}`}</figcaption>
          </figure>
        ) : (
          <EmptyState title="No spread data yet" description="Run batch executions with hydrograph output, then refresh." />
        )}
      </KitSection>
    </div>
  );
}
