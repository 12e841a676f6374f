// The .rvp, .rvc and .rvt form edits on the real model files of the shared
// fixtures: each edit adds, removes or changes exactly the lines it means to,
// in the file's own line ending, and every other line keeps its bytes. The
// fixtures are the ../shared folder beside the clone, or QM_SHARED_DIR.
import { describe, expect, it } from "vitest";
import { lineDiff as diff, modelsPresent, readModel } from "./fixture-models";
import { addHruOverride, applyDefaultUniform, hruStateTable, removeHruOverride, setOverrideId } from "./src/features/editor/rvc-edits";
import {
  addClass,
  addParameter,
  applyDefaultTemplate,
  applySoilPreset,
  profilesUsingClass,
  readRvpTables,
  removeClass,
  renameClass,
} from "./src/features/editor/rvp-edits";
import {
  addDataRow,
  addGauge,
  addStation,
  applyAttach,
  attachApplied,
  parseCsvRows,
  readRvtForm as readRvtView,
  removeDataRow,
  removeGauge,
  removeStation,
  replaceDataRows,
  rowStamp,
  seriesColumns,
  setGaugeSetting,
} from "./src/features/editor/rvt-edits";
import { starterContentFor } from "./src/lib/model-kinds";
import { parityOf } from "./src/features/editor/visual-forms";

const present = modelsPresent;
const read = readModel;

const IRON = "Irondequoit/Irondequoit";
const SALMON = "Salmon_GR4J/raven-gr4j-salmon";

/** The lines of `after` that differ from `before`, which has as many lines. */
function changed(before: string, after: string): [string, string][] {
  const a = before.split("\n");
  const b = after.split("\n");
  expect(b.length).toBe(a.length);
  return a.flatMap((l, i) => (l === b[i] ? [] : [[l, b[i]!] as [string, string]]));
}

describe.skipIf(!present)(".rvp form edits on the real files", () => {
  it.each([
    ["a soil class of Irondequoit: one class row, no parameter row beside a lone [DEFAULT]", IRON, (t: string) => addClass(t, "soil"), ["   SOIL_5\r"]],
    [
      "a vegetation class of Irondequoit: a row shaped like VEG_ALL",
      IRON,
      (t: string) => addClass(t, "vegetation"),
      ["       VEG_2,               0,            0,                  0\r"],
    ],
    ["a land-use class of Salmon, right-aligned under LU_ALL's values", SALMON, (t: string) => addClass(t, "landuse"), ["       LANDUSE_2,   0,          0\r"]],
    [
      "a vegetation parameter where Salmon has no list: a new block after the class table, one row per class",
      SALMON,
      (t: string) => addParameter(t, "vegetation", "RAIN_ICEPT_PCT"),
      [":VegetationParameterList\r", "  :Parameters, RAIN_ICEPT_PCT\r", "  :Units, none\r", "  VEG_ALL, 0.0\r", ":EndVegetationParameterList\r"],
    ],
  ])("%s", (_what, file, edit, added) => {
    const text = read(`${file}.rvp`);
    const out = edit(text);
    const d = diff(text, out);
    expect(d.removed).toEqual([]);
    expect(d.added).toEqual(added);
    expect(parityOf("rvp", out).canWrite).toBe(true);
  });

  it.each([
    [
      "a soil parameter column: header, units and every row, widest first",
      (t: string) => addParameter(t, "soil", "HBV_BETA"),
      [
        [" :Parameters, POROSITY ,  GR4J_X3, GR4J_X2 \r", " :Parameters, POROSITY ,  GR4J_X3, GR4J_X2, HBV_BETA \r"],
        [" :Units     ,     none ,       mm,    mm/d     \r", " :Units     ,     none ,       mm,    mm/d,     none     \r"],
        ["   [DEFAULT],      1.0 ,   407.29,  -3.396\r", "   [DEFAULT],      1.0 ,   407.29,  -3.396,      0.0\r"],
      ],
    ],
    [
      "a soil preset fills only the preset's columns of the [DEFAULT] row",
      (t: string) => applySoilPreset(t, 2, "SAND"),
      [["   [DEFAULT],      1.0 ,   407.29,  -3.396\r", "   [DEFAULT],      0.43 ,   407.29,  -3.396\r"]],
    ],
    [
      "a rename reaches the class row and the profile layer",
      (t: string) => renameClass(t, "soil", 0, "top soil"),
      [
        ["   SOIL_PROD     \r", "   TOP_SOIL     \r"],
        [
          "  DEFAULT_P,      4, SOIL_PROD   ,   0.529, SOIL_ROUT  ,   0.300, SOIL_TEMP  ,   1.000, SOIL_GW  ,   1.000, \r",
          "  DEFAULT_P,      4, TOP_SOIL   ,   0.529, SOIL_ROUT  ,   0.300, SOIL_TEMP  ,   1.000, SOIL_GW  ,   1.000, \r",
        ],
      ],
    ],
  ])("Salmon: %s", (_what, edit, lines) => {
    const text = read(`${SALMON}.rvp`);
    expect(changed(text, edit(text))).toEqual(lines);
  });

  it("adds and removes a class again byte for byte, and renames nothing into an empty name", () => {
    const text = read(`${IRON}.rvp`);
    const added = addClass(text, "landuse");
    const row = readRvpTables(added).classes.landuse!.rows.length - 1;
    expect(removeClass(added, "landuse", row)).toBe(text);
    expect(renameClass(text, "soil", 0, "  ")).toBe(text);
    expect(addParameter(text, "soil", "porosity")).toBe(text);
  });

  it("keeps a soil class that a soil profile layers, and removes one that none uses", () => {
    const text = read(`${IRON}.rvp`);
    expect(profilesUsingClass(readRvpTables(text), "soil", 0)).toEqual(["DEFAULT_P"]);
    expect(removeClass(text, "soil", 0)).toBe(text);
    const added = addClass(text, "soil");
    const row = readRvpTables(added).classes.soil!.rows.length - 1;
    expect(profilesUsingClass(readRvpTables(added), "soil", row)).toEqual([]);
    expect(removeClass(added, "soil", row)).toBe(text);
  });

  it("writes the default template only into a file without tables, keeping its lines", () => {
    const head = "# my parameters\r\n:GlobalParameter RAINSNOW_TEMP 0.0\r\n:End\r\n";
    const out = applyDefaultTemplate(head);
    const d = diff(head, out);
    expect(d.removed).toEqual([]);
    expect(d.at).toBe(2);
    expect(d.added.slice(0, 3)).toEqual(["\r", "# Soil Classes\r", ":SoilClasses\r"]);
    expect(out.endsWith("\r\n:End\r\n")).toBe(true);
    expect(Object.values(readRvpTables(out).parameters).every(Boolean)).toBe(true);
    expect(applyDefaultTemplate(read(`${IRON}.rvp`))).toBe(read(`${IRON}.rvp`));
  });
});

describe.skipIf(!present)(".rvc form edits on the real files", () => {
  it("opens Salmon's per-HRU table in Visual mode and adds, renumbers and removes an override row", () => {
    const text = read(`${SALMON}.rvc`);
    expect(parityOf("rvc", text).canWrite).toBe(true);
    const added = addHruOverride(text);
    // Right-aligned under the values of the row before.
    expect(diff(text, added)).toMatchObject({ removed: [], added: ["   2            50.0  100.0\r"] });
    expect(changed(added, setOverrideId(added, "2", "7"))).toEqual([["   2            50.0  100.0\r", "   7            50.0  100.0\r"]]);
    expect(removeHruOverride(added, "2")).toBe(text);
    expect(hruStateTable(added)!.rows.map((r) => r.name)).toEqual(["1", "2"]);
  });

  it("gives Irondequoit a table of its own before nothing else changes, and leaves its uniform values alone", () => {
    const text = read(`${IRON}.rvc`);
    const out = addHruOverride(text);
    // The file's last line has no line break: it gains one, in the file's CRLF.
    const last = text.split("\n").pop()!;
    expect(diff(text, out).removed).toEqual([last]);
    expect(diff(text, out).added).toEqual([
      `${last}\r`,
      "\r",
      "# HRU-specific Initial Conditions\r",
      ":HRUStateVariableTable\r",
      "  :Attributes SOIL[0] SOIL[1] SNOW SNOW_LIQ TEMPERATURE\r",
      "  :Units      mm      mm      mm   mm       C\r",
      "  1,          50.0,   100.0,  0.0, 0.0,     0.0\r",
      ":EndHRUStateVariableTable",
    ]);
    expect(parityOf("rvc", out).canWrite).toBe(true);
    expect(applyDefaultUniform(text)).toBe(text);
  });

  it("puts the default uniform values above a table that stands alone", () => {
    const text = ":HRUStateVariableTable\n  :Attributes SOIL[0]\n  1 5.0\n:EndHRUStateVariableTable\n";
    expect(applyDefaultUniform(text)).toBe(
      `:UniformInitialConditions SOIL[0] 50.0\n:UniformInitialConditions SOIL[1] 100.0\n:UniformInitialConditions SNOW 0.0\n\n${text}`,
    );
    expect(parityOf("rvc", ":HRUStateVariableTable\n  :Attributes SOIL[0] SNOW\n  1 5.0\n:EndHRUStateVariableTable\n").canWrite).toBe(false);
  });
});

describe.skipIf(!present)(".rvt form edits on the real files", () => {
  it.each([
    [
      "a gauge after Irondequoit's gauge",
      `${IRON}.rvt`,
      (t: string) => addGauge(t),
      6,
      [
        ":Gauge Gauge_2",
        "  :Latitude       45.0000",
        "  :Longitude      -75.0000",
        "  :Elevation      100.0",
        "  :RedirectToFile forcing_data.tb0",
        ":EndGauge",
      ],
    ],
    [
      "a station after Salmon's observation redirect, at the file's end",
      `${SALMON}.rvt`,
      (t: string) => addStation(t),
      18,
      [":RedirectToFile observed_flow.tb0"],
    ],
    ["a station after Irondequoit's redirect", `${IRON}.rvt`, (t: string) => addStation(t), 8, [":RedirectToFile observed_flow.tb0"]],
  ])("%s", (_what, file, edit, at, lines) => {
    const text = read(file);
    const out = edit(text);
    expect(diff(text, out)).toEqual({ at, removed: [], added: lines.map((l) => `${l}\r`) });
    expect(parityOf("rvt", out).canWrite).toBe(true);
  });

  it("removes an added gauge and station again byte for byte, and sets a setting in place", () => {
    const text = read(`${IRON}.rvt`);
    const g = addGauge(text);
    expect(removeGauge(g, 1)).toBe(text);
    const s = addStation(text);
    expect(removeStation(s, 1)).toBe(text);
    expect(changed(text, setGaugeSetting(text, 0, "Elevation", "180"))).toEqual([["  :Elevation 172\r", "  :Elevation 180\r"]]);
  });

  it("reads the forcing fragment's rows with their dates, appends a row counted into the header and removes it again", () => {
    const text = read("Irondequoit/IrondequoitGauge.rvt");
    const s = readRvtView(text).series!;
    expect(s.rows.length).toBe(4749);
    expect(seriesColumns(s)).toEqual({ precip: 0, tempMax: 2, tempMin: 1 });
    expect(rowStamp(s, 366)).toEqual({ date: "2001-01-01", time: "00:00:00" });
    const out = addDataRow(text);
    const lines = text.split("\n");
    const outLines = out.split("\n");
    expect(outLines.length).toBe(lines.length + 1);
    expect(outLines[1]).toBe("2000-01-01 00:00:00 1.0 4750 \r");
    const last = s.rows[s.rows.length - 1]!.line;
    expect(outLines[last + 1]).toBe("\t0,0,0,0,\r");
    expect(outLines.filter((l, i) => i !== 1 && i !== last + 1)).toEqual(lines.filter((_, i) => i !== 1));
    expect(removeDataRow(out, 4749)).toBe(text);
  });

  it("replaces the forcing fragment's rows with a CSV's as whole lines in its own shape, and keeps every other byte", () => {
    const text = read("Irondequoit/IrondequoitGauge.rvt");
    const s = readRvtView(text).series!;
    const out = replaceDataRows(text, parseCsvRows("Date,Precip,Tmax,Tmin\n2010-05-01,1.5,7,-2\n2010-05-02,0,8.25,-1\n"));
    const lines = text.split("\n");
    const first = s.rows[0]!.line;
    const last = s.rows[s.rows.length - 1]!.line;
    expect(out.split("\n")).toEqual([
      ...lines.slice(0, 1),
      "2010-05-01 00:00:00 1.0 2 \r",
      ...lines.slice(2, first),
      "\t1.5,-2,7,0,\r",
      "\t0,-1,8.25,0,\r",
      ...lines.slice(last + 1),
    ]);
    expect(readRvtView(out).series!.rows.length).toBe(2);
    expect(replaceDataRows(read(`${IRON}.rvt`), parseCsvRows("2010-05-01,1,2,3"))).toBe(read(`${IRON}.rvt`));
  });

  it("points the first gauge at an attached forcing file, keeps an applied request, and adds an observation redirect", () => {
    const text = read(`${SALMON}.rvt`);
    const view = readRvtView(text);
    expect(attachApplied(view, { role: "forcing", filename: "Salmon-River-Near-Prince-George_meteo_daily.rvt" })).toBe(true);
    expect(applyAttach(text, { role: "forcing", filename: "data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt" })).toBe(text);
    expect(changed(text, applyAttach(text, { role: "forcing", filename: "climate.rvt" }))).toEqual([
      ["  :RedirectToFile data_obs/Salmon-River-Near-Prince-George_meteo_daily.rvt\r", "  :RedirectToFile climate.rvt\r"],
    ]);
    expect(changed(text, applyAttach(text, { role: "observation", filename: "flow.rvt" }))).toEqual([
      [":RedirectToFile data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt\r", ":RedirectToFile flow.rvt\r"],
    ]);
  });

  it("keeps observation fragments and blank files read-only and a gauge with inline rows inline", () => {
    expect(parityOf("rvt", read("Irondequoit/IrondequoitObserved.rvt")).canWrite).toBe(false);
    expect(parityOf("rvt", "").canWrite).toBe(false);
    expect(parityOf("rvt", read("Irondequoit/IrondequoitGauge.rvt")).canWrite).toBe(true);
    const inline = ":Gauge G\n  :MultiData\n    2000-01-01 00:00:00 1.0 1\n    :Parameters PRECIP TEMP_MAX TEMP_MIN\n    1 2 3\n  :EndMultiData\n:EndGauge\n";
    const out = applyAttach(inline, { role: "forcing", filename: "f.rvt" });
    expect(out.startsWith(inline)).toBe(true);
    expect(readRvtView(out).gauges.map((g) => g.redirect?.value ?? null)).toEqual([null, "f.rvt"]);
  });
});

describe("form edits on the starter files", () => {
  const rvp = starterContentFor("model.rvp", "2026-01-01");
  it.each([
    [
      "a soil class gets its parameter row too, right-aligned under the row before",
      (t: string) => addClass(t, "soil"),
      ["  SOIL_3,", "  SOIL_3,             0.0,        0.0,             0.0,      0.0,       0.0,             0.0,         0.0"],
    ],
    ["a land-use class beside a lone [DEFAULT] row gets none", (t: string) => addClass(t, "landuse"), ["  LANDUSE_4,           0,        0"]],
  ])("%s", (_what, edit, added) => {
    const out = edit(rvp);
    const before = rvp.split("\n");
    expect(out.split("\n").filter((l) => !before.includes(l))).toEqual(added);
    expect(out.split("\n").length).toBe(before.length + added.length);
  });

  it("fills a preset into the class's own row, '-' cells included, and leaves the other columns", () => {
    const dashed = rvp.replace("0.10,      0.0,       0.0,            0.02", "0.10,      -,         -,              0.02");
    expect(dashed).not.toBe(rvp);
    expect(changed(dashed, applySoilPreset(dashed, 1, "CLAY"))).toEqual([
      [
        "  SUBSOIL,           0.40,       0.30,            0.10,      -,         -,              0.02,        0.05",
        "  SUBSOIL,           0.47,       0.36,            0.2,      3.5,         2.0,              0.02,        0.03",
      ],
    ]);
  });

  it("appends a data row to the starter's inline series and counts it", () => {
    const rvt = starterContentFor("model.rvt", "2026-01-01");
    const out = addDataRow(rvt);
    const lines = rvt.split("\n");
    const last = lines.indexOf("    3.0 7.0 0.0");
    expect(out.split("\n")).toEqual([...lines.slice(0, last + 1), "    0 0 0", ...lines.slice(last + 1)].map((l) => l.replace("1.0 10", "1.0 11")));
    expect(removeDataRow(out, 10)).toBe(rvt);
  });
});
