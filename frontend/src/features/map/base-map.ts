// The base map under the model's layers: the tile servers a user may pick
// (none by default, so the map needs no network) and the grey look of the
// plain background.
import type { Basemap, MapPrefs } from "@/lib/map-layers";
import { basemapNeedsNetwork, isValidTileUrl } from "@/lib/map-layers";

export const DEFAULT_CENTER: [number, number] = [43.65, -79.38];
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

export const escapeHtml = (s: string) => s.replace(/[&<>"']/g, (c) => `&${{ "&": "amp", "<": "lt", ">": "gt", '"': "quot", "'": "#39" }[c]};`);

/** The tile layer of the base map; none for a base map that needs no network. */
export function baseLayerOptions(prefs: MapPrefs) {
  if (!basemapNeedsNetwork(prefs)) return null;
  if (prefs.basemap === "custom" && isValidTileUrl(prefs.customTileUrl)) {
    return { url: prefs.customTileUrl.trim(), maxZoom: 19, attribution: escapeHtml(prefs.customTileAttribution), subdomains: undefined };
  }
  return TILES[prefs.basemap === "custom" ? "canvas" : prefs.basemap];
}

export function greyClass(basemap: Basemap, prefs: MapPrefs, dark: boolean): string | null {
  const grey = basemap === "canvas" || (basemap === "custom" && !isValidTileUrl(prefs.customTileUrl));
  if (basemap === "cartoDark") return "map-tiles-grey-dark";
  return grey ? (dark ? "map-tiles-grey-dark" : "map-tiles-grey") : null;
}
