import { describe, expect, it } from "vitest";
import { applyAttach, attachApplied, catalogFiles, parseCsvRows, readRvtForm, replaceDataRows } from "./rvt-edits";

const row = (date: string, time: string, precip: number, tempMax: number, tempMin: number) => ({ date, time, precip, tempMax, tempMin });

describe("parseCsvRows", () => {
  it.each([
    ["commas with a time", "2001-02-03,06:00:00,1.5,7,-2", [row("2001-02-03", "06:00:00", 1.5, 7, -2)]],
    ["blanks and tabs without a time", "2001-02-03 \t 1.5  7 -2", [row("2001-02-03", "00:00:00", 1.5, 7, -2)]],
    ["commas and blanks mixed, a short time", "2001-02-03, 6:30, 1, 2, 3", [row("2001-02-03", "6:30", 1, 2, 3)]],
    ["three items: the missing values read 0", "2001-02-03,06:00:00,4", [row("2001-02-03", "06:00:00", 4, 0, 0)]],
    [
      "a value that is not a number reads 0",
      "2001-02-03,NaN,x,-1\n2001-02-04,,2,3,4",
      [row("2001-02-03", "00:00:00", 0, 0, -1), row("2001-02-04", "00:00:00", 2, 3, 4)],
    ],
    ["extra columns are dropped", "2001-02-03 00:00:00 1 2 3 9 9", [row("2001-02-03", "00:00:00", 1, 2, 3)]],
    [
      "blank lines, comments, short lines, headings and Raven commands are passed over",
      "# made by hand\n\ndate,precip,tmax,tmin\n:Parameters PRECIP TEMP_MAX TEMP_MIN\n2001-02-03,1\n  \n2001-02-04,1,2,3\r\n",
      [row("2001-02-04", "00:00:00", 1, 2, 3)],
    ],
    ["an empty file", "", []],
  ])("%s", (_what, text, rows) => {
    expect(parseCsvRows(text)).toEqual(rows);
  });
});

describe("replaceDataRows", () => {
  const inline =
    "# forcing\n:Gauge G\n  :MultiData\n    2000-01-01 00:00:00 1.0 2\n    :Parameters PRECIP TEMP_MAX TEMP_MIN\n    1 2 3\n    # kept comment\n    4 5 6\n  :EndMultiData\n:EndGauge\n";

  it("writes the rows where the old ones stood, in the block's own order and spacing, and counts them", () => {
    const out = replaceDataRows(inline, [
      row("2010-05-01", "06:00:00", 1.5, 7, -2),
      row("2010-05-02", "06:00:00", 0, 8, -1),
      row("2010-05-03", "06:00:00", 3, 9, 0),
    ]);
    expect(out).toBe(
      "# forcing\n:Gauge G\n  :MultiData\n    2010-05-01 06:00:00 1.0 3\n    :Parameters PRECIP TEMP_MAX TEMP_MIN\n    1.5 7 -2\n    0 8 -1\n    3 9 0\n    # kept comment\n  :EndMultiData\n:EndGauge\n",
    );
  });

  it("keeps the header's start when the first row has no calendar date, and fills an empty block", () => {
    const empty = ":MultiData\n  2000-01-01 00:00:00 1.0 0\n  :Parameters TEMP_MIN PRECIP\n:EndMultiData\n";
    expect(replaceDataRows(empty, [row("day1", "00:00:00", 1, 2, 3)])).toBe(
      ":MultiData\n  2000-01-01 00:00:00 1.0 1\n  :Parameters TEMP_MIN PRECIP\n  3 1\n:EndMultiData\n",
    );
  });

  it.each([
    ["a file without an inline series", ":Gauge G\n  :RedirectToFile f.tb0\n:EndGauge\n", [row("2001-01-01", "00:00:00", 1, 2, 3)]],
    ["a series that never closes", ":MultiData\n  2000-01-01 00:00:00 1.0 1\n  :Parameters PRECIP\n  1\n", [row("2001-01-01", "00:00:00", 1, 2, 3)]],
    ["no rows read from the file", inline, []],
  ])("leaves %s as it is", (_what, text, rows) => {
    expect(replaceDataRows(text, rows)).toBe(text);
  });
});

describe("catalogFiles", () => {
  it("offers the named files with their folder and place", () => {
    const file = (name: string, location: string, in_model_dir: boolean) => ({ name, location, in_model_dir, size: 10, modified_at: null });
    const data = {
      project_id: "p1",
      model_dir: "model",
      files: [file("climate.rvt", "model", true), file("flow.csv", "data/processed", false), file("raw.csv", "", false), file("", "model", true)],
    };
    expect(catalogFiles(data)).toEqual([
      { name: "climate.rvt", location: "model", inModelDir: true, label: "climate.rvt (model/)" },
      { name: "flow.csv", location: "data/processed", inModelDir: false, label: "flow.csv (data/processed/)" },
      { name: "raw.csv", location: "", inModelDir: false, label: "raw.csv (/)" },
    ]);
    expect(catalogFiles(undefined)).toEqual([]);
  });
});

describe("gauges that read a file", () => {
  const text = ":Gauge G1\n  :Latitude 45.0\n  :EnsimTimeSeries data in/forcing.tb0\n:EndGauge\n:RedirectToFile data obs/flow 1.rvt # observed\n";
  it("read an :EnsimTimeSeries .tb0 and a path with blanks as Raven joins its words", () => {
    const view = readRvtForm(text);
    expect(view.gauges[0]!.ensim).toMatchObject({ line: 2, value: "data in/forcing.tb0" });
    expect(view.gauges[0]!.series).toBeNull();
    expect(view.stations[0]!.file).toMatchObject({ line: 4, value: "data obs/flow 1.rvt" });
  });
  it("keep the .tb0 when a forcing file is attached: the file goes to a new gauge", () => {
    const out = applyAttach(text, { role: "forcing", filename: "met.rvt" });
    expect(out).toContain("  :EnsimTimeSeries data in/forcing.tb0\n");
    expect(readRvtForm(out).gauges.map((g) => g.redirect?.value ?? g.ensim?.value)).toEqual(["data in/forcing.tb0", "met.rvt"]);
    expect(attachApplied(readRvtForm(text), { role: "forcing", filename: "forcing.tb0" })).toBe(true);
  });
});
