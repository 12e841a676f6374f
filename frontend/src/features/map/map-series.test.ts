import { describe, expect, it } from "vitest";
import { buildMapLayers, mapModelOfTexts, type MapLayer } from "@/lib/map-layers";
import { detailRows } from "./map-popup";
import {
  allSpan,
  clampChartHeight,
  clampPopupWidth,
  featureSeriesPreview,
  firstPeriodChoice,
  periodChoices,
  periodSpan,
  previewRows,
  relationOf,
  shortTick,
  subbasinRelations,
  timeTick,
  tooltipNumber,
  valueTick,
  withRelation,
  type PreviewInputs,
} from "./map-series";
import type { CatalogueSeries, HydrographSeries } from "@/api";
import { dayOf } from "@/lib/chart-display";

const rvh = `:SubBasins
  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED
  :Units, none, none, none, km, none
  1, Upper, 3, NONE, 3.5, 0
  2, Middle, 3, NONE, 2, 0
  3, Outlet, -1, NONE, _AUTO, 1
:EndSubBasins
:HRUs
  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT
  :Units, km2, m, deg, deg, none, none, none, none, none, none, deg, deg
  1, 10, 300, 44.0, -80.0, 1, LU, VEG, P, [NONE], [NONE], 0, 0
  2, 12, 320, 44.5, -80.5, 2, LU, VEG, P, [NONE], [NONE], 0, 0
  3, 20, 200, 43.0, -79.0, 3, LU, VEG, P, [NONE], [NONE], 0, 0
:EndHRUs
`;
const square = [
  [
    [-80, 44],
    [-81, 44],
    [-81, 45],
    [-80, 44],
  ],
];
const shapes = JSON.stringify({
  type: "FeatureCollection",
  features: [
    // The shape file renames subbasin 3, moves subbasin 2 under subbasin 1 and adds a subbasin of its own.
    {
      type: "Feature",
      properties: { SubId: 3, rvhName: "Mouth", BasArea: 42_000_000, Shape_STLe: 1234.56, outletLat: 43.1, outletLng: -79.2, SU_ID: "SU-3" },
      geometry: { type: "Polygon", coordinates: square },
    },
    { type: "Feature", properties: { SubId: 2, DowSubId: 1 }, geometry: { type: "Polygon", coordinates: square } },
    { type: "Feature", properties: { SubId: 9, DowSubId: -1 }, geometry: { type: "Polygon", coordinates: square } },
  ],
});
const files = [
  { filename: "m.rvh", content: rvh },
  { filename: "subbasins.geojson", content: shapes },
];
const model = mapModelOfTexts(files);
const layers = buildMapLayers(model, files);
const layer = (id: string) => layers.find((l) => l.id === id) ?? ({ id } as MapLayer);

describe("subbasin relations", () => {
  const relations = subbasinRelations(model.subbasins, layers);

  it("overlays the shape files on the .rvh and rebuilds the upstream lists", () => {
    expect([...relations.values()].map((r) => [r.id, r.name, r.downstreamId, r.upstream])).toEqual([
      ["1", "Upper", "3", ["2"]],
      ["2", "Middle", "1", []],
      ["3", "Mouth", "-1", ["1"]],
      ["9", "9", "-1", []],
    ]);
    expect(relations.get("3")).toMatchObject({ drainageArea: 42_000_000, perimeter: 1234.56, outletLat: 43.1, spatialUnit: "SU-3", gauged: true });
  });

  it("finds a feature's relation by subbasin id, else by spatial unit, and fills only what is missing", () => {
    expect(relationOf({ subbasin_id: "1" }, relations)?.name).toBe("Upper");
    expect(relationOf({ su_id: "SU-3" }, relations)?.id).toBe("3");
    expect(relationOf({ SubId: 77 }, relations)).toBeUndefined();
    expect(withRelation({ subbasin_id: "3", name: "Outlet", rvhName: "Kept" }, relations.get("3"))).toMatchObject({
      SubId: "3",
      rvhName: "Kept",
      DowSubId: "-1",
      BasArea: 42_000_000,
      SU_ID: "SU-3",
    });
  });

  it("gives the subbasin rows of an outlet, compact and detailed", () => {
    const r = relations.get("3")!;
    const p = withRelation({ subbasin_id: "3", name: "Outlet", downstream_id: "-1", gauged: true, reach_length_km: null }, r);
    expect(detailRows(layer("subbasin_nodes"), p, true, r)).toEqual([
      ["Subbasin ID", "3"],
      ["Drainage area", "42.00 km²"],
      ["Downstream ID", "-1"],
      ["Upstream ID", "1"],
      ["Gauged", "Yes"],
      ["Spatial unit", "SU-3"],
      ["Perimeter", "1234.6 m"],
      ["Outlet", "43.10000, -79.20000"],
    ]);
    const upper = relations.get("2")!;
    const compact = detailRows(layer("subbasin_nodes"), withRelation({ subbasin_id: "2", name: "Middle" }, upper), false, upper);
    expect(compact.map(([l]) => l)).not.toContain("Upstream ID");
    expect(detailRows(layer("subbasin_nodes"), withRelation({ subbasin_id: "2", name: "Middle" }, upper), true, upper)).toContainEqual(["Upstream ID", "—"]);
  });

  it("adds the subbasin rows of its relation to an observation site", () => {
    const rows = detailRows(
      layer("observation_sites"),
      { name: "Outlet", subbasin_id: "3", subbasin_name: "Outlet", linked_files: "obs.rvt" },
      true,
      relations.get("3"),
    );
    expect(rows.slice(0, 5)).toEqual([
      ["Site", "Outlet"],
      ["Subbasin", "Outlet"],
      ["Type", "—"],
      ["Observation file", "obs.rvt"],
      ["Subbasin ID", "3"],
    ]);
    expect(rows).toContainEqual(["Name", "Mouth"]);
  });
});

const days = (n: number, from = "2000-01-01") =>
  Array.from({ length: n }, (_, i) => new Date(Date.parse(`${from}T00:00:00Z`) + i * 86_400_000).toISOString().slice(0, 10));
const hydro = (variable: string, role: string, n = 10): HydrographSeries => ({
  variable,
  role,
  unit: "",
  source: "Hydrographs.csv",
  timestamps: days(n),
  values: days(n).map((_, i) => i),
});
const cat = (label: string, role: string, values?: (number | null)[]): CatalogueSeries => ({
  ...hydro(label, role),
  id: label,
  label,
  file: "obs.csv",
  ...(values ? { values } : {}),
});
const gaugeRvt = ":MultiData\n 2000-01-01 00:00:00 1.0 3\n :Parameters, PRECIP, TEMP_DAILY_MAX\n :Units, mm/d, C\n 1.5, 10\n 0, 12\n 2.5, 11\n:EndMultiData\n";
const inputs = (over: Partial<PreviewInputs>): PreviewInputs => ({ hydrographs: [], catalogue: [], files: [], ...over });
const summary = (p: ReturnType<typeof featureSeriesPreview>) => (p ? [p.heading, ...p.series.map((s) => s.title)] : null);

describe("featureSeriesPreview", () => {
  const siteSeries = [hydro("Outlet [m3/s]", "simulated"), hydro("Outlet (observed) [m3/s]", "observed"), hydro("Upper [m3/s]", "simulated")];
  it.each([
    [
      "a gauge whose forcing file is a model .rvt with inline data",
      "meteo_gauges",
      { name: "G1", external_file: "forcing/g1.rvt", variables: "PRECIP, TEMP_DAILY_MAX" },
      inputs({ files: [{ filename: "g1.rvt", content: gaugeRvt }] }),
      ["Forcing time series", "G1 · PRECIP", "TEMP_DAILY_MAX"],
    ],
    [
      "a gauge listing no variables reads PRECIP",
      "meteo_gauges",
      { name: "G1", external_file: "g1.rvt", variables: "" },
      inputs({ files: [{ filename: "g1.rvt", content: gaugeRvt }] }),
      ["Forcing time series", "G1 · PRECIP"],
    ],
    [
      "an observation site with both hydrographs",
      "observation_sites",
      { name: "Outlet", subbasin_id: "3" },
      inputs({ hydrographs: siteSeries }),
      ["Hydrograph", "Outlet (observed)", "Outlet [m3/s] (simulated)"],
    ],
    [
      "an outlet with only a simulated hydrograph",
      "subbasin_nodes",
      { name: "Upper", subbasin_id: "1" },
      inputs({ hydrographs: siteSeries }),
      ["Hydrograph", "Upper (simulated)"],
    ],
    [
      "a site without hydrographs falls back to its observation file",
      "observation_sites",
      { name: "Outlet", linked_files: "g1.rvt, other.rvt" },
      inputs({ files: [{ filename: "g1.rvt", content: gaugeRvt }] }),
      ["Forcing time series", "Outlet · PRECIP"],
    ],
    [
      "an HRU named only by an observed series: no simulated match, nothing in the catalogue, then the role-free match",
      "hru_points",
      { name: "Outlet HRU" },
      inputs({ hydrographs: [hydro("Outlet (observed)", "observed"), hydro("Upper", "simulated")] }),
      ["Hydrograph", "Outlet (observed)"],
    ],
    [
      "an HRU takes a catalogue series that names it before the role-free match",
      "hru_points",
      { name: "Outlet" },
      inputs({ hydrographs: [hydro("Outlet (observed)", "observed")], catalogue: [cat("Outlet flow", "observed")] }),
      ["Hydrograph", "Outlet flow"],
    ],
    [
      "a feature the series do not name shows none, whatever their role",
      "observation_sites",
      { name: "Elsewhere" },
      inputs({ hydrographs: siteSeries, catalogue: [cat("Outlet flow", "observed")] }),
      null,
    ],
    [
      "a gauge's catalogue match without values shows no series",
      "meteo_gauges",
      { name: "G1", external_file: "g1.csv" },
      inputs({ catalogue: [cat("G1 rain", "forcing", [null, null])], hydrographs: [hydro("G1 precip", "forcing")] }),
      null,
    ],
    ["routing links have no preview", "subbasin_routing", { from_name: "Outlet" }, inputs({ hydrographs: siteSeries }), null],
  ])("%s", (_, id, props, given, expected) => {
    expect(summary(featureSeriesPreview(layer(id), props, given))).toEqual(expected);
  });

  it("gives a gauge's series its columns by variable", () => {
    const p = featureSeriesPreview(
      layer("meteo_gauges"),
      { name: "G1", external_file: "g1.rvt", variables: "TEMP_DAILY_MAX, PRECIP" },
      inputs({ files: [{ filename: "g1.rvt", content: gaugeRvt }] }),
    );
    expect(p?.series.map((s) => [s.title, s.unit, s.values])).toEqual([
      ["G1 · TEMP_DAILY_MAX", undefined, [10, 12, 11]],
      ["PRECIP", "degC", [1.5, 0, 2.5]],
    ]);
    expect(p?.series[0].labels).toEqual(["2000-01-01", "2000-01-02", "2000-01-03"]);
  });
});

describe("periods and chart rows", () => {
  const periods = [
    { name: "VALIDATION", start: "2000-07-01", end: "2001-06-30" },
    { name: "CALIBRATION", start: "1999-01-01", end: "2000-06-30" },
  ];

  it("offers All and each period, and starts on the calibration period", () => {
    expect(periodChoices(periods).map((c) => c.label)).toEqual(["All", "Validation (2000–2001)", "Calibration (1999–2000)"]);
    expect(firstPeriodChoice(periods)).toBe("CALIBRATION");
    expect(firstPeriodChoice(periods.slice(0, 1))).toBe("VALIDATION");
    expect(firstPeriodChoice([])).toBe("all");
  });

  it("holds a period's span within the data's", () => {
    const all = allSpan([hydro("a", "simulated", 366), { ...hydro("b", "observed"), timestamps: ["2000-03-01 12:00:00"] }]);
    expect(all).toEqual({ min: "2000-01-01", max: "2000-12-31" });
    expect(periodSpan("all", periods, all)).toEqual(all);
    expect(periodSpan("CALIBRATION", periods, all)).toEqual({ min: "2000-01-01", max: "2000-06-30" });
    expect(periodSpan("VALIDATION", periods, undefined)).toEqual({ min: "2000-07-01", max: "2001-06-30" });
    expect(periodSpan("CALIBRATION", [{ name: "CALIBRATION", start: "1990-01-01", end: "1990-12-31" }], all)).toEqual({ min: "1990-01-01", max: "1990-12-31" });
  });

  it("spans labels of a day and a time as reading each label would", () => {
    // What reading every label as a day gives.
    const reference = (labels: string[]) => {
      const days = labels.map((t) => dayOf(t)).filter((d) => d !== "");
      return days.length ? { min: days.reduce((a, b) => (b < a ? b : a)), max: days.reduce((a, b) => (b > a ? b : a)) } : undefined;
    };
    const hours = Array.from({ length: 72 }, (_, i) => `2001-03-0${1 + Math.floor(i / 24)} ${String(i % 24).padStart(2, "0")}:00:00`);
    const cases: [string, string[]][] = [
      ["hourly, in order", hours],
      ["hourly, out of order, after a plain day", ["2001-03-02", ...hours.slice(30), ...hours.slice(0, 30)]],
      ["a plain day after the last hour", [...hours, "2001-03-09"]],
      ["times of other lengths", ["2001-03-01 23:59", "2001-03-01 00:00:00.5", "2001-02-28 12:00:00"]],
      ["a label that cannot be read as the last", [...hours, "2001-03-03 late"]],
    ];
    for (const [what, labels] of cases) expect(allSpan([{ ...hydro("a", "simulated"), timestamps: labels }]), what).toEqual(reference(labels));
  });

  it("keeps the samples within the span, joins the second series by time and thins to 120 rows with the last", () => {
    const main = { title: "Obs", role: "observed", labels: days(400), values: days(400).map((_, i) => i) };
    const second = {
      title: "Sim",
      role: "simulated",
      labels: days(400).slice(10),
      values: days(400)
        .slice(10)
        .map((_, i) => -i),
    };
    const rows = previewRows([main, second], { min: "2000-01-05", max: "2000-12-31" });
    // 362 days kept, every fourth one and the last.
    expect(rows).toHaveLength(92);
    expect(rows[0]).toEqual({ time: "2000-01-05", Obs: 4, Sim: null });
    expect(rows[3]).toEqual({ time: "2000-01-17", Obs: 16, Sim: -6 });
    expect(rows.at(-1)?.time).toBe("2000-12-31");
    expect(previewRows([main], undefined)).toHaveLength(101);
  });
});

describe("popup texts and sizes", () => {
  it.each([
    ["2000-03-14", "2000-03", timeTick],
    ["2000-03-14 12:00:00", "2000-03", timeTick],
    ["Week of spring", "Week of spri…", timeTick],
    ["Short label", "Short label", shortTick],
    ["2000-03-14 12:00:00", "2000-03-14", shortTick],
    ["A much longer label", "A much longe…", shortTick],
    [1234.5, "1235", valueTick],
    [-12.34, "-12.3", valueTick],
    [1.234, "1.23", valueTick],
    [1.23456, "1.235", tooltipNumber],
    [null, "—", tooltipNumber],
  ] as [unknown, string, (v: unknown) => string][])("%#: %j gives %j", (value, expected, fn) => {
    expect(fn(value)).toBe(expected);
  });

  it("holds the popup within 340 px and 90 % of the window, and the chart within 180 to 520 px", () => {
    expect([clampPopupWidth(360, 1400), clampPopupWidth(100, 1400), clampPopupWidth(2000, 1400), clampPopupWidth(360, 300)]).toEqual([360, 340, 1260, 270]);
    expect([clampChartHeight(100), clampChartHeight(300), clampChartHeight(900)]).toEqual([180, 300, 520]);
  });
});
