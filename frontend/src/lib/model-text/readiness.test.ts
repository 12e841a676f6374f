import { describe, expect, it } from "vitest";
import { assessForcingReadiness, validateModelFiles } from "./readiness";

const f = (filename: string, content = "", size = content.length) => ({ filename, content, size });
const RVI =
  ":StartDate 2000-01-01\n:Duration 10\n:TimeStep 1.0\n:EvaluationMetrics NASH_SUTCLIFFE\n:HydrologicProcesses\n:UniformInitialConditions SOIL[0] 1\n";
const complete = [
  f("model.rvi", RVI),
  f("model.rvp", ":SoilClasses\n:LandUseClasses\n"),
  f("model.rvh", ":SubBasins\n:HRUs\n"),
  f("model.rvt", ":Gauge g\n:EndGauge\n"),
];

describe("model readiness", () => {
  it("an empty folder needs four files but has no errors", () => {
    const v = validateModelFiles([]);
    expect(v.errors).toEqual([]);
    expect(v.warnings.map((w) => w.message)).toEqual([
      "Main configuration file (.rvi) needs to be created",
      "Parameters file (.rvp) needs to be created",
      "Watershed structure file (.rvh) needs to be created",
      "Time series data file (.rvt) needs to be created",
    ]);
    expect([v.completedFiles, v.canRun]).toEqual([0, false]);
  });

  it("a complete model can run", () => {
    expect(validateModelFiles(complete)).toMatchObject({ isValid: true, canRun: true, completedFiles: 4, errors: [], warnings: [] });
  });

  it("an empty .rvc is said to be empty, not missing", () => {
    const noDirective = complete.map((x) => (x.filename === "model.rvi" ? f("model.rvi", RVI.replace(":UniformInitialConditions SOIL[0] 1\n", "")) : x));
    expect(validateModelFiles([...noDirective, f("model.rvc", "")]).warnings.map((w) => w.message)).toEqual([
      "model.rvc is empty: Raven starts every state from its default value",
    ]);
    expect(validateModelFiles(noDirective).warnings.map((w) => w.message)).toEqual([
      "No model.rvc found and no explicit initial-condition directive detected in RVI",
    ]);
  });

  it.each([
    ["model.rvi", RVI.replace(":TimeStep 1.0", ":TimeStep 00:00:00"), ["TimeStep must be greater than zero"]],
    ["model.rvi", RVI.replace(":TimeStep 1.0", ":TimeStep 01:00:00"), []],
    ["model.rvi", RVI.replace(":TimeStep 1.0", ":TimeStep 0.5"), []],
    // Raven 4.12 stops on these ("timesteps and time intervals must evenly divide into one day").
    [
      "model.rvi",
      RVI.replace(":TimeStep 1.0", ":TimeStep 0.3"),
      [':TimeStep 0.3 does not evenly divide into one day; Raven stops here ("timesteps and time intervals must evenly divide into one day")'],
    ],
    [
      "model.rvi",
      RVI.replace(":TimeStep 1.0", ":TimeStep 2.0"),
      [':TimeStep 2.0 does not evenly divide into one day; Raven stops here ("timesteps and time intervals must evenly divide into one day")'],
    ],
    ["model.rvh", ":SubBasins\n", ["At least one HRU must be defined"]],
    ["model.rvp", "", ["Parameters file is empty"]],
  ])("%s %j gives the errors %j", (name, text, messages) => {
    const files = complete.map((x) => (x.filename === name ? f(name, text) : x));
    expect(validateModelFiles(files).errors.map((e) => e.message)).toEqual(messages);
  });

  // Raven 4.12 runs these with 1/n of a day: its hydrograph rows on Salmon are 00:06:59.42, 08:00:00.00 and 00:24:49.66 apart.
  it.each([
    ["0:07:00", ["rounds it to 1/206 of a day (00:06:59.42)"]],
    ["0.35", ["rounds it to 1/3 of a day (08:00:00.00)"]],
    ["0:25:00", ["rounds it to 1/58 of a day (00:24:49.66)"]],
    ["0:30:00", []],
    ["0.0416667", []],
  ])(":TimeStep %s runs, and the warnings say %j", (step, parts) => {
    const files = complete.map((x) => (x.filename === "model.rvi" ? f("model.rvi", RVI.replace(":TimeStep 1.0", `:TimeStep ${step}`)) : x));
    const v = validateModelFiles(files);
    expect(v.errors).toEqual([]);
    const said = v.warnings.filter((w) => w.field === "TimeStep").map((w) => w.message);
    expect(said).toHaveLength(parts.length);
    parts.forEach((p, i) => expect(said[i]).toContain(p));
  });

  it("a forcing fragment alone is no main .rvt; a bare redirect is reported missing", () => {
    const onlyFragment = complete.map((x) => (x.filename === "model.rvt" ? f("met.rvt", ":MultiData\n:EndMultiData\n") : x));
    expect(validateModelFiles(onlyFragment).errors.map((e) => e.message)).toEqual(["Time series data file (.rvt) is required but missing"]);
    const redirect = complete.map((x) => (x.filename === "model.rvt" ? f("model.rvt", ":RedirectToFile forcing.rvt\n:RedirectToFile data/x.rvt\n") : x));
    expect(validateModelFiles(redirect).warnings.map((w) => w.message)).toContain('Referenced data file "forcing.rvt" is missing from the model input folder');
    expect(assessForcingReadiness(":RedirectToFile forcing.rvt\n", redirect).reasons).toEqual([
      'Referenced forcing file "forcing.rvt" is missing from the model input folder.',
    ]);
  });

  it.each([
    ["", false, "Primary .rvt manifest is missing or empty."],
    [
      ":RedirectToFile obs.rvt\n",
      false,
      "No gauge forcing sources found in the primary .rvt file. Add :Gauge blocks, inline :MultiData, or :RedirectToFile links to forcing time-series .rvt files.",
    ],
    [":RedirectToFile met.rvt\n", true, undefined],
  ])("forcing of %j: ready %s", (text, ready, reason) => {
    const files = [f("obs.rvt", ":ObservationData HYDROGRAPH 1 m3/s\n"), f("met.rvt", ":MultiData\n")];
    const r = assessForcingReadiness(text, files);
    expect(r.ready).toBe(ready);
    expect(r.reasons[0]).toBe(reason);
  });
});
