// The Hydrographs view: a toolbar (chart kind, series, values and axis,
// dates, export, style) over the chart of the chosen kind.
import { Check, ChevronDown, Download, Palette, SlidersHorizontal } from "lucide-react";
import * as React from "react";
import type { HydrographSeries } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import {
  boundsOfTimestamps,
  canAddSeries,
  dayOf,
  selectionSummary,
  seriesUnit,
  thinColumnIndices,
  unitGroupKey,
  unitGroups,
  type DateRange,
} from "@/lib/chart-display";
import { chartKindHasTimeAxis, type ResultChartKind } from "@/lib/formats";
import {
  TRANSFORMS,
  columnRows,
  seriesRole,
  plottedPair,
  summaryLine,
  thresholdShares,
  toColumns,
  transformColumns,
  transformedUnit,
  windowColumns,
  windowSize,
} from "./results-view";
import { ChartKindView, CHART_GROUPS, PairPicker, useKindBounds } from "./chart-kinds";
import { DrawingSign, TimeChart, exportChart, useChartTheme, useSeriesColours, type TimeLine } from "./chart-frame";
import { ChartStylePopover } from "./chart-style";
import { DatesMenu } from "./dates-menu";
import { GoToRun } from "./shared";
import { useResults } from "./results-state";

const NO_SERIES: HydrographSeries[] = [];
const NO_NAMES: string[] = [];

function KindMenu() {
  const { kind, setKind } = useResults();
  const all = CHART_GROUPS.flatMap((g) => g.kinds);
  const current = all.find((k) => k.id === kind) ?? all[0];
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="outline" size="sm" data-testid="chart-kind-button">
          {current.label}
          <ChevronDown />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent className="w-72">
        {CHART_GROUPS.map((g, i) => (
          <React.Fragment key={g.title}>
            {i > 0 && <DropdownMenuSeparator />}
            <DropdownMenuLabel>{g.title}</DropdownMenuLabel>
            {g.kinds.map((k) => (
              <DropdownMenuItem key={k.id} onSelect={() => setKind(k.id)} aria-checked={k.id === kind} role="menuitemradio">
                <div className="min-w-0 flex-1">
                  <div>{k.label}</div>
                  <div className="text-xs text-muted-foreground">{k.description}</div>
                </div>
                {k.id === kind && <Check className="text-foreground" />}
              </DropdownMenuItem>
            ))}
          </React.Fragment>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function seriesButtonLabel(names: string[], seriesName: (variable: string) => string) {
  if (names.length === 0) return "No series";
  if (names.length <= 2) return names.map(seriesName).join(", ");
  return `${names.length} series`;
}

/** Cuts a selection to its first unit group when it spans several without a second axis. */
function firstGroupOnly(series: readonly HydrographSeries[], names: string[]): string[] {
  const chosen = series.filter((s) => names.includes(s.variable));
  const groups = unitGroups(chosen);
  if (groups.length <= 1) return names;
  const keep = new Set(groups[0].members.map((s) => s.variable));
  return names.filter((n) => keep.has(n));
}

function SeriesMenu() {
  const r = useResults();
  const { series, selected, secondAxis } = r;
  const colours = useSeriesColours(series.map((s) => ({ key: s.variable, role: seriesRole(s) })));
  const chosen = series.filter((s) => selected.includes(s.variable));
  const apply = (names: string[], dual = secondAxis) => {
    const ordered = series.map((s) => s.variable).filter((n) => names.includes(n));
    if (!dual) {
      const cut = firstGroupOnly(series, ordered);
      r.setUnitNote(cut.length !== ordered.length);
      r.setSelected(cut);
    } else {
      r.setUnitNote(false);
      r.setSelected(ordered);
    }
    const groups = unitGroups(series.filter((s) => ordered.includes(s.variable))).length;
    if (dual && groups !== 2) r.setSecondAxis(false);
  };
  const roles = (["observed", "simulated"] as const).filter((role) => series.some((s) => s.role === role));
  const pressed = (role: string) => chosen.some((s) => seriesRole(s) === role);
  const pressRole = (role: "observed" | "simulated") => {
    const on = new Set(roles.filter((x) => (x === role ? !pressed(x) : pressed(x))));
    const others = chosen.filter((s) => seriesRole(s) !== "observed" && seriesRole(s) !== "simulated").map((s) => s.variable);
    apply([...others, ...series.filter((s) => on.has(seriesRole(s) as "observed")).map((s) => s.variable)]);
  };
  const firstUnit = chosen.length ? seriesUnit(chosen[0]).display : "";
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" data-testid="series-button" className="max-w-80">
          <span className="truncate">
            {seriesButtonLabel(
              selected.filter((n) => series.some((s) => s.variable === n)),
              r.seriesName,
            )}
          </span>
          <ChevronDown />
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className="w-96 gap-3" data-testid="series-popover">
        <div className="flex items-center justify-between">
          <span className="font-medium">Series</span>
          <div className="flex gap-1">
            <Button size="xs" variant="ghost" onClick={() => apply(series.map((s) => s.variable))}>
              All
            </Button>
            <Button size="xs" variant="ghost" onClick={() => apply([])}>
              None
            </Button>
          </div>
        </div>
        {roles.length > 0 && (
          <div className="flex gap-1.5">
            {roles.map((role) => (
              <Button key={role} size="xs" variant={pressed(role) ? "toolbarActive" : "outline"} aria-pressed={pressed(role)} onClick={() => pressRole(role)}>
                {role === "observed" ? "All observed" : "All simulated"}
              </Button>
            ))}
          </div>
        )}
        <ul className="flex max-h-72 flex-col gap-1 overflow-y-auto">
          {series.map((s, i) => {
            const on = selected.includes(s.variable);
            const allowed = on || canAddSeries(chosen, s, secondAxis);
            const unit = seriesUnit(s).display;
            const groupsNow = new Set(chosen.map(unitGroupKey));
            const hint = allowed
              ? undefined
              : secondAxis || groupsNow.size >= 2
                ? "At most two unit groups can be plotted together."
                : `Requires same unit (${firstUnit}). Enable “Compare on dual axis” to add ${unit}.`;
            const row = (
              <label className="flex min-h-7 items-center gap-2 rounded-md px-1 hover:bg-accent/60 data-[disabled=true]:opacity-50" data-disabled={!allowed}>
                <Checkbox
                  checked={on}
                  disabled={!allowed}
                  onCheckedChange={(v) => apply(v ? [...selected, s.variable] : selected.filter((n) => n !== s.variable))}
                  aria-label={s.variable}
                />
                <span className="size-2.5 shrink-0 rounded-full" style={{ background: colours[i] }} />
                <span className="min-w-0 flex-1 truncate">
                  {r.seriesName(s.variable)}
                  <span className="text-muted-foreground"> · {unit}</span>
                </span>
                {s.role && s.role !== "unknown" && <Badge variant="secondary">{s.role}</Badge>}
              </label>
            );
            return <li key={s.variable}>{hint ? <Tooltip content={hint}>{row}</Tooltip> : row}</li>;
          })}
        </ul>
        <div className="flex items-start justify-between gap-3">
          <div>
            <Label htmlFor="hydro-second-axis">Second axis</Label>
            <p className="text-xs text-muted-foreground">Plot series with a different unit on a right-hand axis.</p>
          </div>
          <Switch
            id="hydro-second-axis"
            checked={secondAxis}
            onCheckedChange={(on) => {
              r.setSecondAxis(on);
              if (on) r.setLogScale(false);
              else apply(selected, false);
            }}
          />
        </div>
        <p className="border-t pt-2 text-xs text-muted-foreground" data-testid="series-summary">
          {selectionSummary(chosen, secondAxis)}
        </p>
      </PopoverContent>
    </Popover>
  );
}

function useThreshold() {
  const { thresholdOn, thresholdText } = useResults();
  const n = thresholdText.trim() === "" ? NaN : Number(thresholdText);
  return thresholdOn && Number.isFinite(n) ? n : undefined;
}

function ThresholdStats({ shares, names, inline }: { shares: ReturnType<typeof thresholdShares>; names: Map<string, string>; inline?: boolean }) {
  if (!shares.length) return null;
  return (
    <ul
      className={inline ? "flex flex-col gap-0.5 px-1 text-xs text-muted-foreground" : "flex flex-col gap-0.5 text-xs"}
      data-testid={inline ? "threshold-lines" : "threshold-stats"}
    >
      {shares.map((s) => (
        <li key={s.key}>
          {inline
            ? `${names.get(s.key) ?? s.key} · ${s.above.toFixed(1)}% above · ${s.below.toFixed(1)}% below threshold`
            : `${names.get(s.key) ?? s.key} ${s.above.toFixed(1)}% above · ${s.below.toFixed(1)}% below`}
        </li>
      ))}
    </ul>
  );
}

function ViewMenu({ shares, names }: { shares: ReturnType<typeof thresholdShares>; names: Map<string, string> }) {
  const r = useResults();
  const custom = r.kind === "explore";
  const dual = custom ? r.customSecondAxis : r.secondAxis;
  const logAllowed = !dual && (custom || r.transform !== "derivative");
  const n = windowSize(r.maWindow);
  const t = TRANSFORMS.find((x) => x.id === r.transform)!;
  const parts = custom ? ["Linear"] : [r.transform === "moving_average" ? `Moving average (${n})` : t.label];
  if (r.logScale && logAllowed) parts.push("Log");
  if (!custom && r.thresholdOn) parts.push("Threshold");
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm" data-testid="view-button">
          <SlidersHorizontal />
          {parts.join(" · ")}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="start" className="w-80 gap-3" data-testid="view-popover">
        {!custom && (
          <div className="flex flex-col gap-1">
            <span className="text-xs font-medium text-muted-foreground">Values</span>
            {TRANSFORMS.map((x) => (
              <button
                key={x.id}
                type="button"
                role="menuitemradio"
                aria-checked={r.transform === x.id}
                onClick={() => r.setTransform(x.id)}
                className="flex items-start gap-2 rounded-md px-2 py-1 text-left hover:bg-accent"
              >
                <Check className={r.transform === x.id ? "mt-0.5 size-4" : "mt-0.5 size-4 opacity-0"} />
                <span>
                  <span className="block">{x.label}</span>
                  <span className="block text-xs text-muted-foreground">{x.description}</span>
                </span>
              </button>
            ))}
            {r.transform === "moving_average" && (
              <Input
                aria-label="Moving-average window"
                inputMode="numeric"
                value={r.maWindow}
                onChange={(e) => r.setMaWindow(e.target.value)}
                className="ml-8 w-24"
              />
            )}
          </div>
        )}
        <div className="flex flex-col gap-2">
          <span className="text-xs font-medium text-muted-foreground">Axis</span>
          <div className="flex items-start justify-between gap-3">
            <div>
              <Label htmlFor="log-scale">Logarithmic scale</Label>
              {!logAllowed && (
                <p className="text-xs text-muted-foreground">{dual ? "Not available with a second axis." : "Not available for rate of change."}</p>
              )}
            </div>
            <Switch id="log-scale" checked={r.logScale && logAllowed} disabled={!logAllowed} onCheckedChange={r.setLogScale} />
          </div>
          {!custom && (
            <>
              <div className="flex items-start justify-between gap-3">
                <div>
                  <Label htmlFor="threshold-line">Threshold line</Label>
                  <p className="text-xs text-muted-foreground">A horizontal reference line, e.g. a flood flow.</p>
                </div>
                <Switch id="threshold-line" checked={r.thresholdOn} onCheckedChange={r.setThresholdOn} />
              </div>
              {r.thresholdOn && (
                <Input
                  aria-label="Threshold value"
                  placeholder="Value, e.g. 10"
                  inputMode="decimal"
                  value={r.thresholdText}
                  onChange={(e) => r.setThresholdText(e.target.value)}
                />
              )}
              <ThresholdStats shares={shares} names={names} />
            </>
          )}
        </div>
      </PopoverContent>
    </Popover>
  );
}

function ExportMenu({ target }: { target: React.RefObject<HTMLDivElement | null> }) {
  const { kind, style, chartHeight } = useResults();
  const theme = useChartTheme();
  const [busy, setBusy] = React.useState(false);
  const run = async (format: "svg" | "png") => {
    if (!target.current || busy) return;
    setBusy(true);
    try {
      await exportChart(target.current, `${kind.replace(/-/g, "_")}.${format}`, format, {
        dpi: style.export_dpi,
        height: chartHeight,
        background: theme.chrome.exportBg,
      });
    } finally {
      setBusy(false);
    }
  };
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" size="sm" disabled={busy} data-testid="export-button">
          <Download />
          Export
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end" className="w-64">
        <DropdownMenuItem onSelect={() => void run("png")}>
          <div>
            <div>PNG image</div>
            <div className="text-xs text-muted-foreground">For slides and documents</div>
          </div>
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => void run("svg")}>
          <div>
            <div>SVG image</div>
            <div className="text-xs text-muted-foreground">Scalable, editable in design tools</div>
          </div>
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** The hydrograph rows of the window, transformed; with the axes' titles and lines. */
function useHydrograph() {
  const r = useResults();
  const theme = useChartTheme();
  // The series are made ready for drawing in a render of their own, after the page has shown what it has: for a
  // long run that is the longest work of the page's thread, and it then holds up nothing else.
  const series = React.useDeferredValue(r.series, NO_SERIES);
  const selected = React.useDeferredValue(r.selected, NO_NAMES);
  const pending = series !== r.series || selected !== r.selected;
  const chosen = React.useMemo(() => series.filter((s) => selected.includes(s.variable)), [series, selected]);
  const columns = React.useMemo(() => toColumns(chosen), [chosen]);
  const bounds = React.useMemo(() => boundsOfTimestamps(columns.timestamps), [columns]);
  const keys = columns.keys;
  const n = windowSize(r.maWindow);
  const windowed = React.useMemo(() => windowColumns(columns, r.range.min, r.range.max, dayOf), [columns, r.range.min, r.range.max]);
  const transformed = React.useMemo(() => transformColumns(windowed, r.transform, n), [windowed, r.transform, n]);
  const shown = React.useMemo(() => {
    const cols = transformed.columns;
    return columnRows(transformed, thinColumnIndices(transformed.timestamps.length, cols, 1500));
  }, [transformed]);
  const allColours = useSeriesColours(series.map((s) => ({ key: s.variable, role: seriesRole(s) })));
  const colourKey = allColours.join("|");
  const groups = React.useMemo(() => unitGroups(chosen), [chosen]);
  const dual = r.secondAxis && groups.length === 2;
  const lines: TimeLine[] = React.useMemo(
    () =>
      chosen.map((s) => ({
        key: s.variable,
        name: r.seriesName(s.variable),
        color: allColours[series.indexOf(s)],
        unit: seriesUnit(s).display,
        axis: dual && groups[1].members.includes(s) ? "right" : "left",
      })),
    [chosen, colourKey, dual, groups, series, r.seriesName], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const leftUnit = dual ? groups[0].display : groups.length === 1 ? groups[0].display : "Value";
  void theme;
  return {
    pending,
    chosen,
    bounds,
    keys,
    transformed,
    shown,
    lines,
    dual,
    leftTitle: transformedUnit(leftUnit, r.transform, n),
    rightTitle: dual ? transformedUnit(groups[1].display, r.transform, n) : undefined,
  };
}

function HydrographChart({ h, threshold }: { h: ReturnType<typeof useHydrograph>; threshold?: number }) {
  const r = useResults();
  const theme = useChartTheme();
  const { setRange, resetRange, num } = r;
  const bounds = h.bounds;
  const onRange = React.useCallback(
    (min: string, max: string) => bounds && setRange({ min: min < bounds.min ? bounds.min : min, max: max > bounds.max ? bounds.max : max }),
    [bounds, setRange],
  );
  const onReset = React.useCallback(() => React.startTransition(() => resetRange(bounds)), [bounds, resetRange]);
  const formatValue = React.useCallback((v: unknown) => num(v), [num]);
  const formatTick = React.useCallback((v: unknown) => num(v).replace(/\.?0+$/, ""), [num]);
  const thresholdText = threshold !== undefined ? num(threshold) : undefined;
  const references = React.useMemo(
    () => (threshold !== undefined ? [{ value: threshold, label: `Threshold ${thresholdText}` }] : []),
    [threshold, thresholdText],
  );
  // Long runs are drawn again after the page has answered the user, not in the same task.
  const rows = React.useDeferredValue(h.shown);
  const lines = React.useDeferredValue(h.lines);
  if (h.shown.length === 0 && h.pending)
    return (
      <div className="relative" style={{ height: r.chartHeight }} data-testid="hydrograph-chart">
        <DrawingSign />
      </div>
    );
  if (h.shown.length === 0)
    return <EmptyState title="No hydrograph data" description="Run the model to generate results" action={<GoToRun projectId={r.projectId} />} />;
  return (
    <TimeChart
      testId="hydrograph-chart"
      rows={rows}
      lines={lines}
      drawing={h.pending || rows !== h.shown || lines !== h.lines}
      height={r.chartHeight}
      style={r.style}
      theme={theme}
      tickDate={r.dateText}
      titleDate={r.dateTimeText}
      formatValue={formatValue}
      formatTick={formatTick}
      leftTitle={h.leftTitle}
      rightTitle={h.rightTitle}
      logScale={r.logScale && !r.secondAxis && r.transform !== "derivative"}
      references={references}
      onRange={onRange}
      onReset={onReset}
    />
  );
}

/** Keeps the chart as tall as the content area allows. */
function useChartHeight(area: React.RefObject<HTMLDivElement | null>, deps: unknown[]) {
  const { setChartHeight } = useResults();
  React.useLayoutEffect(() => {
    const el = area.current;
    if (!el) return;
    const scroller = (el.closest("[data-page-scroll]") as HTMLElement | null) ?? document.documentElement;
    const measure = () => {
      const bottom = scroller === document.documentElement ? window.innerHeight : scroller.getBoundingClientRect().bottom;
      const top = el.getBoundingClientRect().top + (scroller === document.documentElement ? 0 : scroller.scrollTop);
      setChartHeight(Math.min(1400, Math.max(280, Math.round(bottom - top - 56))));
    };
    // Measured when the page is laid out (the observer's first call), not by
    // laying it out here, in the task that made it.
    const ro = new ResizeObserver(measure);
    ro.observe(scroller === document.documentElement ? document.body : scroller);
    return () => {
      ro.disconnect();
      setChartHeight(540);
    };
  }, deps); // eslint-disable-line react-hooks/exhaustive-deps
}

export function HydrographsView() {
  const r = useResults();
  const h = useHydrograph();
  const threshold = useThreshold();
  const { seriesName } = r;
  const names = React.useMemo(() => new Map(h.chosen.map((s) => [s.variable, seriesName(s.variable)])), [h.chosen, seriesName]);
  const shares = React.useMemo(() => (threshold === undefined ? [] : thresholdShares(h.transformed, threshold)), [threshold, h.transformed]);
  const kindBounds = useKindBounds(h.bounds);
  const bounds: DateRange | undefined = kindBounds;
  const resetKey = `${r.kind}|${bounds?.min}|${bounds?.max}|${r.period}|${r.periods.length}`;
  React.useEffect(() => r.resetRange(bounds), [resetKey]); // eslint-disable-line react-hooks/exhaustive-deps
  const area = React.useRef<HTMLDivElement | null>(null);
  const chartRef = React.useRef<HTMLDivElement | null>(null);
  useChartHeight(area, [r.kind, r.hasResults, r.transform, r.periods.length]);

  // The scores of the gauge on the chart: on the hydrograph the pair plotted, else the gauge picked.
  const shownPair = (r.kind === "hydrograph" ? plottedPair(r.pairs, r.selected, r.pair) : undefined) ?? r.pair;
  const summary = summaryLine(r.pairs, r.fmt, shownPair);
  const usesDates = chartKindHasTimeAxis(r.kind as ResultChartKind);
  return (
    <Card className="flex flex-col gap-2 p-3" data-testid="hydrographs-panel">
      <div className="flex flex-col gap-0.5 px-1">
        <h2 className="text-sm font-medium">Hydrographs</h2>
        {summary && (
          <p className="text-sm text-muted-foreground tabular-nums" data-testid="summary-line">
            {summary}
          </p>
        )}
      </div>
      <div className="flex flex-wrap items-center gap-1.5" role="toolbar" aria-label="Chart tools">
        <KindMenu />
        <PairPicker />
        {r.kind === "hydrograph" && r.series.length > 0 && <SeriesMenu />}
        {(r.kind === "hydrograph" || r.kind === "explore") && <ViewMenu shares={shares} names={names} />}
        <div className="ml-auto flex items-center gap-1">
          {usesDates && bounds && r.range.min && <DatesMenu bounds={bounds} />}
          <ExportMenu target={chartRef} />
          <ChartStylePopover>
            <Button variant="ghost" size="icon" aria-label="Chart style">
              <Palette />
            </Button>
          </ChartStylePopover>
        </div>
      </div>
      {r.kind === "hydrograph" && r.unitNote && (
        <p className="px-1 text-xs text-warning">Showing the first unit group only. Enable dual axis to compare mixed units.</p>
      )}
      <div ref={area}>
        <div ref={chartRef}>{r.kind === "hydrograph" ? <HydrographChart h={h} threshold={threshold} /> : <ChartKindView />}</div>
        {r.kind === "hydrograph" && <ThresholdStats shares={shares} names={names} inline />}
      </div>
    </Card>
  );
}
