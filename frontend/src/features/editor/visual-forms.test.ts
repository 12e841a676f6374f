import { describe, expect, it } from "vitest";
import channelsRvp from "../../../../tests/data/models/channel-profiles/channels.rvp?raw";
import { formChangeAllowed, parityOf, readRvh, readRvi, readRvp, readRvpExtras, readRvt, readTables, rviEdit, typedValue, writeSlots } from "./visual-forms";

describe("visual parity", () => {
  it.each([
    ["rvi", ":RunName a\n:StartDate 2000-01-01 00:00:00\n:Duration 10\n", true, "Visual edits safe"],
    ["rvi", ":RunName a\n:RunName b\n", false, "Repeated setting"],
    ["rvi", ":Duration 0\n", false, "Zero duration"],
    [
      "rvi",
      ":Evaporation PET_OUDIN\n:HydrologicProcesses\n  :Evaporation OPEN_WATER_EVAP PONDED_WATER ATMOSPHERE\n:EndHydrologicProcesses\n",
      true,
      "Visual edits safe",
    ],
    ["rvp", ":SoilParameterList\n :Parameters, A, B\n S1, 1, 2\n:EndSoilParameterList\n", true, "Visual edits safe"],
    ["rvp", ":SoilParameterList\n :Parameters, A, B\n S1, 1\n:EndSoilParameterList\n", false, "Uneven table"],
    ["rvp", ":Parameters\n X 1\n:EndParameters\n", false, "Legacy parameter layout"],
    ["rvh", ":HRUs\n :Attributes AREA ELEVATION\n 1, 10.0, 200\n:EndHRUs\n", true, "Visual edits safe"],
    ["rvh", ":SubBasins\n :Attributes NAME DOWNSTREAM_ID\n 1, a\n:EndSubBasins\n", false, "Uneven table"],
    [
      "rvh",
      ":SubBasins\n :Attributes,\tID,\tNAME,\tDOWNSTREAM_ID,\tPROFILE,\tREACH_LENGTH,\tGAUGED\n 1,\tA,\t-1,\tNONE,\t_AUTO,\t1\n:EndSubBasins\n",
      true,
      "Visual edits safe",
    ],
    ["rvc", ":UniformInitialConditions SOIL[0] 50\n", true, "Visual edits safe"],
    ["rvc", ":HRUStateVariableTable\n :Attributes SOIL[0]\n 1 50\n:EndHRUStateVariableTable\n", true, "Visual edits safe"],
    ["rvc", ":HRUStateVariableTable\n :Attributes SOIL[0] SNOW\n 1 50\n:EndHRUStateVariableTable\n", false, "Uneven table"],
    ["rvc", ":HRUStateVariableTable\n :Attributes SOIL[0]\n 1 50\n", false, "Per-HRU start values"],
    ["rvt", ":Gauge g\n :Latitude 45\n :MultiData\n  2000-01-01 00:00:00 1.0 2\n :EndMultiData\n:EndGauge\n", true, "Visual edits safe"],
    ["rvt", ":MultiData\n2000-01-01 00:00:00 0.25 4\n:Parameters PRECIP\n1\n2\n3\n4\n:EndMultiData\n", false, "Sub-daily series"],
    ["rvt", ":ObservationData HYDROGRAPH 1 m3/s\n2000-01-01 00:00:00 1.0 1\n1\n:EndObservationData\n", false, "Code-only constructs detected"],
    ["rvt", "", false, "Code-only constructs detected"],
  ] as const)("%s %j", (kind, text, canWrite, label) => {
    expect(parityOf(kind, text)).toMatchObject({ canWrite, label });
  });
});

describe("visual writers", () => {
  it("find the gauge settings and the redirects of a time-series file", () => {
    const form = readRvt(":Gauge Upper\n  :Latitude 45.1\n  :Elevation 300\n  :RedirectToFile met.rvt\n:EndGauge\n:RedirectToFile obs.rvt\n");
    expect(form.gauges.map((g) => [g.name, g.settings.map((s) => `${s.command}=${s.slot.value}`)])).toEqual([["Upper", [":Latitude=45.1", ":Elevation=300"]]]);
    expect(form.redirects.map((r) => r.value)).toEqual(["met.rvt", "obs.rvt"]);
  });

  it("replace only the edited value and keep comments, blanks and CRLF line ends", () => {
    const text = "# run\r\n:RunName   old   # note\r\n:SilentMode\r\n";
    const form = readRvi(text);
    expect(writeSlots(text, [rviEdit(form.fields[":RunName"]![0]!, "new")])).toBe("# run\r\n:RunName   new   # note\r\n:SilentMode\r\n");
    const bare = readRvi(":RunName\n");
    expect(writeSlots(":RunName\n", [rviEdit(bare.fields[":RunName"]![0]!, "x")])).toBe(":RunName x\n");
  });

  it("edit one cell of a parameter table and a global parameter", () => {
    const text = ":GlobalParameter SNOW_SWI 0.05\n:LandUseParameterList\n  :Parameters, MELT_FACTOR,  DD\n  [DEFAULT],  3.0,  1\n:EndLandUseParameterList\n";
    const form = readRvp(text);
    expect(form.tables[0]!.parameters).toEqual(["MELT_FACTOR", "DD"]);
    const edits = [
      { slot: form.tables[0]!.rows[0]!.cells[0]!, value: "2.5" },
      { slot: form.globals[0]!.slot, value: "0.1" },
    ];
    expect(writeSlots(text, edits)).toBe(text.replace("3.0", "2.5").replace("0.05", "0.1"));
  });
});

describe("the .rvh tables", () => {
  it("put each value under the column Raven reads it as when the header names the id column first", () => {
    const rvh =
      ":HRUs\n  :Attributes, ID, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT\n" +
      "  1, 100.0, 800.0, 54.40, -123.30, 1, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\n:EndHRUs\n";
    const t = readRvh(rvh).tables[0]!;
    const at = (column: string) => t.rows[0]!.cells[t.parameters.indexOf(column)]!.value;
    expect([at("LATITUDE"), at("LONGITUDE"), at("ASPECT")]).toEqual(["54.40", "-123.30", "0"]);
    expect(parityOf("rvh", rvh).canWrite).toBe(true);
  });
});

describe("typed values", () => {
  it.each([
    ["", "word", null],
    ["   ", "number", null],
    ["0.35", "number", "0.35"],
    [" 1.716507E+01 ", "number", "1.716507E+01"],
    ["1.716506E+011.716507E+01", "number", null],
    ["49.72349724", "number", "49.72349724"],
    ["-.5e-3", "number", "-.5e-3"],
    ["1,5", "word", null],
    ["a b", "word", null],
    ["_DEFAULT", "word", "_DEFAULT"],
    ["_DEFAULT", "number", null],
    ["12", "integer", "12"],
    ["1.0", "integer", null],
    // Raven reads "1.5e" as 1.5 and "abc" as 0 without a word: a number cell takes neither.
    ["1.5e", "number", null],
    ["abc", "number", null],
    ["-1", "id", "-1"],
    ["1.5", "id", null],
    ["_AUTO", "parameter", "_AUTO"],
    ["AUTO", "parameter", "AUTO"],
    ["0.25", "parameter", "0.25"],
    ["abc", "parameter", null],
  ] as const)("%j as %s", (raw, kind, value) => {
    const typed = typedValue(raw, kind);
    expect("value" in typed ? typed.value : null).toBe(value);
  });

  it("never let a form change shift a table row or leave a block the form cannot write", () => {
    const rvh = ":HRUs\r\n :Attributes AREA ELEVATION\r\n 1, 10.0, 200\r\n:EndHRUs\r\n";
    const cell = readRvh(rvh).tables[0]!.rows[0]!.cells[0]!;
    // Writing an empty cell takes the token out, so 200 would slide under AREA.
    expect(formChangeAllowed("rvh", rvh, writeSlots(rvh, [{ slot: cell, value: "" }]))).toBe(false);
    expect(formChangeAllowed("rvh", rvh, writeSlots(rvh, [{ slot: cell, value: "12.5" }]))).toBe(true);
    const rvc = ":HRUStateVariableTable\n :Attributes SOIL[0] SNOW\n 1 50 0\n:EndHRUStateVariableTable\n";
    const soil = readTables(rvc, [":HRUStateVariableTable"], ":Attributes").tables[0]!.rows[0]!.cells[0]!;
    expect(formChangeAllowed("rvc", rvc, writeSlots(rvc, [{ slot: soil, value: "1 2" }]))).toBe(false);
  });
});

describe("channel profiles", () => {
  // Two profiles (CRLF, comments, one written with commas). Raven 4.12 reads the file without a warning or an
  // improper-format line when Salmon's .rvp redirects to it (run once with the real Raven).
  const text = channelsRvp;
  const [main, trib] = readRvpExtras(text).channels;

  it("read the bed slope, survey points and roughness zones of each profile", () => {
    expect(readRvpExtras(text).channels.map((c) => c.name)).toEqual(["CHN_MAIN", "CHN_TRIB"]);
    expect(main!.bedslope?.value).toBe("0.0012");
    expect(main!.survey.map((s) => [s.x.value, s.elevation.value])).toEqual([
      ["0.0", "105.2"],
      ["12.5", "101.0"],
      ["20.0", "100.4"],
      ["32.5", "104.9"],
    ]);
    expect(main!.roughness.map((z) => [z.x.value, z.n.value])).toEqual([
      ["0.0", "0.045"],
      ["12.5", "0.035"],
      ["20.0", "0.045"],
    ]);
    expect(trib!.bedslope?.value).toBe("4.5E-03");
    expect(trib!.survey.map((s) => s.elevation.value)).toEqual(["50.0", "48.5", "50.0"]);
    expect(trib!.roughness.map((z) => z.n.value)).toEqual(["0.04"]);
    expect([main!.problem, trib!.problem]).toEqual([null, null]);
    // The values inside the profiles are not taken for top-level parameter commands.
    expect(readRvpExtras(text).commands.map((c) => c.command)).toEqual([":AdiabaticLapseRate"]);
  });

  it.each([
    ["the bed slope of the first", () => main!.bedslope!, "0.0015", "  :Bedslope 0.0012   # from the survey\r\n", "  :Bedslope 0.0015   # from the survey\r\n"],
    ["a bed elevation", () => main!.survey[1]!.elevation, "100.75", "    12.5    101.0\r\n", "    12.5    100.75\r\n"],
    ["a zone's Manning's n", () => main!.roughness[1]!.n, "0.03", "    12.5    0.035\r\n", "    12.5    0.03\r\n"],
    ["a comma-separated bed slope", () => trib!.bedslope!, "5E-03", "  :Bedslope, 4.5E-03\r\n", "  :Bedslope, 5E-03\r\n"],
    ["a comma-separated survey x", () => trib!.survey[2]!.x, "11", "    10, 50.0\r\n", "    11, 50.0\r\n"],
  ])("an edit of %s rewrites only that value", (_, slot, value, before, after) => {
    const out = writeSlots(text, [{ slot: slot(), value }]);
    expect(out).toBe(text.replace(before, after));
    expect(out.split("\r\n").length).toBe(text.split("\r\n").length);
  });

  it.each([
    [
      ":ChannelProfile C\n  :Bedslope 0.001\n  :SurveyPoints\n    0 10 extra\n  :EndSurveyPoints\n:EndChannelProfile\n",
      "Line 4: a row of two values is expected.",
    ],
    [":ChannelProfile C\n  :Bedslope 0.001\n  :Slope 2\n:EndChannelProfile\n", "Line 3: :Slope is not read inside a channel profile."],
    [":ChannelProfile C\n  :Bedslope 0.001 0.002\n:EndChannelProfile\n", "Line 2: :Bedslope is not read inside a channel profile."],
  ])("a profile Raven would not read as shown is read-only with the line: %j", (profile, problem) => {
    expect(readRvpExtras(profile).channels[0]!.problem).toBe(problem);
  });
});
