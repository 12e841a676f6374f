// How each feature of the map is drawn: the theme's colours, the palette of
// the symbology and the Leaflet path style of every layer kind.
import type L from "leaflet";
import { PALETTES, featureKey, paletteIndex, type Feature, type MapLayer, type Symbology } from "@/lib/map-layers";

interface ThemeColours {
  palette: string[];
  warning: string;
  success: string;
  destructive: string;
  info: string;
  foreground: string;
  primary: string;
}

export function readThemeColours(): ThemeColours {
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

export function featureColour(layer: MapLayer, props: Record<string, unknown>, s: Symbology, theme: ThemeColours): string {
  if (s.colorMode === "single") return s.singleColor;
  const palette = paletteOf(s, theme);
  return palette[paletteIndex(featureKey(props, layer.colorKey), palette.length)] ?? palette[0];
}

const DASH = { solid: undefined, dashed: "8 4", dotted: "2 4" } as const;

export function styleFor(layer: MapLayer, feature: Feature, s: Symbology, theme: ThemeColours): { path: L.PathOptions; radius?: number } {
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
