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
  type SubbasinRelation,
} from "@/lib/map-series";
import type { PopupContext, PopupHandle, PopupStore } from "./popup-store";

type Props = Record<string, unknown>;

const present = (v: unknown) => v !== undefined && v !== null && String(v) !== "";
const first = (p: Props, keys: string[]) => keys.map((k) => p[k]).find(present);

export function popupBadge(layer: MapLayer): string {
  if (layer.id.startsWith("model_geojson_")) return "Subbasin";
  return { subbasin_nodes: "Subbasin outlet", subbasin_routing: "Routing link", hru_points: "HRU", meteo_gauges: "Gauge", observation_sites: "Observation" }[layer.id] ?? layer.label;
}

export function popupTitle(layer: MapLayer, p: Props): string {
  const keys = layer.id === "subbasin_nodes" || layer.id.startsWith("model_geojson_") ? ["rvhName", "SubId", "subbasin_id", "name"] : ["rvhName", "name", "SubId", "subbasin_id"];
  const v = first(p, keys);
  return present(v) ? String(v) : layer.label;
}

const dash = (v: unknown) => (present(v) ? String(v) : "—");
const asNumber = (v: unknown) => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN);
function area(v: unknown): string {
  const n = asNumber(v);
  if (!Number.isFinite(n)) return "—";
  return `${(n > 10_000 ? n / 1_000_000 : n).toFixed(2)} km²`;
}
const number4 = (v: unknown) => (Number.isFinite(asNumber(v)) ? asNumber(v).toFixed(4) : "—");

/**
 * The label and value rows of a feature; "detailed" adds the longer ones.
 * `relation` is the feature's subbasin relation, when it has one.
 */
export function detailRows(layer: MapLayer, p: Props, detailed: boolean, relation?: SubbasinRelation): [string, string][] {
  const rows: [string, string, boolean?][] = [];
  const subbasinRows = (q: Props) => {
    const add = (label: string, v: unknown, more = false) => present(v) && rows.push([label, String(v), more]);
    add("Subbasin ID", first(q, ["SubId", "subbasin_id"]));
    add("Name", first(q, ["rvhName", "name"]));
    const drainage = first(q, ["BasArea"]) ?? relation?.drainageArea;
    const own = first(q, ["Shape_Area", "area"]);
    if (present(own) && area(own) !== area(drainage)) rows.push(["Area", area(own)]);
    if (present(drainage)) rows.push(["Drainage area", area(drainage)]);
    add("Downstream ID", first(q, ["DowSubId", "Downstream", "downstream_id"]) ?? relation?.downstreamId);
    if (relation?.upstream.length) rows.push(["Upstream ID", relation.upstream.join(", ")]);
    else if (detailed && relation) rows.push(["Upstream ID", "—"]);
    const reach = asNumber(q.reach_length_km ?? relation?.reachLengthKm);
    if (Number.isFinite(reach)) rows.push(["Reach length", `${reach.toFixed(2)} km`]);
    const gauged = typeof q.gauged === "boolean" ? q.gauged : relation?.gauged;
    if (typeof gauged === "boolean") rows.push(["Gauged", gauged ? "Yes" : "No"]);
    add("Spatial unit", q.SU_ID);
    const perimeter = asNumber(q.Shape_STLe);
    if (Number.isFinite(perimeter)) rows.push(["Perimeter", `${perimeter.toFixed(1)} m`, true]);
    const lat = asNumber(q.outletLat);
    const lng = asNumber(q.outletLng);
    if (Number.isFinite(lat) && Number.isFinite(lng)) rows.push(["Outlet", `${lat.toFixed(5)}, ${lng.toFixed(5)}`, true]);
  };
  switch (layer.id) {
    case "hru_points":
      rows.push(["HRU", dash(first(p, ["hru_id", "HRU_ID"]))], ["Basin ID", dash(first(p, ["basin_id", "BASIN_ID"]))]);
      rows.push(["Area", area(first(p, ["area_km2", "Area"])), true], ["Elevation", number4(first(p, ["mean_elevation", "elevation", "Elevation"])), true]);
      rows.push(["Land use", dash(first(p, ["land_use", "land_cover", "land_cover_class"])), true]);
      break;
    case "meteo_gauges": {
      const e = asNumber(p.elevation);
      rows.push(["Gauge", dash(p.name)], ["Elevation", Number.isFinite(e) ? `${e.toFixed(1)} m` : "—"], ["Forcing file", dash(p.external_file), true], ["Variables", dash(p.variables), true]);
      break;
    }
    case "observation_sites":
      rows.push(["Site", dash(p.name)], ["Subbasin", dash(p.subbasin_name)], ["Type", dash(p.type)], ["Observation file", dash(p.external_file ?? p.linked_files), true]);
      if (relation && present(first(p, ["subbasin_id", "SubId", "SU_ID"]))) subbasinRows(withRelation({}, relation));
      break;
    case "subbasin_routing":
      rows.push(["Routing link", `${dash(p.from_name)} → ${dash(p.to_name)}`]);
      break;
    default:
      subbasinRows(p);
  }
  const title = popupTitle(layer, p);
  return rows.filter(([label, value, more]) => (detailed || !more) && !(label === "Name" && value === title)).map(([l, v]) => [l, v]);
}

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
  const secondColour = second ? (style.custom_series_colors[second] ?? (/\bobserved\b/i.test(second) ? ctx.observedColour : ctx.secondColour(colour))) : undefined;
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
  return <SegmentedControl aria-label="Map hydrograph period" className={className} value={ctx.period} onValueChange={ctx.setPeriod} options={periodChoices(ctx.periods)} />;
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

export function FeaturePopup({ layer, feature, store, handle }: { layer: MapLayer; feature: Feature; store: PopupStore; handle: PopupHandle }) {
  const ctx = React.useSyncExternalStore(store.subscribe, store.get);
  const raw = React.useMemo(() => feature.properties ?? {}, [feature]);
  const relation = React.useMemo(() => relationOf(raw, ctx.relations), [raw, ctx.relations]);
  const props = React.useMemo(() => (fillsFromRelation(layer) ? withRelation(raw, relation) : raw), [layer, raw, relation]);
  const rows = detailRows(layer, props, ctx.detail === "detailed", relation);
  const withSeries = layer.id !== "subbasin_routing";
  const preview = React.useMemo(
    () => (withSeries && !ctx.seriesLoading ? featureSeriesPreview(layer, props, ctx) : null),
    [withSeries, layer, props, ctx.seriesLoading, ctx.hydrographs, ctx.catalogue, ctx.files], // eslint-disable-line react-hooks/exhaustive-deps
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
  React.useLayoutEffect(() => handle.keepInView(), [handle, ctx.seriesLoading, hasChart]);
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
      <div className="-mx-1 -mt-1 flex cursor-move touch-none items-center gap-2 rounded px-1 py-1 pr-6 select-none hover:bg-muted/60" data-testid="map-popup-header" {...drag}>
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
        (ctx.seriesLoading ? (
          <p className="text-xs text-muted-foreground">Loading hydrograph…</p>
        ) : preview ? (
          <div className="flex flex-col gap-1" data-testid="map-popup-preview">
            <div className="text-xs font-medium text-muted-foreground uppercase">{preview.heading}</div>
            {showSwitch && <PeriodSwitch ctx={ctx} className="self-start" />}
            {span && (
              <div className="text-xs text-muted-foreground" data-testid="map-popup-span">
                {rangeLabel(span)}
              </div>
            )}
            <ChartBoundary>
              <PreviewChart preview={preview} ctx={ctx} colour={ctx.colourOf(layer, props)} height={size.chart} />
            </ChartBoundary>
          </div>
        ) : (
          <p className="text-xs text-muted-foreground">No hydrograph data found for this feature yet. Run the model or attach forcing/observation files to populate this chart.</p>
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
