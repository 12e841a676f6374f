// The plain charts of the analysis views: lines with shaded bands, grouped
// bars, and a correlation grid. Axes use round ticks over the drawn values.
import * as React from "react";
import { flushSync } from "react-dom";
import { Area, Bar, BarChart, CartesianGrid, ComposedChart, Line, Tooltip, XAxis, YAxis } from "recharts";
import type { LegendPayload } from "recharts";
import { categoryLabelInterval, lineChartRows, niceTicks } from "@/lib/chart-scale";
import type { LineBand, LineSeries } from "@/lib/chart-scale";
import { cn } from "@/lib/cn";
import { ChartLegend } from "./chart-legend";
import { inChartTurn, notYetDrawn, useChartTurns } from "./chart-turns";

export { ChartLegend };

export const CHART_COLORS = ["var(--chart-1)", "var(--chart-2)", "var(--chart-3)", "var(--chart-4)", "var(--chart-5)"];

export const chartAxisProps = {
  stroke: "var(--chart-grid)",
  tick: { fill: "var(--chart-tick)", fontSize: 11 },
  tickLine: false,
} as const;

export const chartTooltipProps = {
  contentStyle: {
    background: "var(--chart-tooltip-bg)",
    border: "1px solid var(--chart-tooltip-border)",
    borderRadius: 6,
    fontSize: 12,
    color: "var(--chart-tooltip-label)",
  },
  labelStyle: { color: "var(--chart-tooltip-label)", fontWeight: 500 },
  isAnimationActive: false,
} as const;

const tickText = (v: number) => String(Number(v.toPrecision(6)));

// The value axes show every one of their round ticks (interval 0): they are
// few and spaced, and any other interval has Recharts measure each label in
// the page to choose which to show.

// For a grid without vertical lines: Recharts works out where they would go
// anyway, measuring every category's label to do so.
export const noGridLines = () => [];

// Past this many labels a line is drawn as the highs and lows of equal runs of
// points, so a long daily record stays quick to draw and keeps its peaks.
const MAX_DRAWN_POINTS = 400;

// Series a chart draws on each of its turns after the first.
const SERIES_PER_TURN = 4;
// Series a line chart adds, not yet drawn, on each of its first series turns.
const SERIES_JOINING_PER_TURN = 2;

interface ChartBox {
  width: number;
  height: number;
}

/**
 * The size of a chart's frame once it is the chart's turn to draw, null
 * before; it follows the frame when it is resized. Charts are given this size
 * instead of measuring themselves, which would draw them a second time.
 */
export function useChartBox(frame: React.RefObject<HTMLElement | null>): ChartBox | null {
  const [box, setBox] = React.useState<ChartBox | null>(null);
  const drawn = box !== null;
  React.useEffect(() => {
    if (drawn) return;
    return inChartTurn(() => {
      const el = frame.current;
      flushSync(() => setBox({ width: el?.clientWidth ?? 0, height: el?.clientHeight ?? 0 }));
    });
  }, [drawn, frame]);
  React.useEffect(() => {
    const el = frame.current;
    if (!drawn || !el || typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(() =>
      setBox((b) => (b && b.width === el.clientWidth && b.height === el.clientHeight ? b : { width: el.clientWidth, height: el.clientHeight })),
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [drawn, frame]);
  return box;
}

let textCanvas: CanvasRenderingContext2D | null | undefined;
/** The widest of some tick labels, measured on a canvas, which needs no layout. */
function widestLabel(labels: readonly string[]): number {
  if (textCanvas === undefined) {
    textCanvas = document.createElement("canvas").getContext("2d");
    if (textCanvas) textCanvas.font = `${chartAxisProps.tick.fontSize}px ${getComputedStyle(document.body).fontFamily}`;
  }
  // The longest texts only: hundreds of dates are all alike.
  const longest = labels.reduce((n, l) => Math.max(n, l.length), 0);
  let widest = 0;
  let measured = 0;
  for (const l of labels) {
    if (l.length < longest - 1 || measured++ >= 24) continue;
    widest = Math.max(widest, textCanvas ? textCanvas.measureText(l).width : 7 * l.length);
  }
  return widest;
}

const LINE_MARGIN = { top: 8, right: 12, bottom: 4, left: 4 };
const LINE_Y_AXIS_WIDTH = 56;
const LINE_TICK_GAP = 32;

/**
 * The label interval of a category axis over a plot this wide. Given the
 * number, Recharts no longer measures every label in the page, which forced
 * a layout for each of hundreds of dates.
 */
function labelInterval(labels: readonly string[], plotWidth: number, gap: number, band: boolean): number {
  return labels.length < 2 ? 0 : categoryLabelInterval(labels.length, widestLabel(labels), plotWidth, gap, band);
}

export type { LineBand, LineSeries } from "@/lib/chart-scale";

const NO_BANDS: readonly LineBand[] = [];

// Memoised: a view that re-renders around its charts (a toggle, a tab) leaves
// them as drawn instead of having Recharts lay out every series again.
export const SimpleLineChart = React.memo(function SimpleLineChart({
  labels,
  series,
  bands = NO_BANDS,
  height = 280,
  className,
}: {
  labels: readonly string[];
  series: readonly LineSeries[];
  bands?: readonly LineBand[];
  height?: number;
  className?: string;
}) {
  const { rows, ticks } = React.useMemo(() => {
    const { rows, lowest, highest } = lineChartRows(labels, series, bands, MAX_DRAWN_POINTS);
    return { rows, ticks: niceTicks(lowest, highest) };
  }, [labels, series, bands]);

  // Wider bands first, so narrower ones are drawn over them.
  const bandOrder = React.useMemo(() => {
    const width = (b: LineBand) => b.upper.reduce((sum, u, i) => sum + (Number.isFinite(u - b.lower[i]) ? u - b.lower[i] : 0), 0);
    return bands.map((b, k) => ({ b, k, w: width(b) })).sort((x, y) => y.w - x.w);
  }, [bands]);

  const legend = React.useMemo<LegendPayload[]>(
    () =>
      series.length + bands.length < 2
        ? []
        : [
            ...bandOrder.map(({ b, k }) => ({
              value: b.name,
              type: "line" as const,
              color: CHART_COLORS[(series.length + k) % CHART_COLORS.length],
              dataKey: `b${k}`,
            })),
            ...series.map((s, k) => ({ value: s.name, type: "line" as const, color: CHART_COLORS[k % CHART_COLORS.length], dataKey: `s${k}` })),
          ],
    [series, bands, bandOrder],
  );

  const plot = React.useRef<HTMLDivElement>(null);
  const box = useChartBox(plot);
  const width = box?.width ?? null;
  const count = bandOrder.length + series.length;
  // A chart whose series are drawn in one turn adds them in that turn.
  const joiningTurns = count > SERIES_PER_TURN ? Math.ceil(count / SERIES_JOINING_PER_TURN) : 0;
  const turns = useChartTurns(box !== null, joiningTurns + Math.ceil(count / SERIES_PER_TURN));
  const joined = Math.min(count, turns * SERIES_JOINING_PER_TURN);
  const drawnSeries = Math.min(count, Math.max(0, turns - joiningTurns) * SERIES_PER_TURN);
  const interval = React.useMemo(
    () =>
      width === null
        ? 0
        : labelInterval(
            rows.map((r) => String(r.label)),
            width - LINE_MARGIN.left - LINE_MARGIN.right - LINE_Y_AXIS_WIDTH,
            LINE_TICK_GAP,
            false,
          ),
    [rows, width],
  );

  return (
    <div className={cn("flex w-full flex-col", className)} style={{ height }} data-testid="line-chart">
      <div ref={plot} className="min-h-0 flex-1">
        {box !== null && (
          <ComposedChart width={box.width} height={box.height} data={rows} margin={LINE_MARGIN}>
            <CartesianGrid strokeDasharray="3 3" stroke="var(--chart-grid)" vertical={false} verticalCoordinatesGenerator={noGridLines} />
            <XAxis dataKey="label" {...chartAxisProps} interval={interval} />
            <YAxis
              {...chartAxisProps}
              ticks={ticks}
              interval={0}
              domain={[ticks[0], ticks[ticks.length - 1]]}
              tickFormatter={tickText}
              width={LINE_Y_AXIS_WIDTH}
            />
            <Tooltip
              {...chartTooltipProps}
              formatter={(v) => (Array.isArray(v) ? v.map((x) => tickText(Number(x))).join(" – ") : typeof v === "number" ? tickText(v) : "—")}
            />
            {bandOrder.slice(0, joined).map(({ b, k }, i) => (
              <Area
                key={`b${k}`}
                dataKey={`b${k}`}
                name={b.name}
                stroke="none"
                fill={CHART_COLORS[(series.length + k) % CHART_COLORS.length]}
                fillOpacity={0.18}
                isAnimationActive={false}
                connectNulls={false}
                activeDot={false}
                shape={i < drawnSeries ? undefined : notYetDrawn}
              />
            ))}
            {series.slice(0, Math.max(0, joined - bandOrder.length)).map((s, k) => (
              <Line
                key={`s${k}`}
                dataKey={`s${k}`}
                name={s.name}
                stroke={CHART_COLORS[k % CHART_COLORS.length]}
                strokeWidth={1.5}
                strokeDasharray={s.dashed ? "5 4" : undefined}
                dot={false}
                isAnimationActive={false}
                connectNulls={s.joined ?? false}
                shape={bandOrder.length + k < drawnSeries ? undefined : notYetDrawn}
              />
            ))}
          </ComposedChart>
        )}
      </div>
      {legend.length > 0 && <ChartLegend items={legend} margin={LINE_MARGIN} />}
    </div>
  );
});

export const SimpleBarChart = React.memo(function SimpleBarChart({
  categories,
  series,
  xLabel,
  yLabel,
  height = 240,
  className,
}: {
  categories: readonly string[];
  series: readonly { name: string; values: readonly number[] }[];
  xLabel?: string;
  yLabel?: string;
  height?: number;
  className?: string;
}) {
  const { rows, ticks } = React.useMemo(() => {
    const all = series.flatMap((s) => s.values.filter(Number.isFinite));
    const lo = Math.min(0, ...all);
    const hi = Math.max(0, ...all);
    return {
      rows: categories.map((c, i) => Object.fromEntries([["category", c], ...series.map((s, k) => [`s${k}`, s.values[i] ?? null])])),
      ticks: niceTicks(lo, hi),
    };
  }, [categories, series]);
  const legend = React.useMemo<LegendPayload[]>(
    () =>
      series.length < 2 ? [] : series.map((s, k) => ({ value: s.name, type: "rect" as const, color: CHART_COLORS[k % CHART_COLORS.length], dataKey: `s${k}` })),
    [series],
  );
  const plot = React.useRef<HTMLDivElement>(null);
  const box = useChartBox(plot);
  const width = box?.width ?? null;
  const drawnSeries = Math.min(series.length, SERIES_PER_TURN * useChartTurns(box !== null, Math.ceil(series.length / SERIES_PER_TURN)));
  const yAxisWidth = yLabel ? 68 : 52;
  const margin = { top: 8, right: 12, bottom: xLabel ? 16 : 4, left: 4 };
  const interval = React.useMemo(
    () => (width === null ? 0 : labelInterval(categories, width - LINE_MARGIN.left - LINE_MARGIN.right - yAxisWidth, 8, true)),
    [categories, width, yAxisWidth],
  );
  return (
    <div className={cn("flex w-full flex-col", className)} style={{ height }} data-testid="bar-chart">
      <div ref={plot} className="min-h-0 flex-1">
        {box !== null && (
          <BarChart width={box.width} height={box.height} data={rows} margin={margin}>
            <CartesianGrid strokeDasharray="3 3" stroke="var(--chart-grid)" vertical={false} verticalCoordinatesGenerator={noGridLines} />
            <XAxis
              dataKey="category"
              {...chartAxisProps}
              interval={interval}
              label={xLabel ? { value: xLabel, position: "insideBottom", offset: -10, fill: "var(--chart-tick)", fontSize: 11 } : undefined}
            />
            <YAxis
              {...chartAxisProps}
              ticks={ticks}
              interval={0}
              domain={[ticks[0], ticks[ticks.length - 1]]}
              tickFormatter={tickText}
              width={yAxisWidth}
              label={
                yLabel
                  ? { value: yLabel, angle: -90, position: "insideLeft", offset: 0, fill: "var(--chart-tick)", fontSize: 11, style: { textAnchor: "middle" } }
                  : undefined
              }
            />
            <Tooltip {...chartTooltipProps} cursor={{ fill: "var(--muted)", opacity: 0.5 }} />
            {series.slice(0, drawnSeries).map((s, k) => (
              <Bar key={s.name} dataKey={`s${k}`} name={s.name} fill={CHART_COLORS[k % CHART_COLORS.length]} radius={[2, 2, 0, 0]} isAnimationActive={false} />
            ))}
          </BarChart>
        )}
      </div>
      {legend.length > 0 && <ChartLegend items={legend} margin={margin} />}
    </div>
  );
});

/** The colour of a correlation: blue for positive, orange for negative, stronger when larger. */
function correlationColor(r: number): string {
  if (!Number.isFinite(r)) return "transparent";
  const m = Math.min(1, Math.abs(r));
  const hue = r >= 0 ? "var(--chart-1)" : "var(--chart-2)";
  return `color-mix(in oklch, ${hue} ${Math.round(m * 85)}%, transparent)`;
}

export function CorrelationHeatmap({ labels, matrix, title }: { labels: readonly string[]; matrix: readonly (readonly number[])[]; title: string }) {
  return (
    <figure className="flex flex-col gap-2" data-testid="correlation-heatmap">
      <figcaption className="text-sm font-medium text-foreground-heading">{title}</figcaption>
      <div className="overflow-x-auto">
        <div className="inline-grid gap-px text-xs" style={{ gridTemplateColumns: `auto repeat(${labels.length}, minmax(2.75rem, 1fr))` }}>
          <div />
          {labels.map((l) => (
            <div key={`top-${l}`} className="truncate px-1 pb-1 text-center text-muted-foreground" title={l}>
              {l}
            </div>
          ))}
          {labels.map((row, i) => (
            <React.Fragment key={`row-${row}`}>
              <div className="truncate pr-2 text-right leading-[2.75rem] text-muted-foreground" title={row}>
                {row}
              </div>
              {labels.map((col, j) => {
                const r = matrix[i]?.[j];
                const v = typeof r === "number" ? r : Number.NaN;
                return (
                  <div
                    key={`${row}-${col}`}
                    className="flex aspect-square items-center justify-center rounded-sm border border-border/40 tabular-nums"
                    style={{ background: correlationColor(v) }}
                    title={`${row} · ${col}: ${Number.isFinite(v) ? v.toFixed(3) : "—"}`}
                  >
                    {Number.isFinite(v) ? v.toFixed(2) : "—"}
                  </div>
                );
              })}
            </React.Fragment>
          ))}
        </div>
      </div>
    </figure>
  );
}
