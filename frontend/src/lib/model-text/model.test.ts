import { describe, expect, it } from "vitest";
import { findRedirected, gaugeFiles, missingRedirects, readForcingSeries, readRvhModel, thinIndices, withRedirected } from "./model";
import { columnKind } from "./numbers";

describe("readForcingSeries", () => {
  it.each([
    ["a start time written without padding", " 1954-01-01  0:00:00   1  3", ["1954-01-01", "1954-01-02", "1954-01-03"]],
    ["a two-day step", "2000-12-31 00:00:00 2.0 3", ["2000-12-31", "2001-01-02", "2001-01-04"]],
  ])("counts the dates from %s", (_, start, times) => {
    const s = readForcingSeries([":MultiData", start, ":Parameters, PRECIP, TEMP_AVE", ":Units, mm/d, C", "1, 2", "3, 4", "5, x", ":EndMultiData"].join("\n"));
    expect(s?.times).toEqual(times);
    expect(s?.variables).toEqual(["PRECIP", "TEMP_AVE"]);
    expect(s?.values).toEqual([
      [1, 3, 5],
      [2, 4, null],
    ]);
  });
});

describe("thinIndices", () => {
  it.each([
    [5, 120, [0, 1, 2, 3, 4]],
    [250, 120, Array.from({ length: 84 }, (_, i) => i * 3)],
    [242, 120, [...Array.from({ length: 81 }, (_, i) => i * 3), 241]],
    [0, 120, []],
  ])("keeps every k-th of %s samples and the last", (count, max, kept) => expect(thinIndices(count, max)).toEqual(kept));
});

describe("model tables", () => {
  it("reads subbasins and HRUs by place as Raven does, whatever the :Attributes line names, tabs and trailing commas included", () => {
    const m = readRvhModel(
      ":SubBasins\n :Attributes,\tID,\tNAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED\n :Units, none, none, none, km, none\n 7,\tCreek, -1, NONE, _AUTO, 1,\n:EndSubBasins\n" +
        ":HRUs\n :Attributes, AREA, LATITUDE, LONGITUDE, BASIN_ID\n\t1,\t326.0,\t250,\t43.0,\t-81.0,\t7, LU, VEG, SOIL, [NONE], [NONE], 2.5, 180 # last\n:EndHRUs\n",
    );
    expect(m.subbasins).toEqual([{ id: "7", name: "Creek", downstreamId: "-1", reachLength: null, gauged: true }]);
    expect(m.hrus[0]).toEqual({
      id: "1",
      area: 326,
      elevation: 250,
      latitude: 43,
      longitude: -81,
      basinId: "7",
      landUse: "LU",
      vegetation: "VEG",
      soilProfile: "SOIL",
      slope: 2.5,
      aspect: 180,
    });
  });

  it("names the redirected files the list leaves out", () => {
    const files = [
      { filename: "m.rvt", content: ":Gauge\n :RedirectToFile data\\met.rvt\n:EndGauge\n:RedirectToFile obs.rvt # observed\n" },
      { filename: "obs.rvt", content: ":ObservationData HYDROGRAPH 1 m3/s\n" },
    ];
    expect(missingRedirects(files)).toEqual(["data/met.rvt"]);
  });

  it("names the listed redirect targets whose text is still to be read, and puts the read texts in their place", () => {
    const files = [
      { filename: "m.rvt", content: ":RedirectToFile ./data_obs/flow_1.rvt\n:RedirectToFile data_obs\\flow_2.rvt\n:RedirectToFile met.rvt\n" },
      { filename: "data_obs/flow_1.rvt", deferred: true },
      { filename: "data_obs/flow_2.rvt", content: ":ObservationData HYDROGRAPH 2 m3/s\n", deferred: false },
    ];
    expect(missingRedirects(files)).toEqual(["./data_obs/flow_1.rvt", "met.rvt"]);
    const read = [
      { filename: "./data_obs/flow_1.rvt", content: ":ObservationData HYDROGRAPH 1 m3/s\n" },
      { filename: "met.rvt", content: ":MultiData\n" },
    ];
    expect(withRedirected(files, read)).toEqual([
      files[0],
      { filename: "data_obs/flow_1.rvt", content: ":ObservationData HYDROGRAPH 1 m3/s\n", deferred: false },
      files[2],
      read[1],
    ]);
  });
});

describe("the forcing files of a main .rvt's gauges", () => {
  const rvt = {
    filename: "model/main.rvt",
    content: [
      ":Gauge North Ridge",
      " :RedirectToFile met/north.rvt",
      ":EndGauge",
      ":Gauge South",
      " :RedirectToFile met/south.rvt",
      ":EndGauge",
      ":Gauge # no name",
      " :RedirectToFile met/third.rvt",
      ":EndGauge",
      ":RedirectToFile obs/flow.rvt",
    ].join("\n"),
  };
  const files = ["model/met/north.rvt", "model/met/south.rvt", "model/met/third.rvt", "model/obs/flow.rvt"].map((filename) => ({ filename }));
  it.each([
    ["every gauge's", undefined, ["model/met/north.rvt", "model/met/south.rvt", "model/met/third.rvt"]],
    // Raven names a gauge by the first word after :Gauge, one without a name by its place.
    ["the named gauge's only (Raven's name: the first word)", ["North"], ["model/met/north.rvt"]],
    ["none for the words after a name's first", ["North Ridge"], []],
    ["an unnamed gauge's by its place", ["Gauge3"], ["model/met/third.rvt"]],
    ["none for a name of no gauge", ["East"], []],
  ])("%s", (_, only, expected) => expect(gaugeFiles(rvt, files, only)).toEqual(expected));
});

describe("the kinds of table values", () => {
  it.each([
    [":SubBasins", "NAME", "word"],
    [":SubBasins", "DOWNSTREAM_ID", "id"],
    [":SubBasins", "REACH_LENGTH", "parameter"],
    [":HRUs", "LATITUDE", "number"],
    [":HRUs", "BASIN_ID", "id"],
    [":HRUs", "SOIL_PROFILE", "word"],
    [":SoilParameterList", "POROSITY", "parameter"],
    [":VegetationClasses", "MAX_HT", "number"],
  ] as const)("%s %s is read as %s", (block, column, kind) => expect(columnKind(block, column)).toBe(kind));
});

describe("findRedirected", () => {
  const files = [
    { filename: "other/met.rvt", content: "# by name" },
    { filename: "Data/Met.rvt", content: "# by path" },
    { filename: "./data/met.rvt", content: "# same path, later" },
    { filename: "a/flow.rvt", content: "# first flow" },
    { filename: "b/flow.rvt", content: "# second flow" },
  ];
  it.each([
    ["its path, in any case, before an earlier file of its name", "data\\x\\..\\met.rvt", "# by path"],
    ["the first listed of its last path part when no path matches", "elsewhere/FLOW.rvt", "# first flow"],
    ["the first listed of its last path part for a bare name", "met.rvt", "# by name"],
    ["nothing when neither matches", "gone.rvt", undefined],
  ])("a target is found by %s", (_, target, content) => {
    expect(findRedirected(files, target)?.content).toBe(content);
  });

  it("a list with a file more is looked up afresh", () => {
    expect(findRedirected(files, "c/new.rvt")).toBeUndefined();
    expect(findRedirected([...files, { filename: "c/new.rvt", content: "# new" }], "c/new.rvt")?.content).toBe("# new");
  });
});
