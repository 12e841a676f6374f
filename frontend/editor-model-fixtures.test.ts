// The editor's readers and writers on the small real-shaped model of
// tests/data/models/hbv-crlf: CRLF files without a final newline, an HBV
// parameter file with a blank :Attributes, basin-wide start values and
// observations and a reservoir in sub-folders.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keepLineEnds, lfText } from "./src/features/editor/line-edits";
import { readRviProcesses } from "./src/lib/model-text";
import { filterEntries, wikiCatalogue } from "./src/features/reference/raven-reference";
import { readRvpTables } from "./src/features/editor/rvp-edits";
import { observationStamp, readObservationValues, readRvtForm as readRvtView } from "./src/features/editor/rvt-edits";
import { formChangeAllowed, parityOf, readRvc, readRvpExtras, unevenTable, writeSlots } from "./src/features/editor/visual-forms";

const model = (name: string) => readFileSync(new URL(`../tests/data/models/hbv-crlf/${name}`, import.meta.url), "utf8");
const RVI = model("model.rvi");

describe("source edits keep the file's line ends", () => {
  it("a one-token edit of a CRLF .rvi with no final newline changes only that token", () => {
    const edited = lfText(RVI).replace("ROUTE_RANDOM_WALK", "ROUTE_DIFFUSIVE_WAVE");
    const out = keepLineEnds(RVI, edited);
    expect(out).toBe(RVI.replace("ROUTE_RANDOM_WALK", "ROUTE_DIFFUSIVE_WAVE"));
    expect(out.endsWith("RMSE")).toBe(true);
  });

  it.each([
    ["added line takes the usual ending", "a\r\nb\r\nc", "a\nb\nx\nc", "a\r\nb\r\nx\r\nc"],
    ["mixed ends stay where untouched", "a\nb\r\nc\r\n", "a\nB\nc\n", "a\nB\r\nc\r\n"],
    ["lone CR kept", "a\rb\r\n", "a\nb2\n", "a\rb2\r\n"],
    ["LF file unchanged", "a\nb\n", "a\nc\n", "a\nc\n"],
    ["line removed", "a\r\nb\r\nc\r\n", "a\nc\n", "a\r\nc\r\n"],
  ])("%s", (_what, before, edited, after) => {
    expect(keepLineEnds(before, edited)).toBe(after);
  });
});

describe("initial conditions the form does not show", () => {
  it("open the .rvc with basin-wide and per-layer start values read-only, naming them", () => {
    const rvc = model("model.rvc");
    expect(readRvc(rvc).uniform).toEqual([]);
    expect(parityOf("rvc", rvc)).toMatchObject({ canWrite: false, label: "Start values the form does not show" });
    expect(parityOf("rvc", rvc).detail).toBe("This file also sets :BasinInitialConditions, :InitialConditions SOIL[2]; edit it in Source mode.");
    // A file of uniform values and a per-HRU table alone stays editable, as does an empty one.
    expect(
      parityOf(
        "rvc",
        ":UniformInitialConditions SOIL[0] 50\r\n:HRUStateVariableTable\r\n :Attributes, SOIL[0]\r\n :Units, mm\r\n 1, 20\r\n:EndHRUStateVariableTable\r\n",
      ).canWrite,
    ).toBe(true);
    expect(parityOf("rvc", "").canWrite).toBe(true);
  });
});

describe("an HBV parameter file", () => {
  it("keeps the form writable when one class table has a blank :Attributes; only that block is uneven", () => {
    const rvp = model("model.rvp");
    expect(parityOf("rvp", rvp)).toMatchObject({ canWrite: true, label: "Visual edits safe" });
    const tables = readRvpTables(rvp);
    expect([tables.classes.soil, tables.classes.vegetation, tables.classes.landuse].map((t) => t && unevenTable(t))).toEqual([true, false, false]);
    // A parameter table cell of that file still edits in place, bytes around it kept.
    const melt = tables.parameters.landuse!.rows[0]!.cells[0]!;
    expect(melt.value).toBe("1.716506E+01");
    const out = writeSlots(rvp, [{ slot: melt, value: "1.716507E+01" }]);
    expect(formChangeAllowed("rvp", rvp, out)).toBe(true);
    expect(out).toBe(rvp.replace("1.716506E+01", "1.716507E+01"));
  });
});

describe("observations in sub-folders", () => {
  it("reads an observation block reached by a redirect, with its dates", () => {
    const manifest = readRvtView(model("model.rvt"));
    expect(manifest.stations.map((s) => s.file?.value)).toEqual(["data_obs/flow_2.rvt", "data_obs/flow_1.rvt"]);
    const text = model("data_obs/flow_1.rvt");
    const obs = readObservationValues(text, readRvtView(text).stations[0]!)!;
    expect(obs).toMatchObject({ type: "HYDROGRAPH", station: "1", units: "m3/s", intervalDays: 1, count: 3 });
    expect(obs.values.map((v) => v.value)).toEqual(["1.2", "1.4", "-1.2345"]);
    // 2000-01-01 plus two days; a quarter-day interval steps six hours.
    expect(observationStamp(obs, 2)).toBe("2000-01-03 00:00:00");
    expect(observationStamp({ ...obs, intervalDays: 0.25 }, 5)).toBe("2000-01-02 06:00:00");
  });
});

describe("the process diagram's reading of an HBV process list", () => {
  it("reads :-->Overflow as a process of its own and a condition as a condition", () => {
    const { processes } = readRviProcesses(model("model.rvi"));
    expect(processes.map((p) => `${p.type} ${p.from}>${p.to}`)).toEqual([
      "SnowRefreeze SNOW_LIQ>SNOW",
      "Precipitation ATMOS_PRECIP>MULTIPLE",
      "CanopyEvaporation CANOPY>ATMOSPHERE",
      "CanopySnowEvap CANOPY_SNOW>ATMOSPHERE",
      "SnowBalance SNOW>SNOW_LIQ",
      "Overflow SNOW_LIQ>PONDED_WATER",
      "Flush PONDED_WATER>GLACIER",
      "GlacierMelt GLACIER_ICE>GLACIER",
      "Infiltration PONDED_WATER>MULTIPLE",
      "Flush SURFACE_WATER>SOIL[1]",
      "SoilEvaporation SOIL[0]>ATMOSPHERE",
      "CapillaryRise SOIL[1]>SOIL[0]",
      "LakeEvaporation SLOW_RESERVOIR>ATMOSPHERE",
      "Percolation FAST_RESERVOIR>SLOW_RESERVOIR",
      "Baseflow FAST_RESERVOIR>SURFACE_WATER",
      "Baseflow SLOW_RESERVOIR>SURFACE_WATER",
    ]);
    expect(processes[6]!.conditions).toEqual(["Conditional HRU_TYPE IS GLACIER"]);
    const redirected = readRviProcesses(
      ":HydrologicProcesses\n :Infiltration INF_HBV PONDED_WATER MULTIPLE\n :-->RedirectFlow SURFACE_WATER DEPRESSION\n :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n :-->RedirectFlow SURFACE_WATER LAKE\n:EndHydrologicProcesses\n",
    ).processes;
    expect(redirected.map((p) => `${p.type} ${p.from}>${p.to}`)).toEqual([
      "Infiltration PONDED_WATER>MULTIPLE",
      "RedirectFlow PONDED_WATER>DEPRESSION",
      "Baseflow SOIL[1]>LAKE",
    ]);
  });
});

describe("the Raven reference on a real-shaped .rvi", () => {
  const bare = (name: string) => name.replace(/^:/, "").replace(/\s+/g, "").toLowerCase();
  const found = (command: string) => filterEntries(wikiCatalogue(), command.replace(/^:/, ""), "all").some((e) => bare(e.title) === bare(command));

  it("has an entry for every command of the file, process lines and attached forms included", () => {
    const commands = [
      ...new Set(
        lfText(RVI)
          .split("\n")
          .map((l) => l.replace(/#.*/, "").trim())
          .filter((l) => l.startsWith(":"))
          .map((l) => l.split(/[\s,]+/)[0]!),
      ),
    ];
    expect(commands.length).toBeGreaterThan(40);
    expect(commands.filter((c) => !found(c))).toEqual([]);
  });

  it.each([
    ":CustomOutput",
    ":OW_Evaporation",
    ":InterpolationMethod",
    ":MonthlyInterpolationMethod",
    ":SWCanopyCorrect",
    ":PrecipIceptFract",
    ":WriteMassBalanceFile",
    ":LateralEquilibrate",
    "Abstraction",
    "CapillaryRise",
    "LakeEvaporation",
    ":WriteSubBasinAutoRVH",
    ":Drain",
  ])("finds %s", (c) => expect(found(c)).toBe(true));

  it("adds an entry only for a command no described entry has", () => {
    const all = wikiCatalogue();
    const added = all.filter((e) => e.id.startsWith("command-"));
    const described = new Set(all.filter((e) => !e.id.startsWith("command-")).map((e) => bare(e.title)));
    expect(added.length).toBeGreaterThan(150);
    expect(added.filter((e) => described.has(bare(e.title)))).toEqual([]);
    expect(new Set(added.map((e) => bare(e.title))).size).toBe(added.length);
  });
});

describe("the rest of an HBV parameter file in the form", () => {
  it("reads its top-level parameters, snow parameters, seasonal LAI and channel profiles", () => {
    const rvp = model("model.rvp");
    const x = readRvpExtras(rvp);
    expect(x.commands.map((c) => [c.command, c.values.map((v) => v.value)])).toEqual([
      [":RainSnowTransition", ["0", "1.0"]],
      [":AdiabaticLapseRate", ["0.0065"]],
      [":IrreducibleSnowSaturation", ["0.04"]],
      [":AvgAnnualSnow", ["1500"]],
      [":AvgAnnualRunoff", ["1400"]],
    ]);
    expect(x.others.map((t) => [t.block, t.parameters, t.rows.map((r) => r.cells.map((c) => c.value))])).toEqual([
      [":SnowParameterList", ["SNOW_PATCH_LIMIT"], [["0.0"]]],
    ]);
    expect(x.seasonal[0]).toMatchObject({ block: ":SeasonalCanopyLAI" });
    expect(x.seasonal[0]!.rows[0]!.cells).toHaveLength(12);
    expect(unevenTable(x.seasonal[0]!)).toBe(false);
    // A value edits in place, CRLF kept.
    const lapse = x.commands[1]!.values[0]!;
    expect(writeSlots(rvp, [{ slot: lapse, value: "0.006" }])).toBe(rvp.replace(":AdiabaticLapseRate   0.0065", ":AdiabaticLapseRate   0.006"));
    const ch = readRvpExtras(
      ":ChannelProfile CHANNEL_1\n  :Bedslope 0.001\n  :SurveyPoints\n    0 10\n  :EndSurveyPoints\n:EndChannelProfile\n:AdiabaticLapseRate 0.0065\n",
    );
    expect(
      ch.channels.map((c) => [c.name, c.line, c.endLine, c.bedslope?.value, c.survey.map((p) => [p.x.value, p.elevation.value]), c.roughness, c.problem]),
    ).toEqual([["CHANNEL_1", 0, 5, "0.001", [["0", "10"]], [], null]]);
    expect(ch.commands.map((c) => c.command)).toEqual([":AdiabaticLapseRate"]);
  });
});

describe("the forms of the model", () => {
  it.each([
    ["model.rvi", "rvi", true],
    ["model.rvp", "rvp", true],
    ["model.rvh", "rvh", true],
    ["model.rvt", "rvt", true],
    ["model.rvc", "rvc", false],
    ["data_obs/flow_1.rvt", "rvt", false],
  ] as const)("%s opens writable: %s", (name, kind, canWrite) => expect(parityOf(kind, model(name)).canWrite).toBe(canWrite));
});
