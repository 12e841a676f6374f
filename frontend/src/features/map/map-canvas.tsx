// The Leaflet map of the model's layers: the base map, the vector layers drawn
// whether or not any tile loads (so the map works offline), the legend, the
// Layers and Customize panels, and a popup for each clicked feature.
import L from "leaflet";
import "leaflet/dist/leaflet.css";
import { Layers, Palette } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { useProjectPreferences } from "@/hooks/preferences";
import { readChartStyle } from "@/lib/chart-style";
import { cn } from "@/lib/cn";
import type { DataFormats } from "@/lib/formats";
import { dataBounds, featureLabel, layerVisible, legendEntries, modelFeatureKey, type Feature, type MapLayer, type MapModel } from "@/lib/map-layers";
import { chartChromeColors } from "@/theme/chart-palette";
import { useResolvedTheme } from "@/theme/ThemeProvider";
import { DEFAULT_CENTER, baseLayerOptions, escapeHtml, greyClass } from "./base-map";
import { MapPeriodSwitch } from "./feature-popup";
import { useFeaturePopups } from "./leaflet-popups";
import { featureColour, readThemeColours, styleFor } from "./feature-style";
import { LayersPanel } from "./layers-panel";
import { MapLegend } from "./map-legend";
import { popupBadge, popupTitle } from "./map-popup";
import { useMapPrefs } from "./map-prefs";
import { subbasinRelations } from "./map-series";
import { createPopupStore, type PopupContext } from "./popup-store";
import { StylePanel } from "./style-panel";
import { useMapSeries } from "./use-map-series";

/** The details of the model's features that only its texts give: none until read, and the ask to read them. */
export interface TextDetails {
  of: Map<string, Record<string, unknown>> | undefined;
  loading: boolean;
  /** A popup of the feature opened. */
  ask: (layer: MapLayer, props: Record<string, unknown>) => void;
}

const NO_DETAILS: Record<string, unknown> = {};

export function MapCanvas({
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

  const { openPopup, roots, popups } = useFeaturePopups(mapRef, store, details.ask);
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

  // The map itself, once per page, made once the page around it is drawn:
  // Leaflet reads its box's style and size, which in the task that first
  // renders the page would lay the whole page out there and then.
  const [map, setMap] = React.useState<L.Map | null>(null);
  React.useEffect(() => {
    const el = host.current;
    if (!el) return;
    let made: (() => void) | null = null;
    let timer: number | undefined;
    const frame = window.requestAnimationFrame(() => {
      timer = window.setTimeout(() => {
        made = makeMap(el);
      }, 0);
    });
    return () => {
      window.cancelAnimationFrame(frame);
      window.clearTimeout(timer);
      made?.();
    };
    // The map is made once; later changes update it in place.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  // Makes the map in `el`; answers what removes it.
  function makeMap(el: HTMLDivElement) {
    const p = prefsRef.current;
    const base = baseLayerOptions(p);
    const map = L.map(el, { zoomControl: false, maxZoom: base?.maxZoom ?? 19 });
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
    setMap(map);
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
  }

  // Base map: replaced in place when the choice, the custom URL or the theme changes.
  React.useEffect(() => {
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
  }, [map, prefs, dark]);

  // Vector layers: redrawn when the layers, symbology, labels or popup detail change.
  React.useEffect(() => {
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
  }, [map, layers, symbology, showFeatureLabels, popupDetail, dark]);

  // Visibility: adds or removes drawn layers without redrawing them.
  const visibleIds = layers.filter((l) => layerVisible(l, prefs)).map((l) => l.id);
  const visibleKey = visibleIds.join("|");
  const firstFit = React.useRef(true);
  React.useEffect(() => {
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
  }, [map, visibleKey, layers, symbology, showFeatureLabels, popupDetail, dark, fit]);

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
