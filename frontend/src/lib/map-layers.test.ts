import { describe, expect, it } from "vitest";
import {
  DEFAULT_MAP_PREFS,
  basemapNeedsNetwork,
  buildMapLayers,
  dataBounds,
  featureDetails,
  mapModelOfFacts,
  mapModelOfTexts,
  isValidTileUrl,
  layerVisible,
  legendEntries,
  mergeMapPrefs,
  paletteIndex,
} from "./map-layers";

const rvh = `:SubBasins
  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED
  :Units, none, none, none, km, none
  1, Upper, 2, NONE, 3.5, 0
  2, Outlet, -1, NONE, _AUTO, 1
:EndSubBasins
:HRUs
  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT
  :Units, km2, m, deg, deg, none, none, none, none, none, none, deg, deg
  1, 10, 300, 44.0, -80.0, 1, LU, VEG, P, [NONE], [NONE], 0, 0
  2, 12, 320, 46.0, -82.0, 1, LU, VEG, P, [NONE], [NONE], 0, 0
  3, 20, 200, 43.0, -79.0, 2, LU, VEG, P, [NONE], [NONE], 0, 0
  4, 20, 200, 95.0, -79.0, 2, LU, VEG, P, [NONE], [NONE], 0, 0
:EndHRUs
`;
const polygons = JSON.stringify({
  type: "FeatureCollection",
  features: [
    {
      type: "Feature",
      properties: { SubId: 1 },
      geometry: {
        type: "Polygon",
        coordinates: [
          [
            [-80, 44],
            [-81, 44],
            [-81, 45],
            [-80, 44],
          ],
        ],
      },
    },
  ],
});

/** The layers the model's texts give (what a popup reads once opened). */
const fromTexts = (files: { filename: string; content: string }[]) => buildMapLayers(mapModelOfTexts(files), files);

describe("buildMapLayers", () => {
  it("places HRUs, subbasin outlets at their HRUs' mean, routing links and gauged sites from an .rvh alone", () => {
    const layers = fromTexts([{ filename: "m.rvh", content: rvh }]);
    expect(layers.map((l) => [l.id, l.geojson.features.length, l.defaultVisible])).toEqual([
      ["hru_points", 3, true],
      ["subbasin_nodes", 2, true],
      ["subbasin_routing", 1, false],
      ["observation_sites", 1, true],
    ]);
    expect(layers[1].geojson.features[0].geometry?.coordinates).toEqual([-81, 45]);
    expect(layers[3].geojson.features[0].properties).toMatchObject({ name: "Outlet", subbasin_id: "2" });
  });

  it("reads shape files, hides the point layers under polygons and never reads provenance records", () => {
    const layers = fromTexts([
      { filename: "m.rvh", content: rvh },
      { filename: "subbasins.geojson", content: polygons },
      { filename: "data.provenance.json", content: polygons },
      { filename: "broken.json", content: "{ not json" },
    ]);
    expect(layers.filter((l) => l.id.startsWith("model_geojson_")).map((l) => [l.id, l.label, l.colorKey])).toEqual([
      ["model_geojson_subbasins", "Subbasin shapes (subbasins.geojson)", "SubId"],
    ]);
    expect(layers.find((l) => l.id === "hru_points")?.defaultVisible).toBe(false);
    expect(layers.find((l) => l.id === "subbasin_nodes")?.defaultVisible).toBe(false);
  });

  it("an observation site is a subbasin with observations and names only its own files", () => {
    const three = rvh
      .replace("  1, Upper, 2, NONE, 3.5, 0", "  1, Upper, 2, NONE, 3.5, 1\n  3, Side, 2, NONE, 1, 1")
      .replace(":EndHRUs", "  5, 5, 210, 44.5, -79.5, 3, LU, VEG, P, [NONE], [NONE], 0, 0\n:EndHRUs");
    const rvt = ":RedirectToFile obs/upper.rvt\n:RedirectToFile obs/outlet.rvt\n";
    const obs = (id: string) => `:ObservationData HYDROGRAPH ${id} m3/s\n2000-01-01 00:00:00 1.0 1\n1.0\n:EndObservationData\n`;
    const layers = fromTexts([
      { filename: "m.rvh", content: three },
      { filename: "m.rvt", content: rvt },
      { filename: "obs/upper.rvt", content: obs("1") },
      { filename: "obs/outlet.rvt", content: obs("2") },
    ]);
    // Subbasin 3 is marked gauged but has no observations.
    const sites = layers.find((l) => l.id === "observation_sites")!.geojson.features.map((f) => f.properties);
    expect(sites.map((p) => [p?.subbasin_id, p?.linked_files])).toEqual([
      ["1", "obs/upper.rvt"],
      ["2", "obs/outlet.rvt"],
    ]);
  });

  it("puts the gauges of the primary .rvt on the map", () => {
    const rvt = ":Gauge G1\n :Latitude 44.5\n :Longitude -80.5\n :Elevation 250\n:EndGauge\n";
    const [gauges] = fromTexts([{ filename: "m.rvt", content: rvt }]);
    expect(gauges).toMatchObject({
      id: "meteo_gauges",
      geojson: { features: [{ geometry: { coordinates: [-80.5, 44.5] }, properties: { name: "G1", elevation: 250 } }] },
    });
    expect(dataBounds([gauges.geojson])).toEqual([
      [44.5, -80.5],
      [44.5, -80.5],
    ]);
  });
});

describe("the map drawn from the server's facts", () => {
  // The facts the server answers for the .rvh above (positions, ids and names; no elevations).
  const at = { file: "m.rvh", line: 1 };
  const facts = {
    subbasins: [
      { id: "1", name: "Upper", downstream_id: "2", profile: "NONE", gauged: false, ...at },
      { id: "2", name: "Outlet", downstream_id: "-1", profile: "NONE", gauged: true, ...at },
    ],
    hrus: [
      ["1", 10, 44.0, -80.0, "1"],
      ["2", 12, 46.0, -82.0, "1"],
      ["3", 20, 43.0, -79.0, "2"],
      ["4", 20, 95.0, -79.0, "2"],
    ].map(([id, area, latitude, longitude, sub]) => ({
      id: String(id),
      area: Number(area),
      latitude: Number(latitude),
      longitude: Number(longitude),
      subbasin_id: String(sub),
      land_use: "LU",
      vegetation: "VEG",
      soil_profile: "P",
      ...at,
    })),
    gauges: [{ name: "G1", latitude: 44.5, longitude: -80.5, file: "m.rvt", line: 1 }],
  };

  it("draws the same features as the texts, and the texts add what the facts leave out", () => {
    const rvt = ":Gauge G1\n :Latitude 44.5\n :Longitude -80.5\n :Elevation 250\n:EndGauge\n";
    const texts = [
      { filename: "m.rvh", content: rvh },
      { filename: "m.rvt", content: rvt },
    ];
    const drawn = buildMapLayers(mapModelOfFacts(facts), []);
    const read = fromTexts(texts);
    const shape = (layers: typeof drawn) => layers.map((l) => [l.id, l.geojson.features.map((f) => f.geometry?.coordinates)]);
    expect(shape(drawn)).toEqual(shape(read));
    const hru = drawn.find((l) => l.id === "hru_points")!.geojson.features[0].properties;
    expect(hru).toMatchObject({ hru_id: "1", area_km2: 10, basin_id: "1", land_use: "LU" });
    expect(hru?.elevation).toBeUndefined();
    const details = featureDetails(read);
    expect(details.get("hru_points:1")).toMatchObject({ elevation: 300, slope: 0 });
    expect(details.get("meteo_gauges:G1")).toMatchObject({ elevation: 250 });
    expect(details.get("subbasin_nodes:1")).toMatchObject({ reach_length_km: 3.5 });
  });

  it("takes the gauged subbasins as observation sites, and draws nothing without facts", () => {
    const sites = buildMapLayers(mapModelOfFacts(facts), []).find((l) => l.id === "observation_sites")!;
    expect(sites.geojson.features.map((f) => f.properties?.subbasin_id)).toEqual(["2"]);
    expect(buildMapLayers(mapModelOfFacts(undefined), [])).toEqual([]);
  });
});

describe("map preferences", () => {
  it.each([
    ["a point radius of 40", { symbology: { pointRadius: 40 } }, (p: typeof DEFAULT_MAP_PREFS) => p.symbology.pointRadius, 16],
    ["a view zoom of 25", { view: { center: [10, 20], zoom: 25 } }, (p: typeof DEFAULT_MAP_PREFS) => p.view?.zoom, 18],
    ["a view at latitude 95", { view: { center: [95, 20], zoom: 5 } }, (p: typeof DEFAULT_MAP_PREFS) => p.view, null],
    ["a fill opacity of 1", { symbology: { polygonFillOpacity: 1 } }, (p: typeof DEFAULT_MAP_PREFS) => p.symbology.polygonFillOpacity, 0.95],
    ["an invalid colour", { symbology: { singleColor: "red" } }, (p: typeof DEFAULT_MAP_PREFS) => p.symbology.singleColor, "#6366f1"],
    ["a non-boolean layer choice", { layerVisibility: { a: true, b: "yes" } }, (p: typeof DEFAULT_MAP_PREFS) => p.layerVisibility, { a: true }],
    ["an unknown base map", { basemap: "satellite" }, (p: typeof DEFAULT_MAP_PREFS) => p.basemap, "canvas"],
  ])("reads back %s", (_, stored, read, expected) => expect(read(mergeMapPrefs(DEFAULT_MAP_PREFS, stored))).toEqual(expected));

  it.each([
    ["https://tiles.example/{z}/{x}/{y}.png", true],
    ["HTTP://tiles.example/{z}/{x}/{-y}.png", true],
    ["https://tiles.example/{z}/{y}.png", false],
    ["ftp://tiles.example/{z}/{x}/{y}.png", false],
    ["https://tiles.example/{z}/{x}/{y} .png", false],
  ])("tile URL %s is valid: %s", (url, ok) => expect(isValidTileUrl(url)).toBe(ok));

  it("shows routing links by the symbology switch only until the user chooses", () => {
    const [routing] = fromTexts([{ filename: "m.rvh", content: rvh }]).filter((l) => l.id === "subbasin_routing");
    const on = mergeMapPrefs(DEFAULT_MAP_PREFS, { symbology: { showRoutingLinks: true } });
    expect(layerVisible(routing, DEFAULT_MAP_PREFS)).toBe(false);
    expect(layerVisible(routing, on)).toBe(true);
    expect(layerVisible(routing, { ...on, layerVisibility: { subbasin_routing: false } })).toBe(false);
  });

  it.each([
    [7, 6, 1],
    ["-13", 6, 1],
    ["ab", 6, (97 + 98 * 2) % 6],
    [undefined, 6, 0],
  ])("key %s picks palette entry %s of %s", (key, size, index) => expect(paletteIndex(key, size)).toBe(index));
});

describe("base map and legend", () => {
  it.each([
    ["the default", DEFAULT_MAP_PREFS, false],
    ["OpenStreetMap, when picked", { ...DEFAULT_MAP_PREFS, basemap: "osm" as const }, true],
    ["OpenTopoMap, when picked", { ...DEFAULT_MAP_PREFS, basemap: "topo" as const }, true],
    ["a custom map without an address", { ...DEFAULT_MAP_PREFS, basemap: "custom" as const, customTileUrl: "not a url" }, false],
    ["a custom map", { ...DEFAULT_MAP_PREFS, basemap: "custom" as const, customTileUrl: "https://t.example/{z}/{x}/{y}.png" }, true],
  ])("%s asks a tile server: %j", (_what, prefs, network) => {
    expect(basemapNeedsNetwork(prefs)).toBe(network);
  });

  it("names every marker kind of the layers shown, and only those", () => {
    const layers = fromTexts([{ filename: "m.rvh", content: rvh }]);
    const entries = legendEntries(layers, DEFAULT_MAP_PREFS);
    expect(entries.map((e) => [e.id, e.swatch])).toEqual(
      layers
        .filter((l) => layerVisible(l, DEFAULT_MAP_PREFS))
        .map((l) => [
          l.id,
          { hru_points: "by-subbasin", subbasin_nodes: "outlet", observation_sites: "observation", meteo_gauges: "meteo", subbasin_routing: "routing" }[l.id] ??
            "shapes",
        ]),
    );
    expect(entries.some((e) => e.id === "subbasin_routing")).toBe(false);
    const withRouting = legendEntries(layers, { ...DEFAULT_MAP_PREFS, layerVisibility: { subbasin_routing: true, hru_points: false } });
    expect(withRouting.map((e) => e.id)).toContain("subbasin_routing");
    expect(withRouting.map((e) => e.id)).not.toContain("hru_points");
  });
});
