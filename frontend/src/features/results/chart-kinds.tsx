// The chart kinds of the Hydrographs view other than the hydrograph itself:
// flow duration, scatter, residuals, monthly, storage, water balance,
// snowpack, forcings and the custom chart.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { Link } from "react-router";
import { Area, AreaChart, Bar, BarChart, CartesianGrid, Legend, Line, LineChart, ReferenceLine, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { resultsQueries, type CatalogueSeries, type SeriesCatalog, type WaterBalanceAnswer } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Label } from "@/components/ui/label";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { Tooltip as HintTooltip } from "@/components/ui/tooltip";
import {
  boundsOfRows,
  canAddSeries,
  compactTick,
  filterRows,
  selectionSummary,
  seriesColour,
  seriesUnit,
  shouldAnimate,
  sixColourPalette,
  thinColumnIndices,
  thinRows,
  tooltipValue,
  unitGroupKey,
  unitGroups,
  type ChartRow,
  type DateRange,
} from "@/lib/chart-display";
import { flowDurationRows } from "./flow-duration";
import { gridDash } from "@/lib/chart-style";
import type { ResultChartKind } from "@/lib/formats";
import { isFlowLike, isForcingLike, missingOutputText, seriesRole } from "./results-view";
import { isPlainObject } from "@/lib/storage";
import { TimeChart, axisTitle, legendProps, tooltipContent, useChartTheme, type TimeLine } from "./chart-frame";
import { PairScatter } from "./pair-scatter";
import { balanceChartWidth, GoToRun, LoadError } from "./shared";
import { useResults } from "./results-state";
import { isFiniteNumber } from "@/lib/numbers";

export const CHART_GROUPS: { title: string; kinds: { id: ResultChartKind; label: string; description: string }[] }[] = [
  {
    title: "Flow",
    kinds: [
      { id: "hydrograph", label: "Hydrograph", description: "Observed and simulated flow over time" },
      { id: "fdc", label: "Flow duration", description: "How often each flow is exceeded" },
      { id: "scatter", label: "Observed vs simulated", description: "Each time step, simulated against observed" },
      { id: "residuals", label: "Residuals", description: "Simulated minus observed over time" },
      { id: "monthly", label: "Monthly", description: "Average flow and bias by month" },
    ],
  },
  {
    title: "Water",
    kinds: [
      { id: "storage", label: "Storage", description: "Water held in each compartment" },
      { id: "water-balance", label: "Water balance", description: "Inputs, outputs and closure error" },
      { id: "snowpack", label: "Snowpack", description: "Snow water equivalent over time" },
      { id: "watershed-forcings", label: "Forcings", description: "Precipitation, temperature and other inputs" },
    ],
  },
  { title: "Other", kinds: [{ id: "explore", label: "Custom", description: "Plot any output series" }] },
];

const list = (v: unknown): unknown[] => (Array.isArray(v) ? v : []);
type Obj = Record<string, unknown>;
const obj = (v: unknown): Obj => (isPlainObject(v) ? (v as Obj) : {});

/** The names of the run's output files, for saying what an empty chart lacks. */
function useOutputNames(): string[] {
  const { projectId, kind } = useResults();
  const q = useQuery({ ...resultsQueries.outputFiles(projectId), enabled: kind === "storage" || kind === "snowpack" || kind === "watershed-forcings" });
  return React.useMemo(() => (q.data ?? []).map((f) => f.filename), [q.data]);
}

const NO_GROUPS: SeriesCatalog["groups"] = { hydrology: [], storage: [], forcing: [], other: [] };

function useCatalog() {
  const { catalogQ } = useResults();
  return React.useMemo(() => {
    const c = catalogQ.data;
    // The server sends no presets yet: what a preset holds is read with care.
    return { series: c?.series ?? [], groups: c?.groups ?? NO_GROUPS, presets: (c?.presets ?? []).map(obj) };
  }, [catalogQ.data]);
}

function catalogRows(series: readonly CatalogueSeries[], ids: readonly string[]): ChartRow[] {
  const chosen = series.filter((s) => ids.includes(s.id));
  if (!chosen.length) return [];
  const n = Math.min(...chosen.map((s) => s.timestamps.length));
  const rows: ChartRow[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const row: ChartRow = { timestamp: chosen[0].timestamps[i] };
    for (const s of chosen) row[s.id] = isFiniteNumber(s.values[i]) ? s.values[i] : null;
    rows[i] = row;
  }
  return rows;
}

function mbErrorSeries(report: WaterBalanceAnswer): (number | null)[] | undefined {
  const name = Object.keys(report.components).find((k) => k.toLowerCase().includes("mb error"));
  return name === undefined ? undefined : report.components[name].values;
}

function waterBalanceRows(report: WaterBalanceAnswer | undefined): ChartRow[] {
  const values = report && mbErrorSeries(report);
  if (!report || !values) return [];
  return report.timestamps.map((t, i) => ({ timestamp: t, "MB Error": isFiniteNumber(values[i]) ? values[i] : null }));
}

/** The date bounds of the active chart kind's rows. */
export function useKindBounds(hydroBounds: DateRange | undefined): DateRange | undefined {
  const { kind, projectId, customSelected } = useResults();
  const cat = useCatalog();
  const wbQ = useQuery({ ...resultsQueries.waterBalance(projectId, balanceChartWidth()), enabled: kind === "water-balance" });
  return React.useMemo(() => {
    if (kind === "hydrograph") return hydroBounds;
    if (kind === "water-balance") return boundsOfRows(waterBalanceRows(wbQ.data));
    if (kind === "explore") return boundsOfRows(catalogRows(cat.series, customSelected));
    if (kind === "storage" || kind === "snowpack" || kind === "watershed-forcings") {
      const preset = cat.presets.find((p) => p.id === kind);
      const ids = list(preset?.panels)
        .flatMap((p) => list(obj(p).series_ids))
        .map(String);
      return boundsOfRows(catalogRows(cat.series, ids));
    }
    return undefined;
  }, [kind, hydroBounds, wbQ.data, cat, customSelected]);
}

function ConfigHint({ coverageKey }: { coverageKey?: string }) {
  const { projectId, optionsQ } = useResults();
  const coverage: Readonly<Record<string, string>> = optionsQ.data?.coverage ?? {};
  if (coverageKey && coverage[coverageKey] === "missing_config")
    return (
      <div className="flex justify-center gap-2">
        <Button asChild size="sm" variant="outline">
          <Link to={`/project/${projectId}/run#run-outputs`}>Configure outputs</Link>
        </Button>
        <Button asChild size="sm" variant="ghost">
          <Link to={`/project/${projectId}/config`}>Open model files</Link>
        </Button>
      </div>
    );
  return <GoToRun projectId={projectId} />;
}

// ---------- the common line chart ----------

function CommonChart({
  rows,
  lines,
  height,
  title,
  references,
  showXAxis,
  rightTitle,
  logScale,
}: {
  rows: ChartRow[];
  lines: TimeLine[];
  height: number;
  title?: string;
  references?: { value: number; label: string }[];
  showXAxis?: boolean;
  rightTitle?: string;
  logScale?: boolean;
}) {
  const r = useResults();
  const theme = useChartTheme();
  const win = React.useMemo(() => thinRows(filterRows(rows, r.range.min, r.range.max), 1500), [rows, r.range.min, r.range.max]);
  const bounds = React.useMemo(() => boundsOfRows(rows), [rows]);
  const onRange = React.useCallback(
    (min: string, max: string) => bounds && r.setRange({ min: min < bounds.min ? bounds.min : min, max: max > bounds.max ? bounds.max : max }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [bounds],
  );
  const formatValue = React.useCallback((v: unknown, l: TimeLine | undefined) => tooltipValue(v, l?.unit), []);
  return (
    <TimeChart
      rows={win}
      lines={lines}
      height={height}
      style={r.style}
      theme={theme}
      tickDate={r.dateText}
      titleDate={r.dateTimeText}
      formatValue={formatValue}
      formatTick={compactTick}
      leftTitle={title}
      rightTitle={rightTitle}
      references={references}
      yWidth={52}
      connectNulls
      legend={lines.length >= 2}
      showXAxis={showXAxis}
      logScale={logScale}
      onRange={onRange}
      onReset={() => r.resetRange(bounds)}
    />
  );
}

function Panels({ preset, emptyTitle, emptyText, coverageKey }: { preset: Obj | undefined; emptyTitle: string; emptyText: string; coverageKey?: string }) {
  const r = useResults();
  const cat = useCatalog();
  const theme = useChartTheme();
  const palette = sixColourPalette(theme.palette);
  if (!preset || preset.available !== true) return <EmptyState title={emptyTitle} description={emptyText} action={<ConfigHint coverageKey={coverageKey} />} />;
  const panels = list(preset.panels).map(obj);
  if (!panels.length) return <EmptyState title="No forcing panels matched for this project." />;
  const missing = list(preset.missing).map(String);
  const h = panels.length === 1 ? r.chartHeight : Math.round(Math.max(280, 0.65 * r.chartHeight));
  return (
    <div className="flex flex-col gap-3">
      {missing.length > 0 && <p className="text-xs text-muted-foreground">{missing.join(" · ")}</p>}
      {panels.map((p, i) => {
        const ids = list(p.series_ids).map(String);
        const rows = catalogRows(cat.series, ids);
        const lines = cat.series
          .filter((s) => ids.includes(s.id))
          .map((s, j) => ({ key: s.id, name: s.label, color: seriesColour(s.id, j, r.style.custom_series_colors, palette), unit: seriesUnit(s).display }));
        return (
          <section key={`${String(p.title)}-${i}`}>
            <h3 className="px-1 text-xs font-medium">
              {String(p.title ?? "")} <span className="text-muted-foreground">{String(p.unit ?? "")}</span>
            </h3>
            {ids.length === 0 ? (
              <EmptyState title="No matching series for this panel." />
            ) : (
              <CommonChart
                rows={rows}
                lines={lines}
                height={h}
                title={String(p.unit ?? "")}
                showXAxis={i === panels.length - 1}
                references={list(p.reference_lines)
                  .map(obj)
                  .filter((x) => isFiniteNumber(x.value))
                  .map((x) => ({ value: x.value as number, label: String(x.label ?? "") }))}
              />
            )}
          </section>
        );
      })}
    </div>
  );
}

// ---------- the kinds ----------

function FlowDuration() {
  const r = useResults();
  const theme = useChartTheme();
  const q = useQuery(resultsQueries.flowDuration(r.projectId, r.pairId || undefined));
  if (q.isLoading) return <LoadingState />;
  if (q.isError) return <LoadError subject="flow duration curve" error={q.error} />;
  const single = q.data?.single_series === true;
  const curves = flowDurationRows(q.data);
  const hasPair = r.series.some((s) => seriesRole(s) === "observed") && r.series.some((s) => seriesRole(s) === "simulated");
  const palette = sixColourPalette(theme.palette);
  const names = single ? ["Flow"] : hasPair ? ["Observed", "Simulated"] : ["Series A", "Series B"];
  const colours = single || !hasPair ? [palette[0], palette[1]] : [theme.chrome.observed, palette[0]];
  const rows = thinRows(curves.rows, 1500);
  if (!rows.length || !rows.some((x) => x.a != null || x.b != null))
    return (
      <EmptyState
        title="No flow duration curve data"
        description="Run the model with observed data to generate FDC"
        action={<GoToRun projectId={r.projectId} />}
      />
    );
  const Content = tooltipContent(
    theme.chrome,
    (l) => `${String(l)}% exceedance`,
    (v) => (isFiniteNumber(v) ? r.num(v) : undefined),
  );
  const tickFmt = (v: number) => (Math.abs(v - Math.round(v)) < 1e-6 ? String(Math.round(v)) : v.toFixed(1));
  return (
    <div style={{ height: r.chartHeight }} data-testid="fdc-chart">
      <ResponsiveContainer width="100%" height="100%" key={theme.key}>
        <LineChart data={rows} margin={{ top: 8, right: 28, bottom: 16, left: 8 }}>
          {r.style.show_grid && <CartesianGrid stroke={theme.chrome.grid} strokeDasharray={gridDash(r.style.grid_style)} />}
          <XAxis
            dataKey="exceedance"
            type="number"
            domain={[0, 100]}
            ticks={[0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100]}
            tickFormatter={tickFmt}
            tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }}
            label={axisTitle("Exceedance Probability (%)", r.style, theme.chrome, "bottom")}
            height={44}
            stroke={theme.chrome.grid}
          />
          <YAxis
            scale="log"
            domain={["auto", "auto"]}
            allowDataOverflow
            width={56}
            tickFormatter={compactTick}
            tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }}
            label={axisTitle(`Flow (${r.unit})`, r.style, theme.chrome, "left")}
            stroke={theme.chrome.grid}
          />
          {r.style.show_tooltips && <Tooltip content={Content} isAnimationActive={false} />}
          {r.style.show_legend && <Legend {...legendProps(r.style)} />}
          <Line
            dataKey="a"
            name={names[0]}
            stroke={colours[0]}
            dot={false}
            connectNulls={curves.hasSecond}
            strokeWidth={r.style.line_stroke_width}
            isAnimationActive={shouldAnimate(rows.length, r.style.animation)}
          />
          {curves.hasSecond && (
            <Line
              dataKey="b"
              name={names[1]}
              stroke={colours[1]}
              dot={false}
              connectNulls
              strokeWidth={r.style.line_stroke_width}
              isAnimationActive={shouldAnimate(rows.length, r.style.animation)}
            />
          )}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}

/** The observed and simulated points of the hydrographs, paired by position. */
export function useScatterPoints(limit: number) {
  const { series, pair } = useResults();
  return React.useMemo(() => {
    // The chosen gauge's two series; without a scored pair the first of each role.
    const obs = (pair && series.find((s) => s.variable === pair.observed_label)) ?? series.find((s) => seriesRole(s) === "observed");
    const sim = (pair && series.find((s) => s.variable === pair.simulated_column)) ?? series.find((s) => seriesRole(s) === "simulated") ?? series[0];
    // The steps where both have a value, thinned for drawing (peaks of either kept) before any point is made.
    let points: { observed: number; simulated: number; timestamp: unknown }[] = [];
    if (obs && sim && obs !== sim) {
      const n = Math.min(obs.values.length, sim.values.length);
      const both: number[] = [];
      for (let i = 0; i < n; i++) if (typeof obs.values[i] === "number" && typeof sim.values[i] === "number") both.push(i);
      const keep = thinColumnIndices(both.length, [both.map((i) => obs.values[i]), both.map((i) => sim.values[i])], limit);
      points = keep.map((row) => {
        const i = both[row];
        return { observed: obs.values[i] as number, simulated: sim.values[i] as number, timestamp: obs.timestamps[i] };
      });
    }
    const inferred = !(series.some((s) => s.role === "observed") && series.some((s) => s.role === "simulated")) && !obs?.source;
    return { points, inferred };
  }, [series, limit, pair]);
}

const SCATTER_MARGIN = { top: 8, right: 28, bottom: 16, left: 8 };

function ScatterKind() {
  const r = useResults();
  const theme = useChartTheme();
  const { points, inferred } = useScatterPoints(2500);
  const palette = sixColourPalette(theme.palette);
  const { style, chartHeight, unit, num } = r;
  const frame = React.useMemo(
    () => ({
      grid: style.show_grid && { dash: gridDash(style.grid_style) },
      tick: { fill: theme.chrome.tick, fontSize: style.tick_font_size },
      xLabel: axisTitle(`Observed (${unit})`, style, theme.chrome, "bottom"),
      yLabel: axisTitle(`Simulated (${unit})`, style, theme.chrome, "left"),
    }),
    [style, theme, unit],
  );
  const fill = palette[0];
  const tooltip = React.useCallback(
    (p: { observed: number; simulated: number }) => ({
      title: "Observed vs simulated",
      entries: [
        { name: "Observed", color: fill, value: num(p.observed) },
        { name: "Simulated", color: fill, value: num(p.simulated) },
      ],
    }),
    [fill, num],
  );
  if (!points.length) return <EmptyState title="No scatter data available" description="Requires both observed and simulated data" />;
  return (
    <div className="flex flex-col gap-1">
      {inferred && (
        <p className="px-1 text-xs text-warning">
          Observed/simulated labels are inferred — explicit source tags not found. Showing first two available series.
        </p>
      )}
      <PairScatter
        points={points}
        theme={theme}
        height={chartHeight}
        tickCount={6}
        minTop={1}
        margin={SCATTER_MARGIN}
        grid={frame.grid}
        tick={frame.tick}
        tickFormatter={compactTick}
        xLabel={frame.xLabel}
        yLabel={frame.yLabel}
        xHeight={44}
        yWidth={56}
        name="Data"
        fill={fill}
        opacity={style.scatter_opacity}
        testId="scatter-chart"
        pointsTestId="scatter-points"
        tooltip={style.show_tooltips ? tooltip : undefined}
      />
    </div>
  );
}

function Residuals() {
  const r = useResults();
  const theme = useChartTheme();
  const q = useQuery(resultsQueries.residuals(r.projectId, r.pairId || undefined));
  if (q.isLoading) return <LoadingState />;
  if (q.isError) return <LoadError subject="residuals" error={q.error} />;
  const d = q.data;
  const ts = d?.timestamps ?? [];
  const rows = d?.available
    ? thinRows(
        d.residuals.map((v, i) => ({ timestamp: ts[i] ?? String(i), residual: isFiniteNumber(v) ? v : null })),
        1500,
      )
    : [];
  if (!rows.length)
    return (
      <EmptyState
        title="No residuals data"
        description="Link observed streamflow in your RVI/RVT setup to compare against simulated discharge."
        action={<GoToRun projectId={r.projectId} />}
      />
    );
  const colour = theme.palette[4] ?? sixColourPalette(theme.palette)[4];
  const Content = tooltipContent(theme.chrome, r.dateTimeText, (v) => (isFiniteNumber(v) ? r.num(v) : undefined));
  return (
    <div style={{ height: r.chartHeight }} data-testid="residuals-chart">
      <ResponsiveContainer width="100%" height="100%" key={theme.key}>
        <AreaChart data={rows} margin={{ top: 8, right: 40, bottom: 4, left: 8 }}>
          <defs>
            <linearGradient id="residual-fill" x1="0" y1="0" x2="0" y2="1">
              <stop offset="0%" stopColor={colour} stopOpacity={0.45} />
              <stop offset="100%" stopColor={colour} stopOpacity={0.05} />
            </linearGradient>
          </defs>
          {r.style.show_grid && <CartesianGrid stroke={theme.chrome.grid} strokeDasharray={gridDash(r.style.grid_style)} vertical={false} />}
          <XAxis
            dataKey="timestamp"
            tickFormatter={r.dateText}
            minTickGap={36}
            interval="preserveStartEnd"
            tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }}
            height={40}
            stroke={theme.chrome.grid}
          />
          <YAxis
            width={56}
            tickFormatter={compactTick}
            tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }}
            label={axisTitle(`Residual (${r.unit})`, r.style, theme.chrome, "left")}
            stroke={theme.chrome.grid}
          />
          {r.style.show_tooltips && <Tooltip content={Content} isAnimationActive={false} />}
          <ReferenceLine y={0} stroke={theme.chrome.reference} strokeDasharray="4 4" />
          <Area
            dataKey="residual"
            name="Residual"
            stroke={colour}
            fill="url(#residual-fill)"
            isAnimationActive={shouldAnimate(rows.length, r.style.animation)}
          />
        </AreaChart>
      </ResponsiveContainer>
    </div>
  );
}

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function Monthly() {
  const r = useResults();
  const theme = useChartTheme();
  const pair = r.pairId || undefined;
  const q = useQuery(resultsQueries.monthlyBias(r.projectId, pair));
  if (q.isLoading) return <LoadingState />;
  if (q.isError) return <LoadError subject="monthly bias" error={q.error} />;
  const months = q.data?.months ?? [];
  if (!months.length)
    return (
      <EmptyState
        title="No monthly bias data"
        description={q.data?.message || "Requires dated observed and simulated pairs."}
        action={<GoToRun projectId={r.projectId} />}
      />
    );
  const bars = months.flatMap((m) => (isFiniteNumber(m.pbias) ? [{ month: MONTHS[(((m.month - 1) % 12) + 12) % 12], pbias: m.pbias }] : []));
  const palette = sixColourPalette(theme.palette);
  const Content = tooltipContent(
    theme.chrome,
    (l) => String(l),
    (v) => (isFiniteNumber(v) ? r.num(v) : undefined),
  );
  return (
    <div className="flex flex-col gap-3" data-testid="monthly-chart">
      <Table>
        <TableHeader>
          <TableRow>
            {["Month", "Obs", "Sim", "PBIAS %", "n"].map((h) => (
              <TableHead key={h}>{h}</TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>
          {months.map((m, i) => (
            <TableRow key={i}>
              <TableCell>{MONTHS[(((m.month - 1) % 12) + 12) % 12]}</TableCell>
              <TableCell className="tabular-nums">{r.num(m.observed_mean)}</TableCell>
              <TableCell className="tabular-nums">{r.num(m.simulated_mean)}</TableCell>
              <TableCell className="tabular-nums">{r.num(m.pbias)}</TableCell>
              <TableCell className="tabular-nums">{String(m.n)}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
      {bars.length >= 3 && (
        <div style={{ height: Math.min(320, r.chartHeight) }}>
          <ResponsiveContainer width="100%" height="100%" key={theme.key}>
            <BarChart data={bars} margin={{ top: 8, right: 40, bottom: 4, left: 8 }}>
              {r.style.show_grid && <CartesianGrid stroke={theme.chrome.grid} strokeDasharray={gridDash(r.style.grid_style)} vertical={false} />}
              <XAxis dataKey="month" tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }} stroke={theme.chrome.grid} />
              <YAxis
                width={56}
                tickFormatter={compactTick}
                tick={{ fill: theme.chrome.tick, fontSize: r.style.tick_font_size }}
                label={axisTitle("PBIAS %", r.style, theme.chrome, "left")}
                stroke={theme.chrome.grid}
              />
              {r.style.show_tooltips && <Tooltip content={Content} isAnimationActive={false} cursor={{ fill: theme.chrome.grid }} />}
              <ReferenceLine y={0} stroke={theme.chrome.reference} strokeDasharray="4 4" />
              <Bar dataKey="pbias" name="PBIAS %" fill={palette[0]} radius={[3, 3, 0, 0]} isAnimationActive={r.style.animation} />
            </BarChart>
          </ResponsiveContainer>
        </div>
      )}
    </div>
  );
}

function WaterBalance() {
  const r = useResults();
  const q = useQuery(resultsQueries.waterBalance(r.projectId, balanceChartWidth()));
  const theme = useChartTheme();
  if (q.isLoading) return <LoadingState />;
  if (q.isError) return <LoadError subject="water balance data" error={q.error} />;
  const rows = waterBalanceRows(q.data);
  if (!rows.length)
    return (
      <EmptyState
        title="No WatershedStorage.csv"
        description="Run the model with watershed storage output enabled."
        action={<GoToRun projectId={r.projectId} />}
      />
    );
  const c = q.data?.closure ?? {};
  const table = (
    [
      ["Cum. in", c.cum_inputs_final],
      ["Cum. out", c.cum_outflow_final],
      ["ET", c.cum_losses_final],
      ["Δstorage", c.storage_delta],
    ] as const
  ).filter(([, v]) => isFiniteNumber(v));
  const palette = sixColourPalette(theme.palette);
  return (
    <div className="flex flex-col gap-3" data-testid="water-balance-chart">
      <CommonChart
        rows={rows}
        lines={[{ key: "MB Error", name: "Mass-balance error", color: seriesColour("MB Error", 0, r.style.custom_series_colors, palette), unit: "mm" }]}
        height={r.chartHeight}
        title="MB Error (mm)"
        references={[{ value: 0, label: "0" }]}
      />
      {table.length > 0 && (
        <Table className="max-w-md">
          <TableHeader>
            <TableRow>
              <TableHead>Quantity</TableHead>
              <TableHead>Final</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {table.map(([name, v]) => (
              <TableRow key={name}>
                <TableCell>{name}</TableCell>
                <TableCell className="tabular-nums">{isFiniteNumber(v) ? `${r.num(v)} mm` : r.num(v)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      )}
    </div>
  );
}

function Snowpack() {
  const r = useResults();
  const cat = useCatalog();
  const outputNames = useOutputNames();
  const theme = useChartTheme();
  const preset = cat.presets.find((p) => p.id === "snowpack");
  const panel = obj(list(preset?.panels)[0]);
  if (!preset || preset.available !== true)
    return (
      <EmptyState
        title="No snowpack data"
        description={String(
          list(preset?.missing)[0] ??
            missingOutputText(outputNames, "WatershedStorage.csv", "Run the model to generate watershed storage output with a Snow column."),
        )}
        action={<ConfigHint coverageKey="snowpack" />}
      />
    );
  const ids = list(panel.series_ids).map(String);
  const palette = sixColourPalette(theme.palette);
  const lines = cat.series
    .filter((s) => ids.includes(s.id))
    .map((s, j) => ({ key: s.id, name: s.label, color: seriesColour(s.id, j, r.style.custom_series_colors, palette), unit: seriesUnit(s).display }));
  return <CommonChart rows={catalogRows(cat.series, ids)} lines={lines} height={r.chartHeight} title={String(panel.unit || "mm SWE")} />;
}

const GROUP_TITLES: Record<string, string> = { hydrology: "Hydrology", storage: "Model storage", forcing: "Forcings", other: "Other" };

function customDefault(cat: ReturnType<typeof useCatalog>): string[] {
  const hydro = cat.groups.hydrology;
  if (hydro.length) return hydro.slice(0, 3);
  const flow = cat.series.filter((s) => isFlowLike({ role: s.role, variable: s.variable, unit: s.unit, label: s.label }));
  if (flow.length) return flow.slice(0, 3).map((s) => s.id);
  const storage = cat.groups.storage;
  if (storage.length) return storage.slice(0, 3);
  const groups = unitGroups(cat.series);
  const plain = groups.find((g) => g.members.every((s) => !isForcingLike({ role: s.role, variable: s.variable, unit: s.unit, label: s.label })));
  return (plain ?? groups[0])?.members.slice(0, 3).map((s) => s.id) ?? [];
}

const ROLE_BADGE: Record<string, string> = {
  observed: "border-transparent bg-foreground/10",
  simulated: "border-transparent bg-primary/12 text-primary",
  forcing: "border-transparent bg-warning/15 text-warning",
};

function Custom() {
  const r = useResults();
  const cat = useCatalog();
  const theme = useChartTheme();
  React.useEffect(() => {
    if (r.customSelected.length === 0 && cat.series.length) r.setCustomSelected(customDefault(cat));
  }, [cat]); // eslint-disable-line react-hooks/exhaustive-deps
  const chosen = cat.series.filter((s) => r.customSelected.includes(s.id));
  const groups = Object.entries(cat.groups)
    .map(([id, ids]) => ({
      id,
      title: GROUP_TITLES[id] ?? id,
      members: ids.map((x) => cat.series.find((s) => s.id === x)).filter((s): s is CatalogueSeries => !!s),
    }))
    .filter((g) => g.members.length > 0);
  const unitsNow = unitGroups(chosen);
  const dual = r.customSecondAxis && unitsNow.length === 2;
  const palette = sixColourPalette(theme.palette);
  const lines: TimeLine[] = chosen.map((s, j) => ({
    key: s.id,
    name: s.label,
    color: seriesColour(s.id, j, r.style.custom_series_colors, palette),
    unit: seriesUnit(s).display,
    axis: dual && unitsNow[1].members.includes(s) ? "right" : "left",
  }));
  const toggle = (id: string, on: boolean) => {
    const next = on ? [...r.customSelected, id] : r.customSelected.filter((x) => x !== id);
    r.setCustomSelected(next);
    if (r.customSecondAxis && unitGroups(cat.series.filter((s) => next.includes(s.id))).length !== 2) r.setCustomSecondAxis(false);
  };
  const firstUnit = chosen.length ? seriesUnit(chosen[0]).display : "";
  return (
    <div className="flex flex-col gap-3 md:flex-row" data-testid="custom-chart">
      <aside className="flex w-full shrink-0 flex-col gap-2 md:w-80">
        {groups.length === 0 ? (
          <p className="text-sm text-muted-foreground">No plottable series found in model output or input files.</p>
        ) : (
          groups.map((g) => (
            <section key={g.id}>
              <h3 className="px-1 text-xs font-medium text-muted-foreground">{g.title}</h3>
              <ul className="flex flex-col">
                {g.members.map((s) => {
                  const on = r.customSelected.includes(s.id);
                  const allowed = on || canAddSeries(chosen, s, r.customSecondAxis);
                  const hint = allowed
                    ? undefined
                    : r.customSecondAxis || new Set(chosen.map(unitGroupKey)).size >= 2
                      ? "At most two unit groups can be plotted together."
                      : `Requires same unit (${firstUnit}). Enable “Compare on dual axis” to add ${seriesUnit(s).display}.`;
                  const row = (
                    <label
                      className="flex min-h-7 items-center gap-2 rounded-md px-1 text-sm hover:bg-accent/60 data-[disabled=true]:opacity-50"
                      data-disabled={!allowed}
                    >
                      <Checkbox checked={on} disabled={!allowed} onCheckedChange={(v) => toggle(s.id, v === true)} aria-label={s.label} />
                      <span className="min-w-0 flex-1 truncate" title={s.label}>
                        {s.label}
                      </span>
                      <Badge variant="outline">{seriesUnit(s).display}</Badge>
                      {s.role && <Badge className={ROLE_BADGE[s.role] ?? "border-transparent bg-muted"}>{s.role}</Badge>}
                    </label>
                  );
                  return <li key={s.id}>{hint ? <HintTooltip content={hint}>{row}</HintTooltip> : row}</li>;
                })}
              </ul>
            </section>
          ))
        )}
        <div className="flex items-start justify-between gap-2 border-t pt-2">
          <div>
            <Label htmlFor="custom-dual">Compare on dual axis</Label>
            <p className="text-xs text-muted-foreground">Overlay up to two unit groups with separate left/right axes.</p>
          </div>
          <Switch
            id="custom-dual"
            checked={r.customSecondAxis}
            onCheckedChange={(on) => {
              r.setCustomSecondAxis(on);
              if (on) r.setLogScale(false);
            }}
          />
        </div>
        <p className="text-xs text-muted-foreground">{selectionSummary(chosen, r.customSecondAxis)}</p>
      </aside>
      <div className="min-w-0 flex-1">
        {chosen.length === 0 ? (
          <EmptyState
            title="Select series to plot"
            description="Choose one or more series from model output or input files."
            action={<ConfigHint coverageKey="explore" />}
          />
        ) : (
          <CommonChart
            rows={catalogRows(cat.series, r.customSelected)}
            lines={lines}
            height={r.chartHeight}
            title={dual ? unitsNow[0].display : unitsNow.length === 1 ? unitsNow[0].display : "Value"}
            rightTitle={dual ? unitsNow[1].display : undefined}
            logScale={r.logScale && !r.customSecondAxis}
          />
        )}
      </div>
    </div>
  );
}

/** The kinds drawn from one observed and simulated pair. */
const PAIR_KINDS: readonly ResultChartKind[] = ["hydrograph", "fdc", "scatter", "residuals", "monthly"];

/** The gauge the pair charts and the scores above them follow; shown when the run scored several. */
export function PairPicker() {
  const r = useResults();
  if (r.pairs.length < 2 || !PAIR_KINDS.includes(r.kind)) return null;
  const choose = (id: string) => {
    r.setPairId(id);
    const p = r.pairs.find((x) => String(x.pair_id) === id);
    // On the hydrograph the picked gauge is what is plotted.
    if (p && r.kind === "hydrograph")
      r.setSelected([String(p.observed_label), String(p.simulated_column)].filter((n) => r.series.some((s) => s.variable === n)));
  };
  return (
    <div className="flex items-center gap-1.5">
      <Label htmlFor="results-gauge" className="text-xs text-muted-foreground">
        Gauge
      </Label>
      <SimpleSelect
        id="results-gauge"
        aria-label="Gauge"
        value={r.pairId}
        onValueChange={choose}
        options={r.pairs.map((p) => ({ value: String(p.pair_id), label: r.gaugeName(p) }))}
        className="h-8 w-56"
      />
    </div>
  );
}

export function ChartKindView() {
  const { kind } = useResults();
  const cat = useCatalog();
  const outputNames = useOutputNames();
  switch (kind) {
    case "fdc":
      return <FlowDuration />;
    case "scatter":
      return <ScatterKind />;
    case "residuals":
      return <Residuals />;
    case "monthly":
      return <Monthly />;
    case "storage":
      return (
        <Panels
          preset={cat.presets.find((p) => p.id === "storage")}
          emptyTitle="No storage series"
          emptyText={String(
            list(cat.presets.find((p) => p.id === "storage")?.missing)[0] ??
              missingOutputText(outputNames, "WatershedStorage.csv", "Run the model to generate WatershedStorage with soil/channel columns."),
          )}
        />
      );
    case "water-balance":
      return <WaterBalance />;
    case "snowpack":
      return <Snowpack />;
    case "watershed-forcings": {
      const preset = cat.presets.find((p) => p.id === "watershed-forcings");
      return (
        <Panels
          preset={preset}
          emptyTitle="No watershed forcings"
          emptyText={
            preset
              ? list(preset.missing).map(String).join(" · ")
              : missingOutputText(outputNames, "ForcingFunctions.csv", "Add forcing CSV files under input/ or data/.")
          }
          coverageKey="watershedForcings"
        />
      );
    }
    case "explore":
      return <Custom />;
    default:
      return null;
  }
}
