// What every time-series chart of the Results page shares: the theme's
// colours, the tooltip card, drag-to-zoom, the line chart over time and the
// export of a chart's drawing.
import { LoaderCircle } from "lucide-react";
import * as React from "react";
import { createPortal } from "react-dom";
import { CartesianGrid, Line, LineChart, ReferenceLine, Tooltip, XAxis, YAxis, type MouseHandlerDataParam } from "recharts";
import { ChartLegend } from "@/components/ui/chart-legend";
import { notYetDrawn, useChartTurns } from "@/components/ui/chart-turns";
import { EmptyState } from "@/components/ui/empty-state";
import { cn } from "@/lib/cn";
import { calendarTicks, dayOf, roleColours, shouldAnimate, sixColourPalette, type ChartRow } from "@/lib/chart-display";
import { gridDash, type ChartStyle } from "@/lib/chart-style";
import { saveBlob } from "@/lib/download";
import { chartChromeColors, chartColorsKey, chartSeriesColors, type ChartChromeColors } from "@/theme/chart-palette";
import { useAppearanceRevision } from "@/theme/AppearanceProvider";
import { useResolvedTheme } from "@/theme/ThemeProvider";
import { useResults } from "./results-state";
import { useAfterFirstFrame } from "./shared";

interface ChartTheme {
  palette: string[];
  chrome: ChartChromeColors;
  key: string;
}

/** Colours of a set of series: custom colours, the observed colour, then the palette. */
export function useSeriesColours(list: { key: string; role?: string }[]) {
  const { style } = useResults();
  const theme = useChartTheme();
  return roleColours(list, style.custom_series_colors, sixColourPalette(theme.palette), theme.chrome.observed);
}

const themeCache = new Map<string, ChartTheme>();
const readTheme = (key: string): ChartTheme => ({ palette: chartSeriesColors(), chrome: chartChromeColors(), key });

/**
 * The chart colours of the page, read once per theme and appearance. A new
 * theme's class reaches the page after this renders, so its colours are read
 * in an effect, once they apply.
 */
export function useChartTheme(): ChartTheme {
  const resolved = useResolvedTheme();
  const revision = useAppearanceRevision();
  const key = chartColorsKey(resolved, revision);
  const [theme, setTheme] = React.useState<ChartTheme>(() => themeCache.get(key) ?? readTheme(key));
  React.useEffect(() => {
    if (theme.key === key) return;
    const next = themeCache.get(key) ?? readTheme(key);
    themeCache.set(key, next);
    setTheme(next);
  }, [key, theme.key]);
  return theme;
}

interface TooltipEntry {
  name: string;
  color: string;
  value: string;
}

export function TooltipCard({ title, entries, chrome }: { title: string; entries: TooltipEntry[]; chrome: ChartChromeColors }) {
  if (entries.length === 0) return null;
  return (
    <div
      className="rounded-md border px-2.5 py-1.5 text-xs shadow-md"
      style={{ background: chrome.tooltipBg, borderColor: chrome.tooltipBorder, color: chrome.tooltipLabel }}
      data-testid="chart-tooltip"
    >
      <div className="mb-1 font-medium">{title}</div>
      {entries.map((e) => (
        <div key={e.name} className="flex items-center gap-1.5 tabular-nums">
          <span className="size-2 shrink-0 rounded-full" style={{ background: e.color }} />
          <span className="min-w-0 flex-1 truncate">{e.name}</span>
          <span className="pl-2">{e.value}</span>
        </div>
      ))}
    </div>
  );
}

/** Recharts' tooltip content as the page's card; hidden without values. */
export function tooltipContent(chrome: ChartChromeColors, title: (label: unknown) => string, value: (v: unknown, key: string) => string | undefined) {
  return function Content(props: {
    active?: boolean;
    label?: unknown;
    payload?: readonly { dataKey?: unknown; name?: unknown; color?: string; value?: unknown }[];
  }) {
    if (!props.active || !props.payload?.length) return null;
    const entries: TooltipEntry[] = [];
    for (const p of props.payload) {
      const text = value(p.value, String(p.dataKey ?? ""));
      if (text === undefined) continue;
      entries.push({ name: String(p.name ?? p.dataKey ?? ""), color: p.color ?? chrome.tooltipLabel, value: text });
    }
    return <TooltipCard title={title(props.label)} entries={entries} chrome={chrome} />;
  };
}

/**
 * A drag across a chart picks a range of days; a double click resets it. The
 * selection is drawn as an overlay over the chart, so the chart itself is not
 * drawn again while the pointer moves.
 */
function useDragZoom(onRange?: (min: string, max: string) => void) {
  const [drag, setDrag] = React.useState<{ from: unknown; to: unknown; x0: number; x1: number } | null>(null);
  const dragRef = React.useRef(drag);
  dragRef.current = drag;
  const active = drag !== null;
  React.useEffect(() => {
    if (!active) return;
    const end = () => {
      const d = dragRef.current;
      setDrag(null);
      if (!d || d.from === undefined || d.to === undefined || d.from === d.to || !onRange) return;
      const a = dayOf(d.from);
      const b = dayOf(d.to);
      if (a === b) return;
      React.startTransition(() => onRange(a < b ? a : b, a < b ? b : a));
    };
    window.addEventListener("mouseup", end);
    return () => window.removeEventListener("mouseup", end);
  }, [active, onRange]);
  const handlers = React.useMemo(
    () =>
      onRange
        ? {
            onMouseDown: (s: MouseHandlerDataParam) => {
              if (s.activeLabel === undefined) return;
              const x = s.activeCoordinate?.x ?? 0;
              setDrag({ from: s.activeLabel, to: s.activeLabel, x0: x, x1: x });
            },
            onMouseMove: (s: MouseHandlerDataParam) => {
              const d = dragRef.current;
              if (d && s.activeLabel !== undefined && s.activeLabel !== d.to) setDrag({ ...d, to: s.activeLabel, x1: s.activeCoordinate?.x ?? d.x1 });
            },
          }
        : {},
    [onRange],
  );
  return { drag, handlers };
}

interface Box {
  width: number;
  height: number;
}

const NO_BOX: Box = { width: 0, height: 0 };

/**
 * The size of an element, followed as it resizes; give the callback as the
 * element's ref. Read when the page lays the element out with what is around
 * it (the legend): the observer's first call, not a layout forced in the task
 * that made it. A chart given this size is drawn once, at it.
 */
function useBox<T extends HTMLElement>(hiddenHeight: number): [(el: T | null) => void, Box] {
  const [el, setEl] = React.useState<T | null>(null);
  const [box, setBox] = React.useState(NO_BOX);
  React.useEffect(() => {
    if (!el) return;
    // A transition: the chart it makes is rendered in steps the page can interleave with others.
    const measure = () =>
      React.startTransition(() =>
        setBox((b) => {
          // A chart out of sight (not laid out) is made at a width of its own.
          const hidden = el.clientWidth === 0 && el.clientHeight === 0;
          const width = el.clientWidth || 760;
          const height = hidden ? hiddenHeight : el.clientHeight;
          return b.width === width && b.height === height ? b : { width, height };
        }),
      );
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, [el, hiddenHeight]);
  return [setEl, box];
}

/**
 * Date ticks at least 36 px apart on calendar days (month, quarter or year
 * starts). Labels are estimated at 7 px a character so that the axis never
 * measures every row.
 */
function dateTicks(rows: readonly ChartRow[], plotWidth: number, label: (v: unknown) => string): unknown[] {
  const n = rows.length;
  if (n === 0) return [];
  const sample = label(rows[0].timestamp);
  const per = sample.length * 7 + 36;
  const count = Math.max(2, Math.floor(plotWidth / per));
  return calendarTicks(
    rows.map((r) => r.timestamp),
    count,
  );
}

export interface TimeLine {
  key: string;
  name: string;
  color: string;
  unit?: string;
  axis?: "left" | "right";
}

interface TimeChartProps {
  rows: ChartRow[];
  lines: TimeLine[];
  height: number;
  style: ChartStyle;
  theme: ChartTheme;
  tickDate: (v: unknown) => string;
  titleDate: (v: unknown) => string;
  formatValue: (v: unknown, line: TimeLine | undefined) => string;
  formatTick: (v: unknown) => string;
  leftTitle?: string;
  rightTitle?: string;
  logScale?: boolean;
  references?: { value: number; label: string }[];
  yWidth?: number;
  connectNulls?: boolean;
  legend?: boolean;
  /** The rows or lines shown are older than the ones asked for: the newer ones are still being drawn. */
  drawing?: boolean;
  showXAxis?: boolean;
  onRange?: (min: string, max: string) => void;
  onReset?: () => void;
  testId?: string;
}

const CURVE: Record<string, "monotone" | "linear" | "step" | "stepBefore" | "stepAfter"> = {
  monotone: "monotone",
  linear: "linear",
  step: "step",
  stepBefore: "stepBefore",
  stepAfter: "stepAfter",
};

export function legendProps(style: ChartStyle) {
  const right = style.legend_position === "right";
  return {
    verticalAlign: right ? ("middle" as const) : style.legend_position === "top" ? ("top" as const) : ("bottom" as const),
    align: right ? ("right" as const) : ("center" as const),
    layout: right ? ("vertical" as const) : ("horizontal" as const),
    iconType: "circle" as const,
    iconSize: 8,
    wrapperStyle: {
      fontSize: style.legend_font_size,
      ...(right ? { paddingLeft: 12 } : style.legend_position === "top" ? { paddingBottom: 8 } : { paddingTop: 8 }),
    },
  };
}

export function axisTitle(text: string | undefined, style: ChartStyle, chrome: ChartChromeColors, side: "left" | "right" | "bottom") {
  if (!text || !style.show_axis_labels) return undefined;
  if (side === "bottom") return { value: text, position: "insideBottom" as const, offset: -2, fill: chrome.tick, fontSize: style.axis_label_font_size };
  return {
    value: text,
    angle: side === "left" ? -90 : 90,
    position: side === "left" ? ("insideLeft" as const) : ("insideRight" as const),
    style: { textAnchor: "middle" as const },
    fill: chrome.tick,
    fontSize: style.axis_label_font_size,
  };
}

// Whether the page has made a line chart over time yet.
let chartsWarmedUp = false;

// The steps of the chart made out of sight before the page's first: its axes, then a line.
const WARM_UP_STEPS = 2;

/**
 * When the chart is made: not in the task that draws the page around it, but
 * after its first frame. The first chart of the page runs much of recharts'
 * code for the first time (compiling it, filling its caches): a chart of two
 * points out of sight is made first, its axes one frame and its line the
 * next, so that this cost is tasks of its own and not the real chart's.
 */
function useChartSteps() {
  const after = useAfterFirstFrame();
  const [warming, setWarming] = React.useState(chartsWarmedUp ? 0 : WARM_UP_STEPS);
  React.useEffect(() => {
    if (!after || warming === 0) return;
    const frame = requestAnimationFrame(() => {
      if (warming === 1) chartsWarmedUp = true;
      React.startTransition(() => setWarming(warming - 1));
    });
    return () => cancelAnimationFrame(frame);
  }, [after, warming]);
  return { warmUp: after && warming > 0 ? WARM_UP_STEPS - warming + 1 : 0, draw: after && warming === 0 };
}

const NO_HANDLERS = {};
const WARM_UP_MARGIN = { top: 8, right: 40, bottom: 4, left: 12 };
const noAnimation = () => {};

/**
 * The chart drawn as the real one is, of its first two rows, without
 * animation, out of sight and outside the page's own elements: at the first
 * step its axes alone, at the second with its first line.
 */
function WarmUpChart({ step, ...p }: TimeChartProps & { step: number }) {
  const rows = React.useMemo(() => p.rows.slice(0, 2), [p.rows]);
  const lines = React.useMemo(() => (step > 1 ? p.lines.slice(0, 1) : []), [p.lines, step]);
  const style = React.useMemo(() => ({ ...p.style, animation: false }), [p.style]);
  return createPortal(
    <div aria-hidden className="pointer-events-none invisible fixed top-0 left-0 size-0 overflow-hidden">
      <TimeChartBody
        {...p}
        rows={rows}
        lines={lines}
        style={style}
        width={240}
        height={120}
        margin={WARM_UP_MARGIN}
        drawnLines={1}
        tooltip={false}
        handlers={NO_HANDLERS}
        onAnimation={noAnimation}
      />
    </div>,
    document.body,
  );
}

type LegendSide = "top" | "bottom" | "right";

// Lines drawn on each of a chart's turns after the first.
const LINES_PER_TURN = 2;

/** Where the chart's margins are and where its legend goes, which takes that side's margin. */
function chartLayout(p: TimeChartProps) {
  const hasRight = p.lines.some((l) => l.axis === "right");
  const margin = { top: 8, right: hasRight ? 4 : 40, bottom: 4, left: 12 };
  const side: LegendSide | undefined =
    p.style.show_legend && (p.legend ?? true)
      ? p.style.legend_position === "right" || p.style.legend_position === "top"
        ? p.style.legend_position
        : "bottom"
      : undefined;
  const chartMargin = side ? { ...margin, [side]: 0 } : margin;
  return { margin, side, chartMargin };
}

/**
 * The tooltip joins the chart the task after its drawing is on screen: it
 * measures itself as it mounts, which in the task that made the chart lays
 * out every line there and then.
 */
function useAfterPaint(ready: boolean) {
  const [after, setAfter] = React.useState(false);
  React.useEffect(() => {
    if (!ready || after) return;
    let timer = 0;
    const frame = requestAnimationFrame(() => {
      timer = window.setTimeout(() => setAfter(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      window.clearTimeout(timer);
    };
  }, [ready, after]);
  return after;
}

/** The line chart over time: one line per series, optional right axis, drag-to-zoom. */
export function TimeChart(p: TimeChartProps) {
  const { drag, handlers } = useDragZoom(p.onRange);
  const [ref, box] = useBox<HTMLDivElement>(p.height);
  // Lines that are still being drawn (their first animation) show a sign, so a line is never taken for cut.
  // An animation cut short by new data may never report its end: the sign goes after the longest animation at the latest.
  const animating = React.useRef(0);
  const lastStart = React.useRef<number | undefined>(undefined);
  const [drawingLines, setDrawingLines] = React.useState(false);
  const onAnimation = React.useCallback((started: boolean) => {
    animating.current = Math.max(0, animating.current + (started ? 1 : -1));
    setDrawingLines(animating.current > 0);
    if (!started) return;
    window.clearTimeout(lastStart.current);
    lastStart.current = window.setTimeout(() => {
      animating.current = 0;
      setDrawingLines(false);
    }, 2000);
  }, []);
  React.useEffect(() => () => window.clearTimeout(lastStart.current), []);
  const { warmUp, draw } = useChartSteps();
  const sized = box.width > 0 && box.height > 0;
  // The chart is made with its axes and every line in it, none drawn; then a few lines are drawn a turn.
  const turns = useChartTurns(sized && draw, Math.ceil(p.lines.length / LINES_PER_TURN));
  const drawnLines = Math.min(p.lines.length, turns * LINES_PER_TURN);
  const tooltip = useAfterPaint(sized && draw && drawnLines === p.lines.length);
  const { margin, side, chartMargin } = chartLayout(p);
  const legendItems = React.useMemo(() => p.lines.map((l) => ({ value: l.name, type: "line" as const, color: l.color, dataKey: l.key })), [p.lines]);
  if (p.rows.length === 0 || p.lines.length === 0) return <EmptyState title="No data for this panel." />;
  const drawing = Boolean(p.drawing) || drawingLines || !sized || !draw || drawnLines < p.lines.length;
  const lo = drag ? Math.min(drag.x0, drag.x1) : 0;
  const hi = drag ? Math.max(drag.x0, drag.x1) : 0;
  const legendFont = p.style.legend_font_size;
  const legend = side && (
    <ChartLegend
      items={legendItems}
      iconType="circle"
      iconSize={8}
      vertical={side === "right"}
      margin={side === "right" ? { right: margin.right } : { left: margin.left, right: margin.right, [side]: margin[side] }}
      style={
        side === "right"
          ? { fontSize: legendFont, paddingLeft: 12 }
          : side === "top"
            ? { fontSize: legendFont, paddingBottom: 8 }
            : { fontSize: legendFont, paddingTop: 8 }
      }
    />
  );
  return (
    <div
      data-testid={p.testId ?? "time-chart"}
      data-dragging={drag ? "true" : undefined}
      className={cn(
        "relative flex [&[data-dragging]_.recharts-tooltip-wrapper]:hidden",
        side === "right" ? "flex-row" : "flex-col",
        p.onRange && "cursor-crosshair",
        drag && "select-none",
      )}
      onDoubleClick={p.onReset}
      style={{ height: p.height }}
    >
      {side === "top" && legend}
      <div ref={ref} className="relative min-h-0 min-w-0 flex-1">
        {sized && draw && (
          <TimeChartBody
            {...p}
            width={box.width}
            height={box.height}
            margin={chartMargin}
            drawnLines={drawnLines}
            tooltip={tooltip}
            handlers={handlers}
            onAnimation={onAnimation}
          />
        )}
        {drag && hi > lo && (
          <div
            aria-hidden
            className="pointer-events-none absolute border"
            style={{
              left: lo,
              width: hi - lo,
              top: chartMargin.top,
              bottom: chartMargin.bottom + (p.style.x_axis_label_rotation !== 0 ? 80 : 40),
              background: p.theme.chrome.reference,
              opacity: 0.16,
              borderColor: p.theme.chrome.reference,
            }}
          />
        )}
      </div>
      {side !== "top" && legend}
      {warmUp > 0 && <WarmUpChart {...p} step={warmUp} />}
      {drawing && <DrawingSign />}
    </div>
  );
}

/** The sign over a chart whose lines are not all drawn yet. */
export function DrawingSign() {
  return (
    <div
      role="status"
      className="pointer-events-none absolute top-2 right-12 flex items-center gap-1.5 rounded-md bg-card/90 px-2 py-1 text-xs text-muted-foreground shadow-xs"
      data-testid="chart-drawing"
    >
      <LoaderCircle className="size-3.5 animate-spin" aria-hidden />
      Drawing…
    </div>
  );
}

// A grid of horizontal lines only: recharts would still place the vertical
// ones, measuring every date label on the page's thread, and not draw them.
const NO_GRID_POINTS = () => [];

const TimeChartBody = React.memo(function TimeChartBody(
  p: TimeChartProps & {
    width: number;
    margin: { top: number; right: number; bottom: number; left: number };
    /** How many of the lines are drawn; the others are in the chart, their axes' values counted, but not drawn yet. */
    drawnLines: number;
    tooltip: boolean;
    handlers: ReturnType<typeof useDragZoom>["handlers"];
    onAnimation: (started: boolean) => void;
  },
) {
  const { style, theme } = p;
  const chrome = theme.chrome;
  const turned = style.x_axis_label_rotation !== 0;
  const hasRight = p.lines.some((l) => l.axis === "right");
  // Every line's points count: each frame of an animation draws them all again.
  const animate = shouldAnimate(p.rows.length * p.lines.length, style.animation);
  const byKey = React.useMemo(() => new Map(p.lines.map((l) => [l.key, l])), [p.lines]);
  const { titleDate, formatValue, formatTick, tickDate, onAnimation, logScale, leftTitle, rightTitle, references, showXAxis, connectNulls } = p;
  const Content = React.useMemo(() => tooltipContent(chrome, titleDate, (v, key) => formatValue(v, byKey.get(key))), [chrome, titleDate, formatValue, byKey]);
  const yWidth = p.yWidth ?? 56;
  const ticks = React.useMemo(() => dateTicks(p.rows, p.width - yWidth * (hasRight ? 2 : 1) - 24, tickDate), [p.rows, p.width, yWidth, hasRight, tickDate]);
  const curve = p.rows.length > p.width ? "linear" : CURVE[style.line_curve];
  // The grid, axes and reference lines, and each line drawn and not yet drawn, are the same
  // elements from one turn to the next: a turn, or the tooltip joining the chart, lays out only
  // what it changes, not every line again.
  const frame = React.useMemo(() => {
    const tick = { fill: chrome.tick, fontSize: style.tick_font_size };
    // Round value ticks are all shown: any other interval has recharts measure each label in the page.
    const valueInterval = logScale ? undefined : 0;
    return (
      <>
        {style.show_grid && (
          <CartesianGrid stroke={chrome.grid} strokeDasharray={gridDash(style.grid_style)} vertical={false} verticalCoordinatesGenerator={NO_GRID_POINTS} />
        )}
        <XAxis
          dataKey="timestamp"
          hide={showXAxis === false}
          tick={style.show_x_tick_labels ? { ...tick, ...(turned ? { textAnchor: "end" } : {}) } : false}
          tickFormatter={tickDate}
          angle={style.x_axis_label_rotation}
          height={turned ? 80 : 40}
          ticks={ticks as (string | number)[]}
          interval={0}
          stroke={chrome.grid}
        />
        <YAxis
          yAxisId="left"
          width={yWidth}
          scale={logScale ? "log" : "auto"}
          domain={logScale ? ["auto", "auto"] : undefined}
          allowDataOverflow={logScale}
          tick={style.show_y_tick_labels ? tick : false}
          tickFormatter={formatTick}
          interval={valueInterval}
          label={axisTitle(leftTitle, style, chrome, "left")}
          stroke={chrome.grid}
        />
        {hasRight && (
          <YAxis
            yAxisId="right"
            orientation="right"
            width={yWidth}
            tick={style.show_y_tick_labels ? tick : false}
            tickFormatter={formatTick}
            interval={0}
            label={axisTitle(rightTitle, style, chrome, "right")}
            stroke={chrome.grid}
          />
        )}
        {(references ?? []).map((r) => (
          <ReferenceLine
            key={`${r.label}-${r.value}`}
            yAxisId="left"
            y={r.value}
            stroke={chrome.reference}
            strokeDasharray="4 4"
            label={{ value: r.label, position: "insideTopRight", fill: chrome.reference, fontSize: style.tick_font_size }}
          />
        ))}
      </>
    );
  }, [chrome, style, turned, showXAxis, tickDate, ticks, yWidth, logScale, formatTick, leftTitle, rightTitle, hasRight, references]);
  const lineElements = React.useMemo(
    () =>
      p.lines.map((l) => {
        const props = {
          yAxisId: l.axis ?? "left",
          dataKey: l.key,
          name: l.name,
          stroke: l.color,
          strokeWidth: style.line_stroke_width,
          type: curve,
          activeDot: style.show_tooltips ? { r: 3 } : (false as const),
          connectNulls,
          isAnimationActive: animate,
          onAnimationStart: animate ? () => onAnimation(true) : undefined,
          onAnimationEnd: animate ? () => onAnimation(false) : undefined,
        };
        return {
          drawn: <Line key={l.key} {...props} dot={style.show_data_points ? { r: style.point_size / 2 + 0.5 } : false} />,
          waiting: <Line key={l.key} {...props} dot={false} shape={notYetDrawn} />,
        };
      }),
    [p.lines, style.line_stroke_width, style.show_data_points, style.point_size, style.show_tooltips, curve, connectNulls, animate, onAnimation],
  );
  return (
    <LineChart key={theme.key} width={p.width} height={p.height} data={p.rows} margin={p.margin} {...p.handlers}>
      {frame}
      {style.show_tooltips && p.tooltip && <Tooltip content={Content} isAnimationActive={false} />}
      {lineElements.map((l, i) => (i < p.drawnLines ? l.drawn : l.waiting))}
    </LineChart>
  );
});

/** Saves the chart drawing inside `root` as SVG, or as PNG at the export scale. */
export async function exportChart(root: HTMLElement, fileName: string, format: "svg" | "png", options: { dpi: number; height: number; background: string }) {
  const svg = root.querySelector("svg.recharts-surface, svg[data-chart]") as SVGSVGElement | null;
  if (!svg) return;
  const copy = svg.cloneNode(true) as SVGSVGElement;
  copy.setAttribute("xmlns", "http://www.w3.org/2000/svg");
  const text = new XMLSerializer().serializeToString(copy);
  const save = (blob: Blob) => saveBlob(fileName, blob);
  if (format === "svg") return save(new Blob([text], { type: "image/svg+xml" }));
  const width = Number(svg.getAttribute("width")) || svg.clientWidth || 800;
  const height = Number(svg.getAttribute("height")) || svg.clientHeight || options.height;
  const scale = (options.dpi || 150) / 96;
  const img = new Image();
  const url = URL.createObjectURL(new Blob([text], { type: "image/svg+xml" }));
  try {
    await new Promise<void>((res, rej) => {
      img.onload = () => res();
      img.onerror = () => rej(new Error("The chart could not be drawn."));
      img.src = url;
    });
    const canvas = document.createElement("canvas");
    canvas.width = Math.round(width * scale);
    canvas.height = Math.round(height * scale);
    const ctx = canvas.getContext("2d");
    if (!ctx) return;
    ctx.fillStyle = options.background;
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.drawImage(img, 0, 0, canvas.width, canvas.height);
    const blob = await new Promise<Blob | null>((res) => canvas.toBlob(res, "image/png"));
    if (blob) save(blob);
  } finally {
    URL.revokeObjectURL(url);
  }
}
