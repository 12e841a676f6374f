// The texts of a map popup's header and detail rows: the badge and title of a
// feature and its label and value rows by layer, with the subbasin rows its
// relation completes.
import type { MapLayer } from "@/lib/map-layers";
import { asNumber, firstOf, present, withRelation, type SubbasinRelation } from "./map-series";

type Props = Record<string, unknown>;

export function popupBadge(layer: MapLayer): string {
  if (layer.id.startsWith("model_geojson_")) return "Subbasin";
  return (
    { subbasin_nodes: "Subbasin outlet", subbasin_routing: "Routing link", hru_points: "HRU", meteo_gauges: "Gauge", observation_sites: "Observation" }[
      layer.id
    ] ?? layer.label
  );
}

export function popupTitle(layer: MapLayer, p: Props): string {
  const keys =
    layer.id === "subbasin_nodes" || layer.id.startsWith("model_geojson_")
      ? ["rvhName", "SubId", "subbasin_id", "name"]
      : ["rvhName", "name", "SubId", "subbasin_id"];
  const v = firstOf(p, keys);
  return present(v) ? String(v) : layer.label;
}

const dash = (v: unknown) => (present(v) ? String(v) : "—");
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
    add("Subbasin ID", firstOf(q, ["SubId", "subbasin_id"]));
    add("Name", firstOf(q, ["rvhName", "name"]));
    const drainage = firstOf(q, ["BasArea"]) ?? relation?.drainageArea;
    const own = firstOf(q, ["Shape_Area", "area"]);
    if (present(own) && area(own) !== area(drainage)) rows.push(["Area", area(own)]);
    if (present(drainage)) rows.push(["Drainage area", area(drainage)]);
    add("Downstream ID", firstOf(q, ["DowSubId", "Downstream", "downstream_id"]) ?? relation?.downstreamId);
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
      rows.push(["HRU", dash(firstOf(p, ["hru_id", "HRU_ID"]))], ["Basin ID", dash(firstOf(p, ["basin_id", "BASIN_ID"]))]);
      rows.push(["Area", area(firstOf(p, ["area_km2", "Area"])), true], ["Elevation", number4(firstOf(p, ["mean_elevation", "elevation", "Elevation"])), true]);
      rows.push(["Land use", dash(firstOf(p, ["land_use", "land_cover", "land_cover_class"])), true]);
      break;
    case "meteo_gauges": {
      const e = asNumber(p.elevation);
      rows.push(
        ["Gauge", dash(p.name)],
        ["Elevation", Number.isFinite(e) ? `${e.toFixed(1)} m` : "—"],
        ["Forcing file", dash(p.external_file), true],
        ["Variables", dash(p.variables), true],
      );
      break;
    }
    case "observation_sites":
      rows.push(
        ["Site", dash(p.name)],
        ["Subbasin", dash(p.subbasin_name)],
        ["Type", dash(p.type)],
        ["Observation file", dash(p.external_file ?? p.linked_files), true],
      );
      if (relation && present(firstOf(p, ["subbasin_id", "SubId", "SU_ID"]))) subbasinRows(withRelation({}, relation));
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
