// The popup of a clicked map feature: its kind and name, its detail rows and,
// for a gauge whose forcing file is a model file, a preview of that series.
import * as React from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { Badge } from "@/components/ui/badge";
import type { MapLayer } from "@/lib/map-layers";
import { findRedirected, readForcingSeries, thinIndices, type TextFile } from "@/lib/raven-model-read";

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

/** The label and value rows of a feature; "detailed" adds the longer ones. */
export function detailRows(layer: MapLayer, p: Props, detailed: boolean): [string, string][] {
  const rows: [string, string, boolean?][] = [];
  const subbasinRows = () => {
    const add = (label: string, v: unknown, more = false) => present(v) && rows.push([label, String(v), more]);
    add("Subbasin ID", first(p, ["SubId", "subbasin_id"]));
    add("Name", first(p, ["rvhName", "name"]));
    const drainage = first(p, ["BasArea"]);
    if (present(drainage)) rows.push(["Drainage area", area(drainage)]);
    add("Downstream ID", first(p, ["DowSubId", "Downstream", "downstream_id"]));
    const reach = asNumber(p.reach_length_km);
    if (Number.isFinite(reach)) rows.push(["Reach length", `${reach.toFixed(2)} km`]);
    if (typeof p.gauged === "boolean") rows.push(["Gauged", p.gauged ? "Yes" : "No"]);
    add("Spatial unit", p.SU_ID);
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
      break;
    case "subbasin_routing":
      rows.push(["Routing link", `${dash(p.from_name)} → ${dash(p.to_name)}`]);
      break;
    default:
      subbasinRows();
  }
  const title = popupTitle(layer, p);
  return rows.filter(([label, value, more]) => (detailed || !more) && !(label === "Name" && value === title)).map(([l, v]) => [l, v]);
}

interface Preview {
  heading: string;
  names: string[];
  rows: Record<string, string | number | null>[];
}

/** A gauge's forcing series from its model .rvt file: the first variable, and a second when there is one. */
export function gaugePreview(p: Props, files: readonly TextFile[]): Preview | null {
  const file = typeof p.external_file === "string" && /\.rvt$/i.test(p.external_file) ? findRedirected(files, p.external_file) : undefined;
  const series = file?.content ? readForcingSeries(file.content) : null;
  if (!series) return null;
  const listed = String(p.variables ?? "")
    .split(",")
    .map((v) => v.trim())
    .filter(Boolean);
  const wanted = (listed.length ? listed : ["PRECIP"]).slice(0, 2);
  const cols = wanted.map((v) => series.variables.findIndex((x) => x.toUpperCase() === v.toUpperCase())).map((i, k) => (i >= 0 ? i : k));
  const name = present(p.name) ? String(p.name) : "Gauge";
  const names = wanted.map((v, k) => (k === 0 ? `${name} · ${v}` : v));
  const rows = thinIndices(series.times.length, 120).map((i) => ({ time: series.times[i], ...Object.fromEntries(names.map((n, k) => [n, series.values[cols[k]]?.[i] ?? null])) }));
  return { heading: "Forcing time series", names, rows };
}

const tick = (v: unknown) => String(v).slice(0, 7);

export function FeaturePopup({ layer, props, detail, swatch, files }: { layer: MapLayer; props: Props; detail: "compact" | "detailed"; swatch: string; files: readonly TextFile[] }) {
  const rows = detailRows(layer, props, detail === "detailed");
  const withSeries = layer.id !== "subbasin_routing";
  const preview = React.useMemo(() => (layer.id === "meteo_gauges" ? gaugePreview(props, files) : null), [layer, props, files]);
  return (
    <div className="flex flex-col gap-2 text-sm text-popover-foreground" data-testid="map-popup">
      <div className="flex items-center gap-2">
        <span className="size-3 shrink-0 rounded-full border" style={{ background: swatch }} />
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
        (preview ? (
          <div>
            <div className="text-xs font-medium text-muted-foreground uppercase">{preview.heading}</div>
            <div style={{ height: 180 }}>
              <ResponsiveContainer width="100%" height="100%">
                <LineChart data={preview.rows} margin={{ top: 6, right: 8, bottom: 0, left: -12 }}>
                  <CartesianGrid strokeDasharray="3 3" stroke="var(--border)" />
                  <XAxis dataKey="time" tickFormatter={tick} fontSize={10} minTickGap={24} />
                  <YAxis fontSize={10} />
                  <Tooltip formatter={(v) => (typeof v === "number" ? Number(v.toFixed(3)) : "—")} />
                  {preview.names.length > 1 && <Legend wrapperStyle={{ fontSize: 10 }} />}
                  {preview.names.map((n, i) => (
                    <Line key={n} dataKey={n} dot={false} isAnimationActive={false} connectNulls strokeWidth={1.5} stroke={i === 0 ? swatch : "var(--chart-2)"} />
                  ))}
                </LineChart>
              </ResponsiveContainer>
            </div>
          </div>
        ) : (
          <p className="text-xs text-muted-foreground">No hydrograph data found for this feature yet. Run the model or attach forcing/observation files to populate this chart.</p>
        ))}
    </div>
  );
}
