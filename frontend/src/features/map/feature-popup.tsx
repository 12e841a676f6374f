// The popup of a clicked map feature: a header to drag it by (swatch, kind and
// name), its detail rows and, for gauges, sites, outlets, HRUs and shapes, a
// preview of the series that matches it, limited to the chosen period. A
// corner handle resizes the popup and its chart.
import * as React from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { Badge } from "@/components/ui/badge";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { rangeLabel } from "@/lib/chart-display";
import type { Feature, MapLayer } from "@/lib/map-layers";
import { detailRows, popupBadge, popupTitle } from "./map-popup";
import {
  CHART_HEIGHT,
  POPUP_WIDTH,
  clampChartHeight,
  clampPopupWidth,
  featureSeriesPreview,
  fillsFromRelation,
  periodChoices,
  periodSpan,
  previewRows,
  relationOf,
  timeTick,
  tooltipNumber,
  valueTick,
  withRelation,
  type SeriesPreview,
} from "./map-series";
import type { PopupContext, PopupHandle, PopupStore } from "./popup-store";

class ChartBoundary extends React.Component<{ children: React.ReactNode }, { failed: boolean }> {
  state = { failed: false };
  static getDerivedStateFromError() {
    return { failed: true };
  }
  render() {
    return this.state.failed ? <p className="text-xs text-muted-foreground">Could not render the hydrograph preview.</p> : this.props.children;
  }
}

const GRID_DASH = { dashed: "3 3", dotted: "1 3", solid: undefined } as const;

function PreviewChart({ preview, ctx, colour, height }: { preview: SeriesPreview; ctx: PopupContext; colour: string; height: number }) {
  const span = periodSpan(ctx.period, ctx.periods, ctx.allSpan);
  const rows = React.useMemo(() => previewRows(preview.series, span), [preview, span?.min, span?.max]); // eslint-disable-line react-hooks/exhaustive-deps
  const style = ctx.chart;
  const second = preview.series[1]?.title;
  const secondColour = second
    ? (style.custom_series_colors[second] ?? (/\bobserved\b/i.test(second) ? ctx.observedColour : ctx.secondColour(colour)))
    : undefined;
  const tickStyle = { fontSize: Math.max(9, style.tick_font_size - 2) };
  return (
    <div style={{ height }} data-testid="map-popup-chart" data-points={rows.length}>
      <ResponsiveContainer width="100%" height="100%">
        <LineChart data={rows} margin={{ top: 6, right: 8, bottom: 0, left: -8 }}>
          {style.show_grid && <CartesianGrid strokeDasharray={GRID_DASH[style.grid_style]} stroke="var(--border)" />}
          <XAxis dataKey="time" tickFormatter={timeTick} tick={style.show_x_tick_labels ? tickStyle : false} minTickGap={24} />
          <YAxis tickFormatter={valueTick} tick={style.show_y_tick_labels ? tickStyle : false} width={48} />
          <Tooltip formatter={(v) => tooltipNumber(v)} labelFormatter={(l) => String(l)} contentStyle={{ fontSize: 11 }} />
          {preview.series.length > 1 && <Legend wrapperStyle={{ fontSize: 10 }} />}
          {preview.series.map((s, i) => (
            <Line
              key={s.title}
              dataKey={s.title}
              name={s.title}
              type={style.line_curve}
              dot={false}
              isAnimationActive={false}
              connectNulls
              strokeWidth={style.line_stroke_width}
              stroke={i === 0 ? colour : secondColour}
            />
          ))}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
}

function PeriodSwitch({ ctx, className }: { ctx: Pick<PopupContext, "periods" | "period" | "setPeriod">; className?: string }) {
  return (
    <SegmentedControl
      aria-label="Map hydrograph period"
      className={className}
      value={ctx.period}
      onValueChange={ctx.setPeriod}
      options={periodChoices(ctx.periods)}
    />
  );
}
export { PeriodSwitch as MapPeriodSwitch };

/** Tracks a pointer drag, handing each move's distance to `onMove`. */
function usePointerDrag(onMove: (dx: number, dy: number) => void, onHold?: (held: boolean) => void) {
  const last = React.useRef<{ x: number; y: number } | null>(null);
  return {
    onPointerDown: (e: React.PointerEvent) => {
      if (e.button !== 0 || (e.target as HTMLElement).closest("button")) return;
      e.preventDefault();
      e.stopPropagation();
      (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
      last.current = { x: e.clientX, y: e.clientY };
      onHold?.(true);
    },
    onPointerMove: (e: React.PointerEvent) => {
      if (!last.current) return;
      e.stopPropagation();
      const dx = e.clientX - last.current.x;
      const dy = e.clientY - last.current.y;
      last.current = { x: e.clientX, y: e.clientY };
      if (dx || dy) onMove(dx, dy);
    },
    onPointerUp: (e: React.PointerEvent) => {
      if (!last.current) return;
      last.current = null;
      (e.currentTarget as HTMLElement).releasePointerCapture?.(e.pointerId);
      onHold?.(false);
    },
    onPointerCancel: () => {
      if (!last.current) return;
      last.current = null;
      onHold?.(false);
    },
  };
}

/** The properties that hold a value: a fact the server does not give is left for the texts to fill. */
function withoutBlanks(p: Record<string, unknown>): Record<string, unknown> {
  return Object.fromEntries(Object.entries(p).filter(([, v]) => v !== undefined && v !== null));
}

export function FeaturePopup({ layer, feature, store, handle }: { layer: MapLayer; feature: Feature; store: PopupStore; handle: PopupHandle }) {
  const ctx = React.useSyncExternalStore(store.subscribe, store.get);
  // The facts drawn, with what the model's texts add once read.
  const textProps = ctx.detailsOf(layer, feature.properties ?? {});
  const raw = React.useMemo(() => ({ ...textProps, ...withoutBlanks(feature.properties ?? {}) }), [feature, textProps]);
  const relation = React.useMemo(() => relationOf(raw, ctx.relations), [raw, ctx.relations]);
  const props = React.useMemo(() => (fillsFromRelation(layer) ? withRelation(raw, relation) : raw), [layer, raw, relation]);
  const rows = detailRows(layer, props, ctx.detail === "detailed", relation);
  const withSeries = layer.id !== "subbasin_routing";
  // A gauge's series and a site's observation file are named in the texts.
  const loading = ctx.seriesLoading || (ctx.detailsLoading && (layer.id === "meteo_gauges" || layer.id === "observation_sites"));
  const preview = React.useMemo(
    () => (withSeries && !loading ? featureSeriesPreview(layer, props, ctx) : null),
    [withSeries, layer, props, loading, ctx.hydrographs, ctx.catalogue, ctx.files], // eslint-disable-line react-hooks/exhaustive-deps
  );
  const [size, setSize] = React.useState(() => ({ width: clampPopupWidth(POPUP_WIDTH, window.innerWidth), chart: CHART_HEIGHT }));
  const sizeRef = React.useRef(size);
  sizeRef.current = size;
  // Leaflet centres the popup on its anchor and grows it upwards: after a
  // resize the anchor moves so that the top-left corner stays where it was.
  const pending = React.useRef<{ dx: number; dy: number } | null>(null);
  React.useLayoutEffect(() => {
    handle.relayout();
    if (pending.current) {
      handle.moveBy(pending.current.dx / 2, pending.current.dy);
      pending.current = null;
    }
  }, [size, handle]);
  const hasChart = Boolean(preview);
  React.useLayoutEffect(() => handle.keepInView(), [handle, loading, hasChart, rows.length]);
  const drag = usePointerDrag((dx, dy) => handle.moveBy(dx, dy), handle.holdMap);
  const resize = usePointerDrag((dx, dy) => {
    const cur = sizeRef.current;
    const next = { width: clampPopupWidth(cur.width + dx, window.innerWidth), chart: clampChartHeight(cur.chart + dy) };
    if (next.width === cur.width && next.chart === cur.chart) return;
    const moved = { dx: next.width - cur.width, dy: next.chart - cur.chart };
    pending.current = pending.current ? { dx: pending.current.dx + moved.dx, dy: pending.current.dy + moved.dy } : moved;
    sizeRef.current = next;
    setSize(next);
  }, handle.holdMap);
  const span = periodSpan(ctx.period, ctx.periods, ctx.allSpan);
  const showSwitch = ctx.periods.length > 0;

  return (
    <div className="relative flex flex-col gap-2 text-sm text-popover-foreground" style={{ width: size.width }} data-testid="map-popup">
      <div
        className="-mx-1 -mt-1 flex cursor-move touch-none items-center gap-2 rounded px-1 py-1 pr-6 select-none hover:bg-muted/60"
        data-testid="map-popup-header"
        {...drag}
      >
        <span className="size-3 shrink-0 rounded-full border" style={{ background: ctx.swatchOf(layer, feature) }} />
        <Badge variant="secondary">{popupBadge(layer)}</Badge>
        <span className="truncate font-medium" data-testid="map-popup-title">
          {popupTitle(layer, props)}
        </span>
      </div>
      <div>
        <div className="text-xs font-medium text-muted-foreground uppercase">Details</div>
        <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5">
          {rows.map(([label, value]) => (
            <React.Fragment key={label}>
              <dt className="text-muted-foreground">{label}</dt>
              <dd className="break-words">{value}</dd>
            </React.Fragment>
          ))}
        </dl>
      </div>
      {withSeries &&
        (loading ? (
          <p className="text-xs text-muted-foreground">Loading hydrograph…</p>
        ) : preview ? (
          <div className="flex flex-col gap-1" data-testid="map-popup-preview">
            <div className="text-xs font-medium text-muted-foreground uppercase">{preview.heading}</div>
            {showSwitch && <PeriodSwitch ctx={ctx} className="max-w-full self-start overflow-x-auto whitespace-nowrap" />}
            {span && (
              <div className="text-xs text-muted-foreground" data-testid="map-popup-span">
                {rangeLabel(span, ctx.formats)}
              </div>
            )}
            <ChartBoundary>
              <PreviewChart preview={preview} ctx={ctx} colour={ctx.colourOf(layer, props)} height={size.chart} />
            </ChartBoundary>
          </div>
        ) : (
          <p className="text-xs text-muted-foreground">
            No hydrograph data found for this feature yet. Run the model or attach forcing/observation files to populate this chart.
          </p>
        ))}
      <div
        role="separator"
        aria-label="Drag to resize popup"
        title="Drag to resize popup"
        className="absolute -right-3 -bottom-2 size-4 cursor-nwse-resize touch-none rounded-br bg-[linear-gradient(135deg,transparent_50%,var(--muted-foreground)_50%)] opacity-50 hover:opacity-100"
        data-testid="map-popup-resize"
        {...resize}
      />
    </div>
  );
}
