// The watershed map's layers and display preferences: GeoJSON layers built from
// the server's facts of the model (its subbasins, HRUs and gauges) and any shape
// files of the model folder, the attributes only the model's texts give for the
// popups, and the per-project preferences as read back from the browser's storage.
import { findPrimaryRvt } from "./model-kinds";
import { readModelRvh, readRvtView, type TextFile } from "./model-text";
import { isPlainObject } from "./storage";
import { isFiniteNumber } from "./numbers";

type Props = Record<string, unknown>;
export interface Feature {
  type: "Feature";
  geometry: { type: string; coordinates?: unknown; geometries?: Feature["geometry"][] } | null;
  properties: Props | null;
}
interface FeatureCollection {
  type: "FeatureCollection";
  features: Feature[];
}

export interface MapLayer {
  id: string;
  label: string;
  group: "model";
  kind: "geojson";
  defaultVisible: boolean;
  geojson: FeatureCollection;
  colorKey?: string;
}

export const isShapeFile = (name: string) => /\.(geo)?json$/i.test(name) && !/provenance\.json$/i.test(name);
export const isMapInput = (name: string) => /\.(rvh|rvt)$/i.test(name) || isShapeFile(name);

const validLat = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= -90 && v <= 90;
const validLng = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && v >= -180 && v <= 180;
const point = (lat: number, lng: number, properties: Props): Feature => ({ type: "Feature", geometry: { type: "Point", coordinates: [lng, lat] }, properties });

function readShapes(text: string | undefined): FeatureCollection | null {
  const t = (text ?? "").trim();
  if (!t.startsWith("{")) return null;
  let value: unknown;
  try {
    value = JSON.parse(t);
  } catch {
    return null;
  }
  if (!isPlainObject(value)) return null;
  if (value.type === "FeatureCollection" && Array.isArray(value.features)) {
    const features = value.features.filter((f): f is Feature => isPlainObject(f) && isPlainObject(f.geometry));
    return features.length ? { type: "FeatureCollection", features } : null;
  }
  if (value.type === "Feature" && isPlainObject(value.geometry)) return { type: "FeatureCollection", features: [value as unknown as Feature] };
  return null;
}

function shapeLabel(file: string, stem: string): string {
  const s = stem.toLowerCase();
  if (s.includes("subbasin")) return `Subbasin shapes (${file})`;
  if (s.includes("hru")) return `HRU shapes (${file})`;
  if (["lake", "river", "stream", "hydrol"].some((w) => s.includes(w))) return `Hydrology (${file})`;
  return `Shapes: ${file}`;
}

function hasPolygon(g: Feature["geometry"]): boolean {
  if (!g) return false;
  if (g.type === "Polygon" || g.type === "MultiPolygon") return true;
  return g.type === "GeometryCollection" && (g.geometries ?? []).some(hasPolygon);
}

/** What the map draws of a model: its subbasins, HRUs, gauges and observations, whether from the server's facts or the texts. */
export interface MapModel {
  subbasins: { id: string; name: string; downstreamId: string; gauged: boolean; reachLength?: number | null }[];
  hrus: {
    id: string;
    basinId: string;
    latitude: number | null;
    longitude: number | null;
    area: number | null;
    landUse: string;
    vegetation: string;
    elevation?: number | null;
    slope?: number | null;
    aspect?: number | null;
  }[];
  gauges: { name: string; latitude: number | null; longitude: number | null; elevation?: number | null; externalFile?: string; variables?: string[] }[];
  /** Observed series by subbasin; none known means the subbasins marked gauged are the sites. */
  observations: { stationId: string; externalFile: string }[];
}

/** The facts the map draws, as the server's facts of the model answer them. */
export interface MapFacts {
  subbasins: readonly { id: string; name: string; downstream_id: string; gauged: boolean }[];
  hrus: readonly { id: string; subbasin_id: string; area: number; latitude: number; longitude: number; land_use: string; vegetation: string }[];
  gauges: readonly { name: string; latitude: number | null; longitude: number | null }[];
}

/** The map's model as the server reads it (what the map draws at once). */
export function mapModelOfFacts(facts: MapFacts | undefined): MapModel {
  return {
    subbasins: (facts?.subbasins ?? []).map((s) => ({ id: s.id, name: s.name, downstreamId: s.downstream_id, gauged: s.gauged })),
    hrus: (facts?.hrus ?? []).map((h) => ({
      id: h.id,
      basinId: h.subbasin_id,
      latitude: h.latitude,
      longitude: h.longitude,
      area: h.area,
      landUse: h.land_use,
      vegetation: h.vegetation,
    })),
    gauges: (facts?.gauges ?? []).map((g) => ({ name: g.name, latitude: g.latitude, longitude: g.longitude })),
    observations: [],
  };
}

/**
 * The map's model as the model's texts give it, with the attributes the facts
 * leave out (elevations, slopes, reach lengths, a gauge's forcing file and
 * variables, the observation files of a site) that a popup shows once opened.
 */
export function mapModelOfTexts(files: readonly TextFile[], projectName?: string | null, primaryRvi?: string | null): MapModel {
  const rvh = readModelRvh(files, { projectName, primaryRvi });
  const rvtFile = findPrimaryRvt(files, projectName, primaryRvi);
  const rvt = rvtFile ? readRvtView(rvtFile.filename, rvtFile.content ?? "", files) : { gauges: [], observations: [], inlineRows: 0 };
  return {
    subbasins: rvh.subbasins,
    hrus: rvh.hrus,
    gauges: rvt.gauges,
    observations: rvt.observations,
  };
}

/** The key a feature of the model's own layers is known by in both readings: its HRU or subbasin id, else its name. */
export function modelFeatureKey(layerId: string, props: Props): string | undefined {
  const id = layerId === "hru_points" ? props.hru_id : layerId === "meteo_gauges" ? props.name : props.subbasin_id;
  return id === undefined || id === null ? undefined : `${layerId}:${String(id)}`;
}

/** The properties of each feature of the model's own layers by its key (see `modelFeatureKey`). */
export function featureDetails(layers: readonly MapLayer[]): Map<string, Props> {
  const out = new Map<string, Props>();
  for (const l of layers)
    for (const f of l.geojson.features) {
      const key = modelFeatureKey(l.id, f.properties ?? {});
      if (key !== undefined && !out.has(key)) out.set(key, f.properties ?? {});
    }
  return out;
}

/** The map's layers: the model's subbasins, HRUs, routing, gauges and observation sites, and the shape files among `files` (with their texts). */
export function buildMapLayers(model: MapModel, files: readonly TextFile[]): MapLayer[] {
  const layers: MapLayer[] = [];
  const add = (layer: Omit<MapLayer, "group" | "kind">) => {
    if (layer.geojson.features.length) layers.push({ group: "model", kind: "geojson", ...layer });
  };
  for (const f of files.filter((x) => isShapeFile(x.filename))) {
    const shapes = readShapes(f.content);
    if (!shapes) continue;
    const file = f.filename.split(/[\\/]/).pop() ?? f.filename;
    const stem = file.replace(/\.(geo)?json$/i, "");
    const first = shapes.features.find((x) => isPlainObject(x.properties))?.properties ?? {};
    const colorKey = ["SubId", "subbasin_id", "HRU_ID", "hru_id"].find((k) => k in first);
    add({
      id: `model_geojson_${stem.replace(/[^A-Za-z0-9_-]+/g, "_")}`,
      label: shapeLabel(file, stem),
      defaultVisible: true,
      geojson: shapes,
      ...(colorKey ? { colorKey } : {}),
    });
  }
  const polygons = layers.some((l) => l.geojson.features.some((x) => hasPolygon(x.geometry)));

  const rvh = model;
  const positions = new Map<string, { lat: number; lng: number }>();
  for (const sb of rvh.subbasins) {
    const inside = rvh.hrus.filter((h) => h.basinId === sb.id && validLat(h.latitude) && validLng(h.longitude));
    if (inside.length)
      positions.set(sb.id, {
        lat: inside.reduce((s, h) => s + h.latitude!, 0) / inside.length,
        lng: inside.reduce((s, h) => s + h.longitude!, 0) / inside.length,
      });
  }
  const features = (list: (Feature | null)[]): FeatureCollection => ({ type: "FeatureCollection", features: list.filter((x): x is Feature => x !== null) });
  add({
    id: "hru_points",
    label: "HRU centroids",
    defaultVisible: !polygons,
    colorKey: "basin_id",
    geojson: features(
      rvh.hrus.map((h) =>
        validLat(h.latitude) && validLng(h.longitude)
          ? point(h.latitude, h.longitude, {
              hru_id: h.id,
              area_km2: h.area,
              elevation: h.elevation,
              basin_id: h.basinId,
              land_use: h.landUse,
              vegetation: h.vegetation,
              slope: h.slope,
              aspect: h.aspect,
            })
          : null,
      ),
    ),
  });
  add({
    id: "subbasin_nodes",
    label: "Subbasin outlets",
    defaultVisible: !polygons,
    geojson: features(
      rvh.subbasins.map((s) => {
        const p = positions.get(s.id);
        return p
          ? point(p.lat, p.lng, { subbasin_id: s.id, name: s.name, downstream_id: s.downstreamId, gauged: s.gauged, reach_length_km: s.reachLength })
          : null;
      }),
    ),
  });
  const byId = new Map(rvh.subbasins.map((s) => [s.id, s]));
  add({
    id: "subbasin_routing",
    label: "Subbasin routing links",
    defaultVisible: false,
    geojson: features(
      rvh.subbasins.map((s) => {
        const down = byId.get(s.downstreamId);
        const a = positions.get(s.id);
        const b = down ? positions.get(down.id) : undefined;
        if (!down || !a || !b || Number(s.downstreamId) < 0) return null;
        return {
          type: "Feature",
          geometry: {
            type: "LineString",
            coordinates: [
              [a.lng, a.lat],
              [b.lng, b.lat],
            ],
          },
          properties: { from_id: s.id, to_id: down.id, from_name: s.name, to_name: down.name },
        };
      }),
    ),
  });

  const rvt = model;
  add({
    id: "meteo_gauges",
    label: "Meteorological gauges",
    defaultVisible: true,
    geojson: features(
      rvt.gauges.map((g) =>
        validLat(g.latitude) && validLng(g.longitude)
          ? point(g.latitude, g.longitude, {
              name: g.name,
              elevation: g.elevation,
              external_file: g.externalFile,
              variables: g.variables?.join(", "),
              layer_kind: "meteo_gauge",
            })
          : null,
      ),
    ),
  });
  // A site is a subbasin with observations of its own and lists only its own
  // files; with no observations read, the subbasins marked gauged.
  const ownFiles = (id: string) => [...new Set(rvt.observations.filter((o) => o.stationId === id && o.externalFile).map((o) => o.externalFile))].join(", ");
  const observed = new Set(rvt.observations.map((o) => o.stationId));
  add({
    id: "observation_sites",
    label: "Observation sites",
    defaultVisible: true,
    geojson: features(
      rvh.subbasins
        .filter((s) => (observed.size ? observed.has(s.id) : s.gauged) && positions.has(s.id))
        .map((s) =>
          point(positions.get(s.id)!.lat, positions.get(s.id)!.lng, {
            name: s.name,
            subbasin_id: s.id,
            subbasin_name: s.name,
            linked_files: ownFiles(s.id),
            layer_kind: "observation_site",
          }),
        ),
    ),
  });
  return layers;
}

// ---- Preferences ----

export const mapPrefsKey = (projectId: string) => `tarnlight-map-prefs:${projectId}`;
export const mapBasemapMarkerKey = (projectId: string) => `tarnlight-map-basemap-canvas:${projectId}`;

export const BASEMAPS = [
  { value: "canvas", label: "Workbench (offline)" },
  { value: "osm", label: "OpenStreetMap" },
  { value: "topo", label: "OpenTopoMap" },
  { value: "cartoDark", label: "Dark canvas" },
  { value: "custom", label: "Custom tile URL" },
] as const;
export type Basemap = (typeof BASEMAPS)[number]["value"];

export const PALETTES: Record<string, string[]> = {
  viridis: ["#440154", "#31688e", "#35b779", "#fde725", "#21918c", "#5ec962"],
  plasma: ["#0d0887", "#7e03a8", "#cc4778", "#f89540", "#f0f921", "#b12a90"],
  inferno: ["#000004", "#57106e", "#bc3754", "#f98e09", "#fcffa4", "#9c179e"],
  coolwarm: ["#3b4cc0", "#7092d5", "#c0d4f5", "#f2c5a7", "#d6604d", "#b40426"],
  spectral: ["#d53e4f", "#fc8d59", "#fee08b", "#e6f598", "#99d594", "#3288bd"],
  blues: ["#08519c", "#3182bd", "#6baed6", "#9ecae1", "#c6dbef", "#deebf7"],
};

export interface Symbology {
  paletteSource: "theme" | "viridis" | "plasma" | "inferno" | "coolwarm" | "spectral" | "blues" | "custom";
  customPalette: string[] | null;
  colorMode: "categorical" | "single";
  singleColor: string;
  showPolygonFill: boolean;
  polygonFillOpacity: number;
  showPolygonStroke: boolean;
  polygonStrokeOpacity: number;
  polygonStrokeColorMode: "matchFill" | "fixed" | "theme";
  polygonStrokeColor: string;
  showLineStroke: boolean;
  lineWeight: number;
  lineOpacity: number;
  lineDash: "solid" | "dashed" | "dotted";
  showPointFill: boolean;
  showPointStroke: boolean;
  pointRadius: number;
  pointFillOpacity: number;
  pointStrokeOpacity: number;
  pointStrokeWeight: number;
  showRoutingLinks: boolean;
}

export interface MapPrefs {
  layerVisibility: Record<string, boolean>;
  basemap: Basemap;
  customTileUrl: string;
  customTileAttribution: string;
  autoFitOnLayerChange: boolean;
  showFeatureLabels: boolean;
  popupDetail: "compact" | "detailed";
  symbology: Symbology;
  view: { center: [number, number]; zoom: number } | null;
}

const DEFAULT_SYMBOLOGY: Symbology = {
  paletteSource: "theme",
  customPalette: null,
  colorMode: "categorical",
  singleColor: "#6366f1",
  showPolygonFill: true,
  polygonFillOpacity: 0.35,
  showPolygonStroke: true,
  polygonStrokeOpacity: 1,
  polygonStrokeColorMode: "matchFill",
  polygonStrokeColor: "#ffffff",
  showLineStroke: true,
  lineWeight: 2,
  lineOpacity: 0.9,
  lineDash: "solid",
  showPointFill: true,
  showPointStroke: true,
  pointRadius: 6,
  pointFillOpacity: 0.9,
  pointStrokeOpacity: 1,
  pointStrokeWeight: 2,
  showRoutingLinks: false,
};

export const DEFAULT_MAP_PREFS: MapPrefs = {
  layerVisibility: {},
  basemap: "canvas",
  customTileUrl: "",
  customTileAttribution: "",
  autoFitOnLayerChange: false,
  showFeatureLabels: false,
  popupDetail: "detailed",
  symbology: DEFAULT_SYMBOLOGY,
  view: null,
};

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const isColor = (v: unknown): v is string => typeof v === "string" && /^#[0-9a-f]{6}$/i.test(v);

function readSymbology(raw: unknown, base: Symbology): Symbology {
  const s = { ...base };
  if (!isPlainObject(raw)) return s;
  const pick = <K extends keyof Symbology>(key: K, allowed: readonly string[]) => {
    if (allowed.includes(raw[key] as string)) s[key] = raw[key] as Symbology[K];
  };
  pick("paletteSource", ["theme", "viridis", "plasma", "inferno", "coolwarm", "spectral", "blues", "custom"]);
  pick("colorMode", ["categorical", "single"]);
  pick("polygonStrokeColorMode", ["matchFill", "fixed", "theme"]);
  pick("lineDash", ["solid", "dashed", "dotted"]);
  if (Array.isArray(raw.customPalette)) s.customPalette = raw.customPalette.filter((c): c is string => typeof c === "string");
  for (const key of ["singleColor", "polygonStrokeColor"] as const) if (isColor(raw[key])) s[key] = raw[key];
  for (const key of ["showPolygonFill", "showPolygonStroke", "showLineStroke", "showPointFill", "showPointStroke", "showRoutingLinks"] as const) {
    if (typeof raw[key] === "boolean") s[key] = raw[key];
  }
  const ranges: [keyof Symbology, number, number, boolean][] = [
    ["polygonFillOpacity", 0, 0.95, false],
    ["polygonStrokeOpacity", 0, 1, false],
    ["lineOpacity", 0, 1, false],
    ["pointFillOpacity", 0, 1, false],
    ["pointStrokeOpacity", 0, 1, false],
    ["lineWeight", 1, 8, true],
    ["pointRadius", 3, 16, true],
    ["pointStrokeWeight", 1, 6, true],
  ];
  for (const [key, lo, hi, round] of ranges) {
    const v = raw[key];
    if (isFiniteNumber(v)) (s as unknown as Record<string, number>)[key] = clamp(round ? Math.round(v) : v, lo, hi);
  }
  return s;
}

/** Merges stored (or changed) preference fields over `base`, each only when valid. */
export function mergeMapPrefs(base: MapPrefs, raw: unknown): MapPrefs {
  const p: MapPrefs = { ...base };
  if (!isPlainObject(raw)) return p;
  if (isPlainObject(raw.layerVisibility)) {
    p.layerVisibility = Object.fromEntries(Object.entries(raw.layerVisibility).filter((e): e is [string, boolean] => typeof e[1] === "boolean"));
  }
  if (BASEMAPS.some((b) => b.value === raw.basemap)) p.basemap = raw.basemap as Basemap;
  if (typeof raw.customTileUrl === "string") p.customTileUrl = raw.customTileUrl.slice(0, 2000);
  if (typeof raw.customTileAttribution === "string") p.customTileAttribution = raw.customTileAttribution.slice(0, 300);
  for (const key of ["autoFitOnLayerChange", "showFeatureLabels"] as const) if (typeof raw[key] === "boolean") p[key] = raw[key];
  if (raw.popupDetail === "compact" || raw.popupDetail === "detailed") p.popupDetail = raw.popupDetail;
  if ("symbology" in raw) p.symbology = readSymbology(raw.symbology, base.symbology);
  if ("view" in raw) {
    const v = raw.view;
    const c = isPlainObject(v) && Array.isArray(v.center) ? v.center : null;
    p.view = c && validLat(c[0]) && validLng(c[1]) && isPlainObject(v) && isFiniteNumber(v.zoom) ? { center: [c[0], c[1]], zoom: clamp(v.zoom, 1, 18) } : null;
  }
  return p;
}

/** A custom tile URL Leaflet can use: http(s), no blanks, with {z}, {x} and {y} or {-y}. */
export function isValidTileUrl(url: string): boolean {
  const t = url.trim();
  return /^https?:\/\//i.test(t) && !/\s/.test(t) && t.includes("{z}") && t.includes("{x}") && (t.includes("{y}") || t.includes("{-y}"));
}

/** Whether a layer shows: the user's choice, else its default (routing links also by the symbology switch). */
/**
 * Whether the base map loads tiles from a web server: only a tile map the
 * user picked. The Workbench base map (the default) and a custom map without
 * a usable address draw the plain background and ask no server.
 */
export function basemapNeedsNetwork(prefs: Pick<MapPrefs, "basemap" | "customTileUrl">): boolean {
  if (prefs.basemap === "canvas") return false;
  if (prefs.basemap === "custom") return isValidTileUrl(prefs.customTileUrl);
  return true;
}

/** How the legend draws a layer's marker: a theme colour, a colour per subbasin, or a dashed line. */
export type LegendSwatch = "outlet" | "meteo" | "observation" | "by-subbasin" | "routing" | "shapes";
export interface LegendEntry {
  id: string;
  label: string;
  swatch: LegendSwatch;
}
const SWATCHES: Record<string, LegendSwatch> = {
  subbasin_nodes: "outlet",
  meteo_gauges: "meteo",
  observation_sites: "observation",
  hru_points: "by-subbasin",
  subbasin_routing: "routing",
};

/** The legend of the layers shown, in layer order. */
export function legendEntries(layers: readonly MapLayer[], prefs: MapPrefs): LegendEntry[] {
  return layers.filter((l) => layerVisible(l, prefs)).map((l) => ({ id: l.id, label: l.label, swatch: SWATCHES[l.id] ?? "shapes" }));
}

export function layerVisible(layer: MapLayer, prefs: MapPrefs): boolean {
  const chosen = prefs.layerVisibility[layer.id];
  if (chosen !== undefined) return chosen;
  if (layer.id === "subbasin_routing" && prefs.symbology.showRoutingLinks) return true;
  return layer.defaultVisible;
}

/** The palette entry a feature's key picks. */
export function paletteIndex(key: unknown, size: number): number {
  if (size <= 0) return 0;
  const n = typeof key === "number" ? key : typeof key === "string" && key.trim() !== "" ? Number(key) : NaN;
  if (Number.isFinite(n)) return Math.abs(Math.trunc(n)) % size;
  if (typeof key === "string" && key !== "") {
    let h = 0;
    for (let i = 0; i < key.length; i++) h = (h + key.charCodeAt(i) * (i + 1)) % size;
    return h;
  }
  return 0;
}

export function featureKey(props: Props, colorKey?: string): unknown {
  if (colorKey && colorKey in props) return props[colorKey];
  for (const k of ["SubId", "subbasin_id", "basin_id", "BASIN_ID", "hru_id", "HRU_ID", "rvhName", "name"])
    if (props[k] !== undefined && props[k] !== null && props[k] !== "") return props[k];
  return undefined;
}

/** The label a feature carries when labels are on; none when it has no name. */
export function featureLabel(props: Props): string | undefined {
  for (const k of ["rvhName", "name", "SubId", "subbasin_id", "hru_id", "HRU_ID"]) {
    const v = props[k];
    if (v !== undefined && v !== null && String(v) !== "") return String(v);
  }
  return undefined;
}

/** The smallest box [[south, west], [north, east]] that holds every valid coordinate. */
export function dataBounds(collections: readonly FeatureCollection[]): [[number, number], [number, number]] | null {
  let s = Infinity,
    w = Infinity,
    n = -Infinity,
    e = -Infinity;
  const visit = (c: unknown) => {
    if (!Array.isArray(c)) return;
    if (c.length >= 2 && typeof c[0] === "number" && typeof c[1] === "number") {
      const [lng, lat] = c as number[];
      if (validLat(lat) && validLng(lng)) {
        s = Math.min(s, lat);
        n = Math.max(n, lat);
        w = Math.min(w, lng);
        e = Math.max(e, lng);
      }
      return;
    }
    c.forEach(visit);
  };
  const geom = (g: Feature["geometry"]) => {
    if (!g) return;
    if (g.type === "GeometryCollection") (g.geometries ?? []).forEach(geom);
    else visit(g.coordinates);
  };
  for (const fc of collections) for (const f of fc.features) geom(f.geometry);
  return Number.isFinite(s)
    ? [
        [s, w],
        [n, e],
      ]
    : null;
}
