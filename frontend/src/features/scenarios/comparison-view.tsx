// The Comparison tab: fit scores, flow changes from the baseline, water supply
// and hydrographs of the selected scenarios with completed runs.
import { ArrowDown, ArrowUp, ChevronDown, ChevronRight, Info, Star } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, scenarioQueries } from "@/api";
import { Alert, AlertDescription, ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { SimpleBarChart, SimpleLineChart } from "@/components/ui/chart";
import { SimpleSelect } from "@/components/ui/select";
import { Checkbox } from "@/components/ui/checkbox";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { SvgRadarChart } from "@/components/ui/svg-charts";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Tooltip } from "@/components/ui/tooltip";
import { KitSection } from "@/components/analysis-kit";
import { cn } from "@/lib/cn";
import { isFiniteNumber } from "@/lib/numbers";
import { isObject, KIND_LABELS, scenarioKind, type ScenarioView } from "./scenario-labels";
import {
  changeFromBaseline,
  DEFAULT_METRICS,
  fitNote,
  FLOW_INDICATORS,
  formatIndicatorValue,
  metricText,
  metricTone,
  radarLeftOutNote,
  radarProfile,
  rankScore,
  ranks,
  type Tone,
  barGroups,
  comparisonHydrograph,
  drawnDates,
} from "./scenario-results";
import { useDataFormats } from "@/hooks/preferences";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { higherIsBetter, metricLabel, runMetrics } from "@/lib/metric-catalogue";
import { useParams } from "react-router";
import type {
  ComparedScenario as Entry,
  ComparisonAnswer as Answer,
  ScenarioDemand as Demand,
  ScenarioFlowSummary as FlowSummary,
  ScenarioPeriod as Period,
} from "@/api";

const TONE_CLASS: Record<Tone, string> = { success: "text-success", warning: "text-warning", danger: "text-destructive", normal: "" };
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];
const toNum = (v: number | null | undefined) => (isFiniteNumber(v) ? v : Number.NaN);

type ViewKind = "bar" | "radar" | "hydrograph" | "table";

export function ComparisonView({
  projectId,
  selected,
  scenarios,
  onToggle,
}: {
  projectId: string;
  selected: readonly string[];
  scenarios: readonly ScenarioView[];
  onToggle: (id: string) => void;
  onReplace: (ids: string[]) => void;
}) {
  const [codes, setCodes] = React.useState<string[]>(DEFAULT_METRICS);
  const [view, setView] = React.useState<ViewKind>("bar");
  const [picked, setPicked] = React.useState<{ answer: Answer; ids: string[] } | null>(null);
  const [details, setDetails] = React.useState<string | null>(null);
  const [gauge, setGauge] = React.useState<string | null>(null);

  const byId = React.useMemo(() => new Map(scenarios.map((s) => [s.id, s])), [scenarios]);
  const ids = React.useMemo(() => selected.filter((id) => byId.get(id)?.last_run_status === "complete"), [selected, byId]);
  const comparison = useQuery(
    scenarioQueries.compare(
      projectId,
      ids,
      codes,
      gauge,
      ids.map((id) => byId.get(id)?.last_run_at ?? null),
    ),
  );
  const answer = ids.length > 0 ? (comparison.data ?? null) : null;
  // Each new answer shows all its scenarios until some are hidden.
  const visible = answer && picked?.answer === answer ? picked.ids : (answer?.scenarios ?? []).map((s) => s.id);
  const setVisible = (next: string[]) => answer && setPicked({ answer, ids: next });
  const loading = comparison.isFetching;
  const error = ids.length > 0 && comparison.isError && !comparison.isFetching ? describeApiError(comparison.error) || "Failed to load comparison." : null;

  // A gauge that the runs now compared don't have falls back to the default.
  const gauges = comparison.data?.gauges;
  React.useEffect(() => {
    if (gauge !== null && (gauges?.length ?? 0) > 0 && !gauges!.includes(gauge)) setGauge(null);
  }, [gauge, gauges]);

  if (loading) return <LoadingState message="Loading comparison…" />;
  if (error)
    return (
      <KitSection label="Comparison">
        <ErrorAlert
          title="Could not load comparison"
          description={error}
          action={
            <Button size="sm" variant="outline" onClick={() => void comparison.refetch()}>
              Retry comparison
            </Button>
          }
        />
      </KitSection>
    );

  if (!answer || answer.scenarios.length === 0) {
    const notRun = selected.filter((id) => byId.get(id)?.last_run_status !== "complete").length;
    return (
      <KitSection
        label="Scenarios to compare"
        description={
          notRun === 0
            ? "Pick scenarios with completed batch runs."
            : `${notRun} selected scenario${notRun === 1 ? " has" : "s have"} no completed batch run yet.`
        }
      >
        {scenarios.length === 0 ? (
          <EmptyState title="Nothing to compare yet" description="Run a batch first, then choose scenarios with completed runs." />
        ) : (
          <ul className="flex flex-col divide-y">
            {scenarios.map((s) => (
              <li key={s.id} className="flex items-center gap-2 py-1.5 text-sm">
                <Checkbox checked={selected.includes(s.id)} onCheckedChange={() => onToggle(s.id)} aria-label={`Compare ${s.name}`} />
                <span className="min-w-0 flex-1 truncate">{s.name}</span>
                {s.last_run_status === "complete" ? (
                  <span className="text-xs text-success">Run complete</span>
                ) : s.last_run_status === "failed" ? (
                  <Tooltip content={s.last_error ?? "Last run failed"}>
                    <span className="text-xs text-destructive">Last run failed</span>
                  </Tooltip>
                ) : (
                  <span className="text-xs text-muted-foreground">Not run</span>
                )}
              </li>
            ))}
          </ul>
        )}
      </KitSection>
    );
  }

  return (
    <ComparisonResult
      answer={answer}
      setGauge={setGauge}
      codes={codes}
      setCodes={setCodes}
      view={view}
      setView={setView}
      visible={visible}
      setVisible={setVisible}
      details={details}
      setDetails={setDetails}
    />
  );
}

function ComparisonResult({
  answer,
  setGauge,
  codes,
  setCodes,
  view,
  setView,
  visible,
  setVisible,
  details,
  setDetails,
}: {
  answer: Answer;
  setGauge: (g: string) => void;
  codes: string[];
  setCodes: (c: string[]) => void;
  view: ViewKind;
  setView: (v: ViewKind) => void;
  visible: string[];
  setVisible: (v: string[]) => void;
  details: string | null;
  setDetails: (id: string | null) => void;
}) {
  const catalogue = useMetricCatalogue();
  // Kept across renders, so the charts keep their data and draw only when it changes.
  const shown = React.useMemo(() => answer.scenarios.filter((s) => visible.includes(s.id)), [answer, visible]);
  const withFit = React.useMemo(() => shown.filter((s) => s.fit_applicable !== false), [shown]);
  const note = fitNote(shown);
  const used = answer.metrics;
  const n = answer.scenarios.length;
  // The panels under the main one render in a pass of their own, which React
  // may interrupt, once the options and the main chart are on the page.
  const later = React.useDeferredValue(true, false);
  const bestNames = new Set(Object.values(answer.best_performers ?? {}).map((b) => b.scenario));
  const title =
    (view === "bar" || view === "radar") && withFit.length === 0
      ? "Flows"
      : { bar: "Metrics", radar: "Profile", hydrograph: "Hydrographs", table: "Table" }[view];
  const bars = React.useMemo(
    () =>
      barGroups(used, catalogue).map((group) => ({
        key: group.join(" "),
        categories: withFit.map((s) => s.name),
        series: group.map((code) => ({ name: code, values: withFit.map((s) => (isFiniteNumber(s.metrics[code]) ? (s.metrics[code] as number) : 0)) })),
      })),
    [withFit, used, catalogue],
  );

  let main: React.ReactNode;
  if ((view === "bar" || view === "radar") && withFit.length === 0) main = <p className="text-sm text-muted-foreground">{note}</p>;
  else if (view === "bar")
    main = (
      <>
        {bars.map((b) => (
          <SimpleBarChart key={b.key} height={bars.length === 1 ? 400 : 260} categories={b.categories} series={b.series} />
        ))}
        {note && <p className="text-xs text-muted-foreground">{note}</p>}
      </>
    );
  else if (view === "radar") main = <Radar codes={used} shown={withFit} />;
  else if (view === "hydrograph") main = <Hydrographs shown={shown} gauge={answer.gauge} />;
  else main = <MetricTable shown={shown} codes={used} best={answer.best_performers ?? {}} bestNames={bestNames} onOpen={setDetails} />;

  return (
    <div className="flex flex-col gap-3" data-testid="comparison-result">
      {answer.warnings.length > 0 && (
        <Alert variant="warning">
          <AlertDescription>
            <ul className="list-disc pl-4">
              {answer.warnings.map((w, i) => (
                <li key={i}>{w}</li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
      <KitSection label="Options" description={`${n} scenario${n === 1 ? "" : "s"} with completed runs.${answer.gauge ? ` Flows at ${answer.gauge}.` : ""}`}>
        <div className="flex flex-wrap items-start gap-6">
          {(answer.gauges?.length ?? 0) > 1 && (
            <div className="flex flex-col gap-1">
              <span className="text-xs font-medium">Gauge</span>
              <SimpleSelect
                aria-label="Gauge"
                className="w-56"
                value={answer.gauge ?? answer.gauges![0]}
                onValueChange={setGauge}
                options={answer.gauges!.map((g) => ({ value: g, label: g }))}
              />
            </div>
          )}
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium">View</span>
            <SegmentedControl
              aria-label="View"
              value={view}
              onValueChange={(v) => setView(v as ViewKind)}
              options={[
                { value: "bar", label: "Bar" },
                { value: "radar", label: "Radar" },
                { value: "hydrograph", label: "Hydrograph" },
                { value: "table", label: "Table" },
              ]}
            />
          </div>
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium">Metrics</span>
            <span className="text-xs text-muted-foreground">Scores to plot and rank.</span>
            <div className="flex flex-wrap gap-3">
              {runMetrics(catalogue).map((m) => (
                <Tooltip key={m.name} content={m.label}>
                  <label className="flex items-center gap-1 text-sm">
                    <Checkbox
                      checked={codes.includes(m.name)}
                      onCheckedChange={() => setCodes(codes.includes(m.name) ? codes.filter((c) => c !== m.name) : [...codes, m.name])}
                    />
                    {m.name}
                  </label>
                </Tooltip>
              ))}
            </div>
          </div>
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium">Scenarios</span>
            <span className="text-xs text-muted-foreground">Show or hide each scenario.</span>
            <div role="group" aria-label="Visible scenarios" className="flex flex-wrap gap-1">
              {answer.scenarios.map((s) => {
                const on = visible.includes(s.id);
                return (
                  <Button
                    key={s.id}
                    size="xs"
                    variant={on ? "secondary" : "ghost"}
                    aria-pressed={on}
                    onClick={() => setVisible(on ? visible.filter((x) => x !== s.id) : [...visible, s.id])}
                  >
                    {s.name}
                  </Button>
                );
              })}
            </div>
          </div>
        </div>
      </KitSection>
      <KitSection label={title}>{main}</KitSection>
      {later && <LowerPanels answer={answer} shown={shown} details={details} setDetails={setDetails} />}
    </div>
  );
}

// Memoised: a change of view leaves the panels under the main one as they
// are instead of rendering them again.
const LowerPanels = React.memo(function LowerPanels({
  answer,
  shown,
  details,
  setDetails,
}: {
  answer: Answer;
  shown: Entry[];
  details: string | null;
  setDetails: (id: string | null) => void;
}) {
  const catalogue = useMetricCatalogue();
  return (
    <>
      {Object.keys(answer.best_performers ?? {}).length > 0 && (
        <KitSection label="Best performers" description="Top scenario for each metric.">
          <ul className="flex flex-col divide-y text-sm">
            {Object.entries(answer.best_performers).map(([code, b]) => (
              <li key={code} className="flex items-center gap-2 py-1.5">
                <span className="w-14 font-medium">{code}</span>
                {higherIsBetter(catalogue, code) ? (
                  <ArrowUp className="size-3.5" aria-label="Higher is better" />
                ) : (
                  <ArrowDown className="size-3.5" aria-label="Lower is better" />
                )}
                <span className="min-w-0 flex-1 truncate" title={b.scenario}>
                  {b.scenario}
                </span>
                <span
                  className={cn(
                    "tabular-nums",
                    TONE_CLASS[metricTone(catalogue, code, b.value, answer.scenarios.find((s) => s.name === b.scenario)?.observed_mean)],
                  )}
                >
                  {metricText(b.value)}
                </span>
              </li>
            ))}
          </ul>
        </KitSection>
      )}
      <FlowChanges answer={answer} shown={shown} />
      <WaterSupply shown={shown} />
      <KitSection label="Details" description="Settings and metrics for each visible scenario.">
        <ul className="flex flex-col divide-y text-sm">
          {shown.map((s) => {
            const open = details === s.id;
            const view: ScenarioView = { id: s.id, name: s.name, scenario_type: s.type, parameters: s.parameters ?? null };
            const entries = isObject(s.parameters) ? Object.entries(s.parameters) : [];
            return (
              <li key={s.id} className="py-1.5">
                <button type="button" className="flex w-full items-center gap-2 text-left" aria-expanded={open} onClick={() => setDetails(open ? null : s.id)}>
                  {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
                  <span className="flex-1 truncate">{s.name}</span>
                  <span className="text-xs text-muted-foreground">{KIND_LABELS[scenarioKind(view)]}</span>
                </button>
                {open && (
                  <dl className="mt-1 ml-6 grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5 text-xs">
                    {entries.length === 0 ? (
                      <dd className="col-span-2 text-muted-foreground">No scenario parameters recorded.</dd>
                    ) : (
                      entries.map(([k, v]) => (
                        <React.Fragment key={k}>
                          <dt className="font-mono text-muted-foreground">{k}</dt>
                          <dd className="font-mono break-all">{JSON.stringify(v)}</dd>
                        </React.Fragment>
                      ))
                    )}
                  </dl>
                )}
              </li>
            );
          })}
        </ul>
      </KitSection>
    </>
  );
});

function Radar({ codes, shown }: { codes: string[]; shown: Entry[] }) {
  const catalogue = useMetricCatalogue();
  const { axes, series, leftOut } = React.useMemo(() => radarProfile(catalogue, codes, shown), [catalogue, codes, shown]);
  const note = radarLeftOutNote(leftOut);
  return (
    <>
      {axes.length > 0 && <SvgRadarChart size={400} axes={axes} series={series} />}
      {note && <p className="text-xs text-muted-foreground">{note}</p>}
    </>
  );
}

function Hydrographs({ shown, gauge }: { shown: Entry[]; gauge?: string | null }) {
  const withH = React.useMemo(() => shown.filter((s) => (s.hydrograph?.simulated?.length ?? 0) > 0), [shown]);
  const { labels, series } = React.useMemo(() => comparisonHydrograph(withH), [withH]);
  // The dates each line is drawn at, for checks from outside the page.
  const dated = React.useMemo(() => JSON.stringify(drawnDates(labels, series)), [labels, series]);
  if (withH.length === 0)
    return (
      <p className="text-sm text-muted-foreground">
        No hydrographs available for the visible scenarios. Run batch executions that produce Hydrographs.csv output.
      </p>
    );
  return (
    <figure aria-label="Scenario hydrograph comparison" className="flex flex-col gap-1" data-drawn-dates={dated}>
      <SimpleLineChart height={400} labels={labels} series={series} />
      <figcaption className="text-center text-xs text-muted-foreground">{gauge ? `Flow at ${gauge} over Time` : "Flow over Time"}</figcaption>
    </figure>
  );
}

function MetricTable({
  shown,
  codes,
  best,
  bestNames,
  onOpen,
}: {
  shown: Entry[];
  codes: string[];
  best: Record<string, { scenario: string; value: number }>;
  bestNames: Set<string>;
  onOpen: (id: string) => void;
}) {
  const catalogue = useMetricCatalogue();
  const rank = ranks(shown.map((s) => rankScore(s.metrics, codes, catalogue)));
  return (
    <table className="w-full text-sm" data-testid="metric-table">
      <thead>
        <tr className="border-b text-left text-xs text-muted-foreground">
          <th className="py-1 font-medium">Scenario</th>
          {codes.map((c) => (
            <th key={c} className="py-1 text-right font-medium">
              <span className="inline-flex items-center gap-1">
                {c}
                <Tooltip content={metricLabel(catalogue, c)}>
                  <Info className="size-3" />
                </Tooltip>
              </span>
            </th>
          ))}
          <th className="py-1 text-right font-medium">Rank</th>
        </tr>
      </thead>
      <tbody>
        {shown.map((s, i) => (
          <tr key={s.id} className="cursor-pointer border-b hover:bg-accent/50" onClick={() => onOpen(s.id)}>
            <td className="py-1">
              <span className="inline-flex items-center gap-1">
                {s.name}
                {bestNames.has(s.name) && <Star className="size-3.5 text-warning" aria-label="Best performer" />}
              </span>
            </td>
            {codes.map((c) => {
              const isBest = best[c]?.scenario === s.name;
              return (
                <td key={c} className={cn("py-1 text-right tabular-nums", TONE_CLASS[metricTone(catalogue, c, s.metrics[c], s.observed_mean)])}>
                  <span className="inline-flex items-center gap-0.5">
                    {metricText(s.metrics[c])}
                    {isBest && (higherIsBetter(catalogue, c) ? <ArrowUp className="size-3" /> : <ArrowDown className="size-3" />)}
                  </span>
                </td>
              );
            })}
            <td className="py-1 text-right tabular-nums">{`#${rank[i]}`}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function FlowChanges({ answer, shown }: { answer: Answer; shown: Entry[] }) {
  const formats = useDataFormats(useParams().projectId);
  const { scen, base, columns, regimeSeries } = React.useMemo(() => {
    const scen = shown.filter((s) => isObject(s.flow_summary));
    const base = answer.baseline && isObject(answer.baseline.flow_summary) ? answer.baseline : null;
    const columns = [
      ...(base ? [{ key: "baseline", title: "Baseline", summary: base.flow_summary as FlowSummary, period: base.period ?? null, isBase: true }] : []),
      ...scen.map((s) => ({ key: s.id, title: s.name, summary: s.flow_summary as FlowSummary, period: s.period ?? null, isBase: false })),
    ];
    const regimeSeries = columns
      .filter((c) => Array.isArray(c.summary.regime) && c.summary.regime.some(isFiniteNumber))
      .map((c) => ({ name: c.title, values: (c.summary.regime ?? []).map(toNum), dashed: c.isBase }));
    return { scen, base, columns, regimeSeries };
  }, [answer, shown]);
  if (scen.length === 0) return null;
  const bp = answer.baseline?.period ?? null;
  const periodsDiffer = scen.some((s) => (s.period?.start ?? null) !== (bp?.start ?? null) || (s.period?.end ?? null) !== (bp?.end ?? null));
  const years = (p: Period | null) => (p ? `${p.start.slice(0, 4)}–${p.end.slice(0, 4)}` : null);
  const incomplete = columns.some((c) => !isFiniteNumber(c.summary.complete_years) || c.summary.complete_years === 0);
  return (
    <KitSection
      label="Flow changes"
      description={
        (answer.gauge ? `At ${answer.gauge}: ` : "") +
        (base
          ? "Average flow in each month, and how high flows, low flows and timing change from the baseline (the project’s latest run)."
          : "Average flow in each month, with high-flow, low-flow and timing indicators. Run the project itself to see changes from a baseline.")
      }
    >
      {regimeSeries.length > 0 && (
        <figure aria-label="Average flow in each month for the baseline and each scenario">
          <SimpleLineChart height={260} labels={MONTHS} series={regimeSeries} />
        </figure>
      )}
      <div className="overflow-x-auto">
        <table className="w-full text-sm" data-testid="flow-changes">
          <thead>
            <tr className="border-b text-left text-xs text-muted-foreground">
              <th className="py-1 font-medium">Indicator</th>
              {columns.map((c) => (
                <th key={c.key} className="py-1 text-right font-medium">
                  <div>{c.title}</div>
                  {periodsDiffer && years(c.period) && <div className="font-normal">{years(c.period)}</div>}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {FLOW_INDICATORS.map((ind) => (
              <tr key={ind.key} className="border-b">
                <td className="py-1" title={ind.description}>
                  <div>{ind.label}</div>
                  <div className="text-xs text-muted-foreground">{ind.description}</div>
                </td>
                {columns.map((c) => {
                  const v = c.summary[ind.key];
                  if (!isFiniteNumber(v))
                    return (
                      <td key={c.key} className="py-1 text-right">
                        —
                      </td>
                    );
                  const b = base ? (base.flow_summary as FlowSummary)[ind.key] : undefined;
                  const change = !c.isBase && isFiniteNumber(b) ? changeFromBaseline(v, b, ind.kind) : null;
                  return (
                    <td key={c.key} className="py-1 text-right tabular-nums">
                      <div>{formatIndicatorValue(v, ind.kind, formats)}</div>
                      {change && <div className={cn("text-xs", change.muted && "text-muted-foreground")}>{change.text}</div>}
                    </td>
                  );
                })}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {periodsDiffer && (
        <p className="text-xs text-muted-foreground">
          Some scenarios cover other years than the baseline, so their changes include differences between the periods.
        </p>
      )}
      {incomplete && <p className="text-xs text-muted-foreground">Annual indicators need at least one complete year in the run; they show — otherwise.</p>}
    </KitSection>
  );
}

const supplyNum = (v: unknown) => {
  if (!isFiniteNumber(v)) return "—";
  const a = Math.abs(v);
  return a >= 100 ? v.toFixed(0) : a >= 10 ? v.toFixed(1) : v.toFixed(2);
};

function SupplyCells({ d }: { d: Demand }) {
  const days = d.days_with_demand ?? 0;
  const short = d.shortfall_days ?? 0;
  return (
    <>
      <td className="py-1 text-right tabular-nums">{supplyNum(d.mean_demand)}</td>
      <td className="py-1 text-right tabular-nums">{supplyNum(d.mean_delivered)}</td>
      <td className="py-1 text-right tabular-nums">{isFiniteNumber(d.percent_met) ? `${d.percent_met.toFixed(1)}%` : "—"}</td>
      <td className="py-1 text-right tabular-nums">
        <div>{days === 0 ? "—" : `${((1 - short / days) * 100).toFixed(1)}%`}</div>
        <div className="text-xs text-muted-foreground">{`${short.toLocaleString()} short of ${days.toLocaleString()} days`}</div>
      </td>
    </>
  );
}

function waterNotes(notes: unknown): string[] {
  if (typeof notes === "string") return [notes];
  if (Array.isArray(notes))
    return notes.map((n) => (typeof n === "string" ? n : isObject(n) && typeof n.message === "string" ? n.message : "")).filter((x) => x !== "");
  return [];
}

function WaterSupply({ shown }: { shown: Entry[] }) {
  const rows = shown.filter((s) => (s.water_use?.demands?.length ?? 0) > 0 || waterNotes(s.water_use?.notes).length > 0);
  if (!rows.some((s) => (s.water_use?.demands?.length ?? 0) > 0) && rows.length === 0) return null;
  return (
    <KitSection
      label="Water supply"
      description="Withdrawals are taken only when the river carries enough (above any minimum flow). Volume met is the share of the demand delivered; days met in full is the supply’s reliability."
    >
      <table className="w-full text-sm" data-testid="water-supply">
        <thead>
          <tr className="border-b text-left text-xs text-muted-foreground">
            <th className="py-1 font-medium">Scenario</th>
            <th className="py-1 text-right font-medium">Mean demand (m³/s)</th>
            <th className="py-1 text-right font-medium">Mean delivered (m³/s)</th>
            <th className="py-1 text-right font-medium">Volume met</th>
            <th className="py-1 text-right font-medium">Days met in full</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((s) => {
            const demands = s.water_use?.demands ?? [];
            if (demands.length === 0) return null;
            if (demands.length === 1)
              return (
                <tr key={s.id} className="border-b font-medium">
                  <td className="py-1">{s.name}</td>
                  <SupplyCells d={demands[0]} />
                </tr>
              );
            return (
              <React.Fragment key={s.id}>
                {demands.map((d, i) => (
                  <tr key={i} className="border-b">
                    <td className="py-1">
                      <div>{s.name}</div>
                      <div className="text-xs text-muted-foreground">{d.name}</div>
                    </td>
                    <SupplyCells d={d} />
                  </tr>
                ))}
                {s.water_use?.total && (
                  <tr className="border-b font-medium">
                    <td className="py-1">{`${s.name}: all withdrawals`}</td>
                    <SupplyCells d={s.water_use.total} />
                  </tr>
                )}
              </React.Fragment>
            );
          })}
        </tbody>
      </table>
      {rows.flatMap((s) =>
        waterNotes(s.water_use?.notes).map((n, i) => <p key={`${s.id}-${i}`} className="text-xs text-muted-foreground">{`${s.name}: ${n}`}</p>),
      )}
    </KitSection>
  );
}
