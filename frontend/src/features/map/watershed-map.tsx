// The watershed map: the model's HRUs, subbasins, routing, gauges, observation
// sites and shape files drawn with Leaflet over a base map. The vector layers
// are drawn whether or not any tile loads, so the map works offline. Clicked
// features open popups that preview the series matched to them.
import { useQuery } from "@tanstack/react-query";
import L from "leaflet";
import "leaflet/dist/leaflet.css";
import { Eye, EyeOff, Layers, MapIcon, Palette } from "lucide-react";
import * as React from "react";
import { createRoot, type Root } from "react-dom/client";
import { useNavigate } from "react-router";
import { describeApiError, projectQueries, resultsQueries, type CatalogueSeries, type EvaluationPeriod, type HydrographSeries } from "@/api";
import { Button } from "@/components/ui/button";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { DiagramColorField } from "@/components/color-field";
import { useModelFacts } from "@/hooks/model-facts";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { useProjectPreferences } from "@/hooks/preferences";
import { findPrimaryRvt } from "@/lib/model-kinds";
import { gaugeFiles, modelRvhFiles } from "@/lib/model-text";
import { readChartStyle } from "@/lib/chart-style";
import { cn } from "@/lib/cn";
import {
  BASEMAPS,
  DEFAULT_MAP_PREFS,
  PALETTES,
  buildMapLayers,
  featureDetails,
  isShapeFile,
  mapModelOfFacts,
  mapModelOfTexts,
  modelFeatureKey,
  type MapModel,
  dataBounds,
  featureKey,
  featureLabel,
  basemapNeedsNetwork,
  isValidTileUrl,
  legendEntries,
  type LegendEntry,
  type LegendSwatch,
  layerVisible,
  mapBasemapMarkerKey,
  mapPrefsKey,
  mergeMapPrefs,
  paletteIndex,
  type Basemap,
  type Feature,
  type MapLayer,
  type MapPrefs,
  type Symbology,
} from "@/lib/map-layers";
import { popupBadge, popupTitle } from "./map-popup";
import { ALL_PERIODS, allSpan, firstPeriodChoice, subbasinRelations } from "./map-series";
import { storageGet, storageGetJson, storageRemove, storageSet } from "@/lib/storage";
import { chartChromeColors } from "@/theme/chart-palette";
import { useResolvedTheme } from "@/theme/ThemeProvider";
import { FeaturePopup, MapPeriodSwitch } from "./feature-popup";
import { createPopupStore, type PopupContext, type PopupHandle } from "./popup-store";
import type { DataFormats } from "@/lib/formats";

// The series and periods the popups read, from the entries the other views
// share; any failure counts as none, so none is retried.
const mapQueries = {
  seriesCatalog: (projectId: string) => ({ ...resultsQueries.seriesCatalog(projectId), retry: false }),
  hydrographs: (projectId: string) => ({ ...resultsQueries.hydrographs(projectId), retry: false }),
  evaluationPeriods: (projectId: string) => ({ ...resultsQueries.evaluationPeriods(projectId), retry: false }),
};

const NO_HYDROGRAPHS: HydrographSeries[] = [];
const NO_CATALOGUE: CatalogueSeries[] = [];
const NO_PERIODS: EvaluationPeriod[] = [];
const NO_DETAILS: Record<string, unknown> = {};

const DEFAULT_CENTER: [number, number] = [43.65, -79.38];
const OSM_ATTRIBUTION = '&copy; <a href="https://www.openstreetmap.org/copyright" target="_blank" rel="noreferrer">OpenStreetMap</a> contributors';
const TILES: Record<Exclude<Basemap, "custom">, { url: string; maxZoom: number; attribution: string; subdomains?: string[] }> = {
  canvas: { url: "https://tile.openstreetmap.org/{z}/{x}/{y}.png", maxZoom: 19, attribution: OSM_ATTRIBUTION },
  osm: { url: "https://tile.openstreetmap.org/{z}/{x}/{y}.png", maxZoom: 19, attribution: OSM_ATTRIBUTION },
  cartoDark: { url: "https://tile.openstreetmap.org/{z}/{x}/{y}.png", maxZoom: 19, attribution: OSM_ATTRIBUTION },
  topo: {
    url: "https://{s}.tile.opentopomap.org/{z}/{x}/{y}.png",
    maxZoom: 17,
    subdomains: ["a", "b", "c"],
    attribution: `Map data: ${OSM_ATTRIBUTION}, <a href="https://viewfinderpanoramas.org" target="_blank" rel="noreferrer">SRTM</a> | Map style: &copy; <a href="https://opentopomap.org" target="_blank" rel="noreferrer">OpenTopoMap</a> (CC-BY-SA)`,
  },
};

const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&${{ "&": "amp", "<": "lt", ">": "gt", '"': "quot", "'": "#39" }[c]};`);

/** The tile layer of the base map; none for a base map that needs no network. */
function baseLayerOptions(prefs: MapPrefs) {
  if (!basemapNeedsNetwork(prefs)) return null;
  if (prefs.basemap === "custom" && isValidTileUrl(prefs.customTileUrl)) {
    return { url: prefs.customTileUrl.trim(), maxZoom: 19, attribution: escapeHtml(prefs.customTileAttribution), subdomains: undefined };
  }
  return TILES[prefs.basemap === "custom" ? "canvas" : prefs.basemap];
}

function greyClass(basemap: Basemap, prefs: MapPrefs, dark: boolean): string | null {
  const grey = basemap === "canvas" || (basemap === "custom" && !isValidTileUrl(prefs.customTileUrl));
  if (basemap === "cartoDark") return "map-tiles-grey-dark";
  return grey ? (dark ? "map-tiles-grey-dark" : "map-tiles-grey") : null;
}

/** The stored preferences of a project, with the one-time switch of "osm" to the Workbench base map. */
function loadMapPrefs(projectId: string): MapPrefs {
  if (!projectId) return DEFAULT_MAP_PREFS;
  const stored = storageGetJson(mapPrefsKey(projectId));
  let prefs = stored === undefined ? DEFAULT_MAP_PREFS : mergeMapPrefs(DEFAULT_MAP_PREFS, stored);
  if (storageGet(mapBasemapMarkerKey(projectId)) === null) {
    storageSet(mapBasemapMarkerKey(projectId), "1");
    if (prefs.basemap === "osm") {
      prefs = { ...prefs, basemap: "canvas" };
      storageSet(mapPrefsKey(projectId), JSON.stringify(prefs));
    }
  }
  return prefs;
}

function useMapPrefs(projectId: string) {
  const [prefs, setPrefs] = React.useState(() => loadMapPrefs(projectId));
  React.useEffect(() => setPrefs(loadMapPrefs(projectId)), [projectId]);
  const update = React.useCallback(
    (patch: Partial<MapPrefs> | ((p: MapPrefs) => Partial<MapPrefs>)) =>
      setPrefs((p) => {
        const next = mergeMapPrefs(p, typeof patch === "function" ? patch(p) : patch);
        storageSet(mapPrefsKey(projectId), JSON.stringify(next));
        return next;
      }),
    [projectId],
  );
  const reset = React.useCallback(() => {
    storageRemove(mapPrefsKey(projectId));
    setPrefs(DEFAULT_MAP_PREFS);
  }, [projectId]);
  return { prefs, update, reset };
}

interface ThemeColours {
  palette: string[];
  warning: string;
  success: string;
  destructive: string;
  info: string;
  foreground: string;
  primary: string;
}

function readThemeColours(): ThemeColours {
  const css = getComputedStyle(document.documentElement);
  const v = (name: string, fallback: string) => css.getPropertyValue(name).trim() || fallback;
  const chart = [1, 2, 3, 4, 5, 6, 7, 8].map((i) => css.getPropertyValue(`--chart-${i}`).trim()).filter(Boolean);
  const pad = ["#6366f1", "#14b8a6", "#f59e0b", "#ef4444", "#8b5cf6", "#06b6d4"];
  return {
    palette: chart.length ? chart : pad,
    warning: v("--warning", "#f59e0b"),
    success: v("--success", "#22c55e"),
    destructive: v("--destructive", "#ef4444"),
    info: v("--info", "#0ea5e9"),
    foreground: v("--foreground", "#0f172a"),
    primary: v("--primary", "#6366f1"),
  };
}

function paletteOf(s: Symbology, theme: ThemeColours): string[] {
  if (s.paletteSource === "custom") {
    const base = [...theme.palette.slice(0, 6), ...["#6366f1", "#14b8a6", "#f59e0b", "#ef4444", "#8b5cf6", "#06b6d4"].slice(theme.palette.length)].slice(0, 6);
    return base.map((c, i) => s.customPalette?.[i] ?? c);
  }
  if (s.paletteSource === "theme") return theme.palette;
  return PALETTES[s.paletteSource];
}

function featureColour(layer: MapLayer, props: Record<string, unknown>, s: Symbology, theme: ThemeColours): string {
  if (s.colorMode === "single") return s.singleColor;
  const palette = paletteOf(s, theme);
  return palette[paletteIndex(featureKey(props, layer.colorKey), palette.length)] ?? palette[0];
}

const DASH = { solid: undefined, dashed: "8 4", dotted: "2 4" } as const;

function styleFor(layer: MapLayer, feature: Feature, s: Symbology, theme: ThemeColours): { path: L.PathOptions; radius?: number } {
  const colour = featureColour(layer, feature.properties ?? {}, s, theme);
  const geometry = feature.geometry?.type ?? "";
  const line = (c: string, dash?: string): L.PathOptions => ({
    color: c,
    weight: s.lineWeight,
    opacity: s.showLineStroke ? s.lineOpacity : 0,
    stroke: s.showLineStroke,
    fill: false,
    dashArray: dash ?? DASH[s.lineDash],
  });
  const point = (c: string, radius: number) => ({
    radius,
    path: {
      fillColor: c,
      fill: s.showPointFill,
      fillOpacity: s.showPointFill ? s.pointFillOpacity : 0,
      stroke: s.showPointStroke,
      weight: s.pointStrokeWeight,
      opacity: s.pointStrokeOpacity,
      color: s.polygonStrokeColorMode === "fixed" ? s.polygonStrokeColor : s.polygonStrokeColorMode === "theme" ? theme.foreground : c,
    },
  });
  switch (layer.id) {
    case "subbasin_routing":
      return { path: line(theme.warning, "8 4") };
    case "hru_points":
      return point(colour, s.pointRadius);
    case "subbasin_nodes":
      return point(theme.success, Math.max(s.pointRadius + 2, 8));
    case "meteo_gauges":
      return point(theme.destructive, Math.max(s.pointRadius + 1, 7));
    case "observation_sites":
      return point(theme.warning, Math.max(s.pointRadius + 1, 7));
  }
  if (/LineString/.test(geometry)) return { path: line(s.colorMode === "single" ? colour : theme.info) };
  if (/Point/.test(geometry)) return point(colour, s.pointRadius);
  return {
    path: {
      fillColor: colour,
      fill: s.showPolygonFill,
      fillOpacity: s.showPolygonFill ? s.polygonFillOpacity : 0,
      stroke: s.showPolygonStroke,
      weight: s.lineWeight,
      opacity: s.polygonStrokeOpacity,
      color: s.polygonStrokeColorMode === "fixed" ? s.polygonStrokeColor : s.polygonStrokeColorMode === "theme" ? theme.foreground || theme.primary : colour,
      dashArray: DASH[s.lineDash],
    },
  };
}

/** The map of a project's watershed; `embedded` inside the model editor. */
export function WatershedMap({ projectId, embedded = false }: { projectId: string; embedded?: boolean }) {
  const navigate = useNavigate();
  // The subbasins, HRUs and gauges as the server reads them; the texts only of the shape files the map draws.
  const facts = useModelFacts(projectId);
  const store = useModelFilesWorkspace();
  const project = useQuery({ ...projectQueries.detail(projectId), enabled: Boolean(projectId) });
  const name = project.data?.name ?? null;
  const primaryRvi = project.data?.primary_rvi ?? null;
  const listed = store.effectiveFiles;
  const { requestTexts, requestModelTexts, isTextPending } = store;
  const shapes = listed.filter((f) => isShapeFile(f.filename));
  const shapeKey = shapes.map((f) => `${f.filename}:${f.deferred ? "-" : (f.content?.length ?? "x")}`).join("|");
  const shapeFiles = React.useMemo(() => shapes, [shapeKey]); // eslint-disable-line react-hooks/exhaustive-deps
  // What only the texts say (elevations, a gauge's forcing file and its series) is read once the first popup opens.
  const [detailsFor, setDetailsFor] = React.useState<string | null>(null);
  const details = detailsFor === projectId;
  const askDetails = React.useCallback(() => setDetailsFor(projectId), [projectId]);
  const wanted = React.useMemo(
    () => (details ? mapTexts(listed, { projectName: name, primaryRvi }) : shapeFiles.map((f) => f.filename)),
    [details, listed, shapeFiles, name, primaryRvi],
  );
  React.useEffect(() => requestTexts(wanted), [requestTexts, wanted]);
  React.useEffect(() => {
    if (details) requestModelTexts();
  }, [details, requestModelTexts]);
  const detailsPending = details && (!store.modelTextsWanted || store.modelTextsPending || wanted.some((n) => isTextPending(n)));
  const detailFiles = details && !detailsPending ? listed : undefined;
  const pending = store.isLoading || project.isLoading || facts.isLoading || shapeFiles.some((f) => isTextPending(f.filename));
  const model = React.useMemo(() => mapModelOfFacts(facts.data), [facts.data]);
  const layers = React.useMemo(() => (pending ? [] : buildMapLayers(model, shapeFiles)), [pending, model, shapeFiles]);
  const textModel = React.useMemo(() => (detailFiles ? mapModelOfTexts(detailFiles, name, primaryRvi) : undefined), [detailFiles, name, primaryRvi]);
  const textDetails = React.useMemo(() => (textModel ? featureDetails(buildMapLayers(textModel, [])) : undefined), [textModel]);
  if (!projectId) {
    return <EmptyState {...noProjectState("use the map")} action={<Button onClick={() => void navigate("/")}>Back to projects</Button>} />;
  }
  if (store.isError) return <EmptyState title="Could not load map inputs" description={describeApiError(store.error)} />;
  if (pending) return <LoadingState message="Loading map layers…" />;
  if (layers.length === 0) {
    return (
      <EmptyState
        icon={<MapIcon />}
        title="No map layers"
        description="No watershed, HRU, or routing geometry found for this project."
        action={<Button onClick={() => void navigate(`/project/${encodeURIComponent(projectId)}/config`)}>Open model setup</Button>}
      />
    );
  }
  return (
    <MapCanvas
      projectId={projectId}
      layers={layers}
      subbasins={(textModel ?? model).subbasins}
      files={detailFiles ?? shapeFiles}
      details={{ of: textDetails, loading: detailsPending, ask: askDetails }}
      embedded={embedded}
    />
  );
}

/** The texts a popup's details read: shape files, the model's .rvh files and main .rvt, and the files its gauges read. */
function mapTexts(files: readonly { filename: string; content?: string }[], model: { projectName: string | null; primaryRvi: string | null }): string[] {
  const rvt = findPrimaryRvt(files, model.projectName, model.primaryRvi);
  return [
    ...files.filter((f) => isShapeFile(f.filename)).map((f) => f.filename),
    ...modelRvhFiles(files, model, true).map((f) => f.filename),
    ...(rvt ? [rvt.filename, ...gaugeFiles(rvt, files)] : []),
  ];
}

/** The details of the model's features that only its texts give: none until read, and the ask to read them. */
interface TextDetails {
  of: Map<string, Record<string, unknown>> | undefined;
  loading: boolean;
  ask: () => void;
}

/** The run's series, the catalogue and the evaluation periods, with the chosen period. */
function useMapSeries(projectId: string) {
  const hydroQ = useQuery(mapQueries.hydrographs(projectId));
  const catalogueQ = useQuery(mapQueries.seriesCatalog(projectId));
  const periodsQ = useQuery(mapQueries.evaluationPeriods(projectId));
  const hydrographs = hydroQ.data ?? NO_HYDROGRAPHS;
  const catalogue = catalogueQ.data?.series ?? NO_CATALOGUE;
  const periods = periodsQ.data?.periods ?? NO_PERIODS;
  const span = React.useMemo(() => allSpan(hydrographs), [hydrographs]);
  const [period, setPeriod] = React.useState(ALL_PERIODS);
  // The first periods of a project choose CALIBRATION (else the first); another project starts at "All".
  const chosenFor = React.useRef<string | null>(null);
  React.useEffect(() => {
    setPeriod(ALL_PERIODS);
    chosenFor.current = null;
  }, [projectId]);
  React.useEffect(() => {
    if (chosenFor.current === projectId || periods.length === 0) return;
    chosenFor.current = projectId;
    setPeriod(firstPeriodChoice(periods));
  }, [periods, projectId]);
  return { hydrographs, catalogue, seriesLoading: hydroQ.isLoading || catalogueQ.isLoading, periods, period, setPeriod, allSpan: span };
}

function MapCanvas({
  projectId,
  layers,
  subbasins,
  files,
  details,
  embedded,
}: {
  projectId: string;
  layers: MapLayer[];
  subbasins: MapModel["subbasins"];
  files: readonly { filename: string; content?: string }[];
  details: TextDetails;
  embedded: boolean;
}) {
  const { prefs, update, reset } = useMapPrefs(projectId);
  const theme = useResolvedTheme();
  const dark = theme === "dark";
  const host = React.useRef<HTMLDivElement>(null);
  const mapRef = React.useRef<L.Map | null>(null);
  const baseRef = React.useRef<L.TileLayer | null>(null);
  const drawn = React.useRef(new Map<string, L.GeoJSON>());
  const roots = React.useRef(new Set<Root>());
  const selfMove = React.useRef(false);
  const [panel, setPanel] = React.useState<"layers" | "style" | null>(null);
  const bounds = React.useMemo(() => dataBounds(layers.map((l) => l.geojson)), [layers]);
  const prefsRef = React.useRef(prefs);
  prefsRef.current = prefs;
  const { symbology, showFeatureLabels, popupDetail } = prefs;

  // What the open popups read; they re-render whenever it changes.
  const series = useMapSeries(projectId);
  const { preferences } = useProjectPreferences(projectId);
  const visualization = JSON.stringify(preferences.visualization ?? {});
  const chart = React.useMemo(() => readChartStyle(JSON.parse(visualization) as Record<string, unknown>), [visualization]);
  const dateFormat = (preferences.data_formats as DataFormats | undefined)?.date_format;
  const formats = React.useMemo<DataFormats>(() => ({ date_format: dateFormat }), [dateFormat]);
  const relations = React.useMemo(() => subbasinRelations(subbasins, layers), [subbasins, layers]);
  const context = React.useMemo<PopupContext>(() => {
    const colours = readThemeColours();
    return {
      detail: popupDetail,
      relations,
      files,
      detailsOf: (layer, props) => {
        const key = modelFeatureKey(layer.id, props);
        return (key !== undefined && details.of?.get(key)) || NO_DETAILS;
      },
      detailsLoading: details.loading,
      ...series,
      chart,
      formats,
      swatchOf: (layer, feature) => {
        const st = styleFor(layer, feature, symbology, colours).path;
        return (st.fill !== false && st.fillColor) || (st.stroke !== false && st.color) || featureColour(layer, feature.properties ?? {}, symbology, colours);
      },
      colourOf: (layer, props) => featureColour(layer, props, symbology, colours),
      observedColour: chartChromeColors().observed || colours.foreground,
      secondColour: (main) => {
        const norm = (c: string) => c.trim().toLowerCase();
        const second = colours.palette[1] ?? colours.primary;
        return norm(second) !== norm(main) ? second : (colours.palette.find((c) => norm(c) !== norm(main)) ?? colours.foreground);
      },
    };
    // `dark`: the theme's colours are read again when it changes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [
    popupDetail,
    relations,
    files,
    details.of,
    details.loading,
    series.hydrographs,
    series.catalogue,
    series.seriesLoading,
    series.periods,
    series.period,
    series.allSpan,
    chart,
    formats,
    symbology,
    dark,
  ]);
  const [store] = React.useState(() => createPopupStore(context));
  React.useEffect(() => store.set(context), [store, context]);

  // One popup per clicked feature, kept apart from the drawn layers so that a
  // redraw leaves it open; several can be open at once.
  const popups = React.useRef(new Map<string, L.Popup>());
  const askDetails = details.ask;
  const openPopup = React.useCallback(
    (layer: MapLayer, feature: Feature, key: string, at: L.LatLng) => {
      const map = mapRef.current;
      if (!map) return;
      askDetails();
      const open = popups.current.get(key);
      if (open) {
        open.bringToFront();
        return;
      }
      const el = document.createElement("div");
      let movedByUser = false;
      let anchor: { at: L.LatLng; view: string; point: L.Point } | null = null;
      const popup = L.popup({ className: "map-feature-popup", autoClose: false, closeOnClick: false, autoPan: false, minWidth: 50, maxWidth: 100_000 })
        .setLatLng(at)
        .setContent(el);
      const handle: PopupHandle = {
        moveBy: (dx, dy) => {
          const m = mapRef.current;
          const where = popup.getLatLng();
          if (!m || !where || !popup.isOpen()) return;
          // Screen points of a place are whole pixels: many small moves keep
          // their own fractional point while the map's view stays the same.
          const view = `${m.getZoom()}:${m.containerPointToLayerPoint([0, 0]).toString()}`;
          const from = anchor && anchor.at === where && anchor.view === view ? anchor.point : m.latLngToContainerPoint(where);
          const point = from.add([dx, dy]);
          popup.setLatLng(m.containerPointToLatLng(point));
          anchor = { at: popup.getLatLng()!, view, point };
          popup.getElement()?.classList.add("map-popup-moved");
        },
        relayout: () => {
          if (!popup.isOpen()) return;
          // Leaflet's update() re-inserts the content, which would end a resize
          // drag (the handle loses its pointer); size and place it without that.
          const inner = popup as unknown as { _updateLayout?: () => void; _updatePosition?: () => void };
          if (inner._updateLayout && inner._updatePosition) {
            inner._updateLayout();
            inner._updatePosition();
          } else popup.update();
        },
        holdMap: (held) => {
          const m = mapRef.current;
          if (!m) return;
          if (held) {
            movedByUser = true;
            m.dragging.disable();
          } else m.dragging.enable();
        },
        keepInView: () => {
          const m = mapRef.current;
          const box = popup.getElement()?.getBoundingClientRect();
          if (!m || !box || movedByUser || !popup.isOpen()) return;
          // The map never pans for a popup: the popup comes down or aside instead.
          const area = m.getContainer().getBoundingClientRect();
          const gap = 8;
          const dy = Math.max(0, area.top + gap - box.top);
          let dx = 0;
          if (box.right > area.right - gap) dx = area.right - gap - box.right;
          if (box.left + dx < area.left + gap) dx = area.left + gap - box.left;
          if (dx || dy) handle.moveBy(dx, dy);
        },
      };
      const root = createRoot(el);
      roots.current.add(root);
      popups.current.set(key, popup);
      popup.on("remove", () => {
        popups.current.delete(key);
        if (roots.current.delete(root)) queueMicrotask(() => root.unmount());
      });
      popup.openOn(map);
      root.render(<FeaturePopup layer={layer} feature={feature} store={store} handle={handle} />);
    },
    [store, askDetails],
  );
  const openPopupRef = React.useRef(openPopup);
  openPopupRef.current = openPopup;

  const fit = React.useCallback(() => {
    const map = mapRef.current;
    if (!map) return;
    const visible = layers.filter((l) => layerVisible(l, prefsRef.current));
    const b = (visible.length ? dataBounds(visible.map((l) => l.geojson)) : null) ?? bounds;
    if (!b) return;
    selfMove.current = true;
    map.fitBounds(b, { padding: [24, 24], maxZoom: 16 });
  }, [layers, bounds]);

  const resetView = React.useCallback(() => {
    const v = prefsRef.current.view;
    if (v && mapRef.current) {
      selfMove.current = true;
      mapRef.current.setView(v.center, v.zoom);
    } else fit();
  }, [fit]);

  // The map itself, once per page.
  React.useEffect(() => {
    if (!host.current) return;
    const p = prefsRef.current;
    const base = baseLayerOptions(p);
    const map = L.map(host.current, { zoomControl: false, maxZoom: base?.maxZoom ?? 19 });
    L.control.zoom({ position: "bottomright" }).addTo(map);
    // Tiles only for a tile map the user picked; the base-map effect adds them.
    if (base)
      baseRef.current = L.tileLayer(base.url, {
        maxZoom: base.maxZoom,
        attribution: base.attribution,
        ...(base.subdomains ? { subdomains: base.subdomains } : {}),
      }).addTo(map);
    const valid = bounds && bounds[0][0] < bounds[1][0] && bounds[0][1] < bounds[1][1];
    if (p.view) map.setView(p.view.center, p.view.zoom);
    else if (bounds && valid) map.setView([(bounds[0][0] + bounds[1][0]) / 2, (bounds[0][1] + bounds[1][1]) / 2], 10);
    else if (bounds) map.setView(bounds[0], 10);
    else map.setView(DEFAULT_CENTER, 8);
    let timer: number | undefined;
    map.on("moveend", () => {
      if (selfMove.current) {
        selfMove.current = false;
        return;
      }
      window.clearTimeout(timer);
      timer = window.setTimeout(() => {
        const c = map.getCenter();
        const v = prefsRef.current.view;
        if (v && Math.abs(v.center[0] - c.lat) < 1e-4 && Math.abs(v.center[1] - c.lng) < 1e-4 && v.zoom === map.getZoom()) return;
        update({ view: { center: [c.lat, c.lng], zoom: map.getZoom() } });
      }, 400);
    });
    mapRef.current = map;
    const rootSet = roots.current;
    const drawnLayers = drawn.current;
    const popupSet = popups.current;
    return () => {
      window.clearTimeout(timer);
      const open = [...rootSet];
      rootSet.clear();
      queueMicrotask(() => open.forEach((r) => r.unmount()));
      map.remove();
      popupSet.clear();
      mapRef.current = null;
      drawnLayers.clear();
    };
    // The map is made once; later changes update it in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  // Base map: replaced in place when the choice, the custom URL or the theme changes.
  React.useEffect(() => {
    const map = mapRef.current;
    if (!map) return;
    const o = baseLayerOptions(prefs);
    const el = map.getContainer();
    el.classList.remove("map-tiles-grey", "map-tiles-grey-dark");
    if (!o) {
      // No tiles: the plain background, and no request to any server.
      if (baseRef.current) {
        const old = baseRef.current.getAttribution?.();
        if (old) map.attributionControl.removeAttribution(old);
        baseRef.current.remove();
        baseRef.current = null;
      }
      map.setMaxZoom(19);
      return;
    }
    if (!baseRef.current) {
      baseRef.current = L.tileLayer(o.url, { maxZoom: o.maxZoom, attribution: o.attribution, ...(o.subdomains ? { subdomains: o.subdomains } : {}) }).addTo(
        map,
      );
      map.setMaxZoom(o.maxZoom);
      if (map.getZoom() > o.maxZoom) map.setZoom(o.maxZoom);
      const grey = greyClass(prefs.basemap, prefs, dark);
      if (grey) el.classList.add(grey);
      return;
    }
    const layer = baseRef.current;
    const old = layer.getAttribution?.();
    if (old) map.attributionControl.removeAttribution(old);
    layer.options.maxZoom = o.maxZoom;
    layer.options.attribution = o.attribution;
    if (o.subdomains) layer.options.subdomains = o.subdomains;
    layer.setUrl(o.url);
    map.attributionControl.addAttribution(o.attribution);
    map.setMaxZoom(o.maxZoom);
    if (map.getZoom() > o.maxZoom) map.setZoom(o.maxZoom);
    const grey = greyClass(prefs.basemap, prefs, dark);
    if (grey) el.classList.add(grey);
  }, [prefs, dark]);

  // Vector layers: redrawn when the layers, symbology, labels or popup detail change.
  React.useEffect(() => {
    const map = mapRef.current;
    if (!map) return;
    for (const g of drawn.current.values()) g.remove();
    drawn.current.clear();
    const colours = readThemeColours();
    for (const layer of layers) {
      const dense = layer.id === "hru_points" && layer.geojson.features.length > 80;
      let index = 0;
      const g = L.geoJSON(layer.geojson as unknown as GeoJSON.FeatureCollection, {
        style: (f) => styleFor(layer, f as unknown as Feature, symbology, colours).path,
        pointToLayer: (f, at) => {
          const st = styleFor(layer, f as unknown as Feature, symbology, colours);
          return L.circleMarker(at, { ...st.path, radius: st.radius ?? symbology.pointRadius });
        },
        onEachFeature: (f, l) => {
          const feature = f as unknown as Feature;
          const props = feature.properties ?? {};
          const label = showFeatureLabels && !dense && layer.id !== "subbasin_routing" ? featureLabel(props) : undefined;
          // Points carry their label beside the dot, so that the dot stays visible.
          const isPoint = /Point/.test(feature.geometry?.type ?? "");
          if (label)
            l.bindTooltip(escapeHtml(label), {
              permanent: true,
              direction: isPoint ? "right" : "center",
              offset: isPoint ? [symbology.pointRadius + 2, 0] : [0, 0],
              className: "map-feature-label",
            });
          const key = `${layer.id}:${index++}`;
          l.on("click", (e: L.LeafletMouseEvent) => {
            const at = l instanceof L.CircleMarker ? l.getLatLng() : e.latlng;
            openPopupRef.current(layer, feature, key, at);
          });
          l.on("add", () => {
            const path = (l as L.Path).getElement?.();
            path?.setAttribute("data-layer", layer.id);
            path?.setAttribute("aria-label", `${popupBadge(layer)}: ${popupTitle(layer, props)}`);
          });
        },
      });
      drawn.current.set(layer.id, g);
    }
  }, [layers, symbology, showFeatureLabels, popupDetail, dark]);

  // Visibility: adds or removes drawn layers without redrawing them.
  const visibleIds = layers.filter((l) => layerVisible(l, prefs)).map((l) => l.id);
  const visibleKey = visibleIds.join("|");
  const firstFit = React.useRef(true);
  React.useEffect(() => {
    const map = mapRef.current;
    if (!map) return;
    for (const [id, g] of drawn.current) {
      const on = visibleKey.split("|").includes(id);
      if (on && !map.hasLayer(g)) g.addTo(map);
      if (!on && map.hasLayer(g)) g.remove();
    }
    if (firstFit.current) {
      firstFit.current = false;
      if (!prefsRef.current.view) fit();
    }
  }, [visibleKey, layers, symbology, showFeatureLabels, popupDetail, dark, fit]);

  const layerSet = layers.map((l) => `${l.id}:${l.kind}`).join(",");
  const seenSet = React.useRef(layerSet);
  React.useEffect(() => {
    if (seenSet.current !== layerSet && prefsRef.current.autoFitOnLayerChange) fit();
    seenSet.current = layerSet;
  }, [layerSet, fit]);

  const togglePanel = (p: "layers" | "style") => setPanel((cur) => (cur === p ? null : p));
  return (
    <div className={cn("relative h-full min-h-[24rem] w-full overflow-hidden", !embedded && "rounded-lg border")} data-testid="watershed-map">
      <div ref={host} className="absolute inset-0 z-0 bg-muted" data-testid="map-canvas" />
      <div className="absolute top-2 left-2 z-[500] flex gap-1 rounded-md border bg-card p-1 shadow-sm">
        <Button variant={panel === "layers" ? "secondary" : "ghost"} size="sm" aria-pressed={panel === "layers"} onClick={() => togglePanel("layers")}>
          <Layers />
          Layers
        </Button>
        <Button variant={panel === "style" ? "secondary" : "ghost"} size="sm" aria-pressed={panel === "style"} onClick={() => togglePanel("style")}>
          <Palette />
          Style
        </Button>
      </div>
      {series.periods.length > 0 && (
        <div className="absolute bottom-3 left-1/2 z-[500] -translate-x-1/2 rounded-lg bg-card whitespace-nowrap shadow-sm" data-testid="map-period-switch">
          <MapPeriodSwitch ctx={series} />
        </div>
      )}
      <MapLegend entries={legendEntries(layers, prefs)} />
      {panel === "layers" && <LayersPanel layers={layers} prefs={prefs} update={update} />}
      {panel === "style" && <StylePanel prefs={prefs} update={update} reset={reset} fit={fit} resetView={resetView} />}
    </div>
  );
}

/** What each marker of the layers shown stands for. */
function MapLegend({ entries }: { entries: LegendEntry[] }) {
  if (!entries.length) return null;
  const swatch = (kind: LegendSwatch) => {
    const dot = (colour: string) => (
      <span aria-hidden className="inline-block size-3 shrink-0 rounded-full border border-background" style={{ background: colour }} />
    );
    switch (kind) {
      case "outlet":
        return dot("var(--success)");
      case "meteo":
        return dot("var(--destructive)");
      case "observation":
        return dot("var(--warning)");
      case "by-subbasin":
        return (
          <span
            aria-hidden
            className="inline-block size-3 shrink-0 rounded-full"
            style={{ background: "conic-gradient(#440154, #31688e, #35b779, #fde725, #440154)" }}
          />
        );
      case "routing":
        return <span aria-hidden className="inline-block h-0 w-3 shrink-0 border-t-2 border-dashed" style={{ borderColor: "var(--warning)" }} />;
      default:
        return <span aria-hidden className="inline-block size-3 shrink-0 rounded-sm border" style={{ borderColor: "var(--info)" }} />;
    }
  };
  return (
    <div
      className="absolute bottom-3 left-2 z-[500] flex flex-col gap-1 rounded-md border bg-card px-2 py-1.5 text-xs shadow-sm"
      role="region"
      aria-label="Legend"
      data-testid="map-legend"
    >
      {entries.map((e) => (
        <div key={e.id} className="flex items-center gap-1.5">
          {swatch(e.swatch)}
          <span>{e.swatch === "by-subbasin" ? `${e.label} (colour by subbasin)` : e.label}</span>
        </div>
      ))}
    </div>
  );
}

function LayersPanel({
  layers,
  prefs,
  update,
}: {
  layers: MapLayer[];
  prefs: MapPrefs;
  update: (p: Partial<MapPrefs> | ((p: MapPrefs) => Partial<MapPrefs>)) => void;
}) {
  const visible = layers.filter((l) => layerVisible(l, prefs)).length;
  const setAll = (on: boolean) => update((p) => ({ layerVisibility: { ...p.layerVisibility, ...Object.fromEntries(layers.map((l) => [l.id, on])) } }));
  return (
    <div
      className="absolute top-12 left-2 z-[500] flex w-64 flex-col gap-2 rounded-md border bg-card p-2 text-sm shadow-md"
      role="region"
      aria-label="Layers"
      data-testid="map-layers-panel"
    >
      <div className="flex items-center justify-between gap-2">
        <div>
          <div className="font-medium">Model files</div>
          <div className="text-xs text-muted-foreground">{`${visible} of ${layers.length} visible`}</div>
        </div>
        <div className="flex gap-1">
          <Button variant="ghost" size="sm" onClick={() => setAll(true)}>
            All
          </Button>
          <Button variant="ghost" size="sm" onClick={() => setAll(false)}>
            None
          </Button>
        </div>
      </div>
      {layers.map((l) => {
        const on = layerVisible(l, prefs);
        return (
          <button
            key={l.id}
            type="button"
            aria-pressed={on}
            data-testid="map-layer-toggle"
            className={cn("flex items-center gap-2 rounded px-1.5 py-1 text-left hover:bg-muted", !on && "text-muted-foreground")}
            onClick={() => update((p) => ({ layerVisibility: { ...p.layerVisibility, [l.id]: !on } }))}
          >
            {on ? <Eye className="size-4" /> : <EyeOff className="size-4" />}
            <span className="flex-1">{l.label}</span>
            <span className="text-xs text-muted-foreground">{l.geojson.features.length}</span>
          </button>
        );
      })}
    </div>
  );
}

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <Label className="text-sm font-normal">{label}</Label>
      {children}
    </div>
  );
}

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <Row label={label}>
      <Switch size="sm" aria-label={label} checked={checked} onCheckedChange={onChange} />
    </Row>
  );
}

function Percent({ label, value, onChange, max = 1 }: { label: string; value: number; onChange: (v: number) => void; max?: number }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="text-muted-foreground">{`${Math.round(value * 100)} %`}</span>
      </div>
      <Slider aria-label={label} min={0} max={max * 100} step={5} value={[Math.round(value * 100)]} onValueChange={([v]) => onChange((v ?? 0) / 100)} />
    </div>
  );
}

function Pixels({ label, value, min, max, onChange }: { label: string; value: number; min: number; max: number; onChange: (v: number) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="text-muted-foreground">{`${value} px`}</span>
      </div>
      <Slider aria-label={label} min={min} max={max} step={1} value={[value]} onValueChange={([v]) => onChange(v ?? min)} />
    </div>
  );
}

const PALETTE_CHOICES = [
  { value: "theme", label: "Theme default" },
  { value: "viridis", label: "Viridis" },
  { value: "plasma", label: "Plasma" },
  { value: "inferno", label: "Inferno" },
  { value: "coolwarm", label: "Cool-warm" },
  { value: "spectral", label: "Spectral" },
  { value: "blues", label: "Blues" },
  { value: "custom", label: "Custom palette" },
];

function StylePanel({
  prefs,
  update,
  reset,
  fit,
  resetView,
}: {
  prefs: MapPrefs;
  update: (p: Partial<MapPrefs>) => void;
  reset: () => void;
  fit: () => void;
  resetView: () => void;
}) {
  const s = prefs.symbology;
  const sym = (patch: Partial<Symbology>) => update({ symbology: { ...s, ...patch } });
  const urlInvalid = prefs.customTileUrl.trim() !== "" && !isValidTileUrl(prefs.customTileUrl);
  return (
    <div
      className="absolute top-2 right-2 z-[500] flex max-h-[calc(100%-1rem)] w-72 flex-col gap-2 overflow-auto rounded-md border bg-card p-3 text-sm shadow-md"
      role="region"
      aria-label="Customize"
      data-testid="map-style-panel"
    >
      <div className="font-medium">Customize</div>
      <Tabs defaultValue="style">
        <TabsList>
          <TabsTrigger value="style">Style</TabsTrigger>
          <TabsTrigger value="view">View</TabsTrigger>
          <TabsTrigger value="labels">Labels</TabsTrigger>
        </TabsList>
        <TabsContent value="style" className="flex flex-col gap-3 pt-2">
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Colors</h3>
          <Row label="Color mode">
            <SimpleSelect
              aria-label="Color mode"
              className="w-36"
              value={s.colorMode}
              onValueChange={(v) => sym({ colorMode: v as Symbology["colorMode"] })}
              options={[
                { value: "categorical", label: "By feature ID" },
                { value: "single", label: "Single color" },
              ]}
            />
          </Row>
          {s.colorMode === "single" ? (
            <DiagramColorField id="map-fill-color" label="Fill color" value={s.singleColor} onChange={(c) => sym({ singleColor: c })} />
          ) : (
            <Row label="Palette">
              <SimpleSelect
                aria-label="Palette"
                className="w-36"
                value={s.paletteSource}
                onValueChange={(v) => sym({ paletteSource: v as Symbology["paletteSource"] })}
                options={PALETTE_CHOICES}
              />
            </Row>
          )}
          {s.colorMode === "categorical" &&
            s.paletteSource === "custom" &&
            [0, 1, 2, 3, 4, 5].map((i) => (
              <DiagramColorField
                key={i}
                id={`map-color-${i + 1}`}
                label={`Color ${i + 1}`}
                value={s.customPalette?.[i] ?? null}
                onChange={(c) => {
                  const next = [...(s.customPalette ?? [])];
                  next[i] = c;
                  sym({ customPalette: next });
                }}
              />
            ))}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Polygons</h3>
          <Toggle label="Show fill" checked={s.showPolygonFill} onChange={(v) => sym({ showPolygonFill: v })} />
          {s.showPolygonFill && <Percent label="Fill opacity" value={s.polygonFillOpacity} max={0.95} onChange={(v) => sym({ polygonFillOpacity: v })} />}
          <Toggle label="Show borders" checked={s.showPolygonStroke} onChange={(v) => sym({ showPolygonStroke: v })} />
          {s.showPolygonStroke && (
            <>
              <Pixels label="Border weight" value={s.lineWeight} min={1} max={8} onChange={(v) => sym({ lineWeight: v })} />
              <Percent label="Border opacity" value={s.polygonStrokeOpacity} onChange={(v) => sym({ polygonStrokeOpacity: v })} />
              <Row label="Border color">
                <SimpleSelect
                  aria-label="Border color"
                  className="w-36"
                  value={s.polygonStrokeColorMode}
                  onValueChange={(v) => sym({ polygonStrokeColorMode: v as Symbology["polygonStrokeColorMode"] })}
                  options={[
                    { value: "matchFill", label: "Match fill" },
                    { value: "fixed", label: "Fixed color" },
                    { value: "theme", label: "Theme contrast" },
                  ]}
                />
              </Row>
              {s.polygonStrokeColorMode === "fixed" && (
                <DiagramColorField id="map-border-color" label="Border color" value={s.polygonStrokeColor} onChange={(c) => sym({ polygonStrokeColor: c })} />
              )}
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Lines</h3>
          <Toggle label="Show lines" checked={s.showLineStroke} onChange={(v) => sym({ showLineStroke: v })} />
          {s.showLineStroke && (
            <>
              <Pixels label="Line weight" value={s.lineWeight} min={1} max={8} onChange={(v) => sym({ lineWeight: v })} />
              <Percent label="Line opacity" value={s.lineOpacity} onChange={(v) => sym({ lineOpacity: v })} />
              <Row label="Line style">
                <SimpleSelect
                  aria-label="Line style"
                  className="w-36"
                  value={s.lineDash}
                  onValueChange={(v) => sym({ lineDash: v as Symbology["lineDash"] })}
                  options={[
                    { value: "solid", label: "Solid" },
                    { value: "dashed", label: "Dashed" },
                    { value: "dotted", label: "Dotted" },
                  ]}
                />
              </Row>
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Points</h3>
          <Toggle label="Show point fill" checked={s.showPointFill} onChange={(v) => sym({ showPointFill: v })} />
          {s.showPointFill && <Percent label="Point fill opacity" value={s.pointFillOpacity} onChange={(v) => sym({ pointFillOpacity: v })} />}
          <Toggle label="Show point outline" checked={s.showPointStroke} onChange={(v) => sym({ showPointStroke: v })} />
          <Pixels label="Point radius" value={s.pointRadius} min={3} max={16} onChange={(v) => sym({ pointRadius: v })} />
          {s.showPointStroke && (
            <>
              <Pixels label="Outline weight" value={s.pointStrokeWeight} min={1} max={6} onChange={(v) => sym({ pointStrokeWeight: v })} />
              <Percent label="Outline opacity" value={s.pointStrokeOpacity} onChange={(v) => sym({ pointStrokeOpacity: v })} />
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Layer defaults</h3>
          <Toggle label="Show routing links by default" checked={s.showRoutingLinks} onChange={(v) => sym({ showRoutingLinks: v })} />
        </TabsContent>
        <TabsContent value="view" className="flex flex-col gap-3 pt-2">
          <Row label="Basemap">
            <SimpleSelect
              aria-label="Basemap"
              className="w-40"
              value={prefs.basemap}
              onValueChange={(v) => update({ basemap: v as Basemap })}
              options={BASEMAPS.map((b) => ({ value: b.value, label: b.label }))}
            />
          </Row>
          {prefs.basemap === "custom" && (
            <>
              <div className="flex flex-col gap-1">
                <Label htmlFor="map-tile-url">Tile URL</Label>
                <Input
                  id="map-tile-url"
                  placeholder="https://tiles.example.com/{z}/{x}/{y}.png"
                  spellCheck={false}
                  autoComplete="off"
                  value={prefs.customTileUrl}
                  onChange={(e) => update({ customTileUrl: e.target.value })}
                />
                <p className={cn("text-xs", urlInvalid ? "text-warning" : "text-muted-foreground")}>
                  {urlInvalid
                    ? "The URL must start with https:// and contain {z}, {x} and {y}. The Workbench map is shown until it does."
                    : "Tiles from your own map provider, for example satellite imagery. Include your access key if the provider needs one, and follow its terms of use."}
                </p>
              </div>
              <div className="flex flex-col gap-1">
                <Label htmlFor="map-tile-attribution">Attribution</Label>
                <Input
                  id="map-tile-attribution"
                  placeholder="© Your map provider"
                  value={prefs.customTileAttribution}
                  onChange={(e) => update({ customTileAttribution: e.target.value })}
                />
              </div>
            </>
          )}
          <Toggle label="Auto-fit when layers change" checked={prefs.autoFitOnLayerChange} onChange={(v) => update({ autoFitOnLayerChange: v })} />
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={fit}>
              Fit to extent
            </Button>
            <Button variant="outline" size="sm" onClick={resetView}>
              Reset view
            </Button>
          </div>
        </TabsContent>
        <TabsContent value="labels" className="flex flex-col gap-3 pt-2">
          <Toggle label="Show feature labels on map" checked={prefs.showFeatureLabels} onChange={(v) => update({ showFeatureLabels: v })} />
          <Row label="Popup detail">
            <SimpleSelect
              aria-label="Popup detail"
              className="w-36"
              value={prefs.popupDetail}
              onValueChange={(v) => update({ popupDetail: v as MapPrefs["popupDetail"] })}
              options={[
                { value: "compact", label: "Compact" },
                { value: "detailed", label: "Detailed" },
              ]}
            />
          </Row>
          <p className="text-xs text-muted-foreground">Labels are hidden on dense HRU layers to keep the map readable.</p>
        </TabsContent>
      </Tabs>
      <Button variant="ghost" size="sm" onClick={reset}>
        Reset defaults
      </Button>
    </div>
  );
}
