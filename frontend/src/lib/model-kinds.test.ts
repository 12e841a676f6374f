import { describe, expect, it } from "vitest";
import { findModelFile, findPrimaryRvt, rvtFileRole, starterContentFor, toRavenCalendar } from "./model-kinds";

const f = (filename: string, content = "") => ({ filename, content });

describe("model file kinds", () => {
  it.each([
    ["", "unknown"],
    [":Gauge g\n:MultiData", "manifest"],
    [":MULTIDATA\n", "forcing_fragment"],
    [":ObservationData HYDROGRAPH 1", "observation_fragment"],
    [":RedirectToFile a.rvt", "manifest"],
    [":Gauges", "unknown"],
  ])("role of %j is %s", (text, role) => expect(rvtFileRole(text)).toBe(role));

  it.each([
    [[f("b.rvi"), f("Model.RVI")], ".rvi", {}, "Model.RVI"],
    [[f("b.rvi"), f("model.rvi")], "rvi", { primaryRvi: " b.rvi " }, "b.rvi"],
    [[f("salmon.rvi"), f("model.rvp"), f("salmon.rvp")], ".rvp", {}, "salmon.rvp"],
    [[f("x.rvi"), f("model.rvp")], ".RVP", { primaryRvi: "y.rvi" }, "model.rvp"],
    [[f("a.rvi")], ".rvc", {}, undefined],
    [[f("met.rvt", ":MultiData")], ".rvt", {}, undefined],
    [[f("met.rvt", ":MultiData"), f("Creek.rvt", ":RedirectToFile met.rvt")], ".rvt", { projectName: "creek" }, "Creek.rvt"],
    [[f("met.rvt", ":MultiData"), f("obs.rvt", ":ObservationData"), f("g.rvt", ":Gauge a")], ".rvt", {}, "g.rvt"],
  ])("%j %s %j stands for the kind: %s", (files, ext, opts, name) => expect(findModelFile(files, ext, opts)?.filename).toBe(name));

  it("takes the model stem for the main .rvt before content", () => {
    expect(findPrimaryRvt([f("a.rvt", ":Gauge"), f("run.rvt"), f("run.rvi")], null, null)?.filename).toBe("run.rvt");
  });

  it.each([
    [undefined, "GREGORIAN"],
    ["standard", "GREGORIAN"],
    ["NoLeap", "NO_LEAP"],
    ["365_day", "NO_LEAP"],
    ["360_day", "360_DAY"],
    ["all_leap", "ALL_LEAP"],
  ])("calendar %s is %s", (value, calendar) => expect(toRavenCalendar(value)).toBe(calendar));

  it("dates a starter, sets the .rvi calendar and falls back for unknown kinds", () => {
    const rvi = starterContentFor("model.rvi", "2026-12-16", "noleap");
    expect(rvi).toContain(":CreationDate      2026-12-16\n");
    expect(rvi).toContain("\n:Calendar          NO_LEAP\n");
    expect(rvi.endsWith(":End\n")).toBe(true);
    expect(starterContentFor("obs.TB0", "2026-12-16")).toContain(":ColumnType PRECIP TEMP_MAX TEMP_MIN");
    expect(starterContentFor("notes.txt", "2026-12-16")).toBe("# New Raven configuration file\n");
    expect(starterContentFor("model.rvt", "2026-12-16")).not.toMatch(/RedirectToFile/i);
  });
});
