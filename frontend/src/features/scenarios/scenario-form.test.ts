import { describe, expect, it } from "vitest";
import {
  buildScenarioParameters,
  checkScenarioForm,
  defaultLandUseTargets,
  fileSizeText,
  formFromScenario,
  gridLine,
  gridSummary,
  landUseClasses,
  newFlowRow,
  newScenarioForm,
  readMembers,
  resetAfterCreate,
  sessionLabel,
  suggestedRanges,
  type ScenarioForm,
} from "./scenario-form";

const form = (patch: Partial<ScenarioForm>): ScenarioForm => ({ ...newScenarioForm(), name: "S", ...patch });
const flow = (subbasin: string, value = 1) => ({ ...newFlowRow(subbasin), value });

describe("parameters sent", () => {
  it("a new dialog with only a name sends the yearly climate body", () => {
    expect(buildScenarioParameters(form({}))).toEqual({ temperature_delta: 0, precipitation_factor: 1, pet_factor: 1, start_year: 2030, end_year: 2050 });
    expect(Object.keys(buildScenarioParameters(form({ shiftNormals: false })))).toEqual([
      "temperature_delta",
      "precipitation_factor",
      "pet_factor",
      "shift_temperature_normals",
      "start_year",
      "end_year",
    ]);
  });

  it("by month sends the rounded means first", () => {
    const p = buildScenarioParameters(form({ climateMode: "monthly", monthlyTemperature: [2, ...Array(11).fill(0)] }));
    expect(p.temperature_delta).toBe(0.167);
    expect(p.precipitation_factor).toBe(1);
    expect(Object.keys(p).slice(0, 4)).toEqual(["temperature_delta", "precipitation_factor", "monthly_temperature_delta", "monthly_precipitation_factor"]);
  });

  it("the grid sends the parsed lists", () => {
    const p = buildScenarioParameters(form({ climateMode: "grid", gridTemperatures: "4, 0;2 2", gridPrecipitation: "1,1.2,0.8" }));
    expect(p.stress_grid).toEqual({ temperature_deltas: [0, 2, 4], precipitation_factors: [0.8, 1, 1.2] });
    expect(gridLine(gridSummary("4, 0;2 2", "1,1.2,0.8"))).toBe(
      "3 × 3 grid: 8 runs (the no-change cell is the project’s own latest run). Each run changes every day by the same amount.",
    );
    expect(gridLine(gridSummary("1", "1.1"))).toBe("1 × 1 grid: 1 run. Each run changes every day by the same amount.");
    expect(gridLine(gridSummary("x", "1"))).toBe("Enter both lists to see the grid.");
  });

  it("parameters split multipliers and set values over the calibrated set", () => {
    const p = buildScenarioParameters(
      form({
        kind: "parameters",
        edits: { BASEFLOW_COEFF: { mode: "multiply", value: 1.2 }, MELT_FACTOR: { mode: "set", value: 3 } },
        calibrated: { label: "DDS", sessionId: "c1", values: { MELT_FACTOR: 2, K: 5 } },
      }),
    );
    expect(p).toEqual({
      parameter_changes: { BASEFLOW_COEFF: 1.2 },
      parameter_mode: "multiplier",
      parameter_values: { MELT_FACTOR: 3, K: 5 },
      calibration_label: "DDS",
      calibration_id: "c1",
    });
  });

  it("land use sends targets only for the changes that use them", () => {
    const targets = { urbanization: "URBAN", deforestation: "GRASS", agriculture: "CROP" };
    expect(buildScenarioParameters(form({ kind: "land_use", urbanization: 30, deforestation: -20, agriculture: 0, targets }))).toEqual({
      urbanization_percent: 30,
      deforestation_percent: -20,
      agriculture_change_percent: 0,
      urbanization_target: "URBAN",
    });
  });

  it("water use sends only the lists it has; by month as monthly", () => {
    const row = { ...flow("12", 2.5) };
    expect(buildScenarioParameters(form({ kind: "water_use", withdrawals: [row] }))).toEqual({ withdrawals: [{ subbasin: "12", value: 2.5 }] });
    const monthly = { ...flow("3"), byMonth: true, monthly: Array(12).fill(0.5) };
    expect(buildScenarioParameters(form({ kind: "water_use", minimumFlows: [monthly] }))).toEqual({
      minimum_flows: [{ subbasin: "3", monthly: Array(12).fill(0.5) }],
    });
  });

  it("inputs and ensembles", () => {
    expect(buildScenarioParameters(form({ kind: "inputs" }))).toEqual({});
    expect(buildScenarioParameters(form({ kind: "inputs", periodOn: true, periodStart: "2001-01-01", periodEnd: "2002-01-01" }))).toEqual({
      period_start: "2001-01-01",
      period_end: "2002-01-01",
    });
    expect(
      buildScenarioParameters(form({ kind: "parameter_sensitivity", ensembleParameters: ["B", "A"], ranges: { A: [0.8, 1.2], C: [0.5, 2] }, members: 12 })),
    ).toEqual({
      parameters: ["B", "A"],
      ranges: { A: [0.8, 1.2], C: [0.5, 2] },
      sampling_method: "latin_hypercube",
      num_samples: 12,
    });
  });
});

describe("checks", () => {
  const file = new File(["x"], "rain.rvt");
  it.each<[string, Partial<ScenarioForm>, Record<string, string>]>([
    ["a blank name", { name: "  " }, { name: "Scenario name is required" }],
    ["evaporation", { pet: 2.5 }, { evaporation: "Evaporation factor should be between 0.5 and 2.0" }],
    [
      "yearly bounds",
      { temperature: 11, precipitation: 0.4 },
      { temperature: "Temperature change should be between -10°C and +10°C", precipitation: "Precipitation factor should be between 0.5 and 2.0" },
    ],
    ["ten grid values", { climateMode: "grid", gridTemperatures: "0,1,2,3,4,5,6,7,8,9" }, { grid: "Use up to 9 values on each axis." }],
    ["a grid letter", { climateMode: "grid", gridTemperatures: "1, a" }, { grid: "Enter numbers separated by commas on both axes." }],
    ["a grid of no change", { climateMode: "grid", gridTemperatures: "0", gridPrecipitation: "1" }, { grid: "Add changes other than no change." }],
    [
      "grid temperatures",
      { climateMode: "grid", gridTemperatures: "0, 12", gridPrecipitation: "5" },
      { grid: "Temperature changes should be between -10°C and +10°C." },
    ],
    ["grid factors", { climateMode: "grid", gridPrecipitation: "0.2, 1" }, { grid: "Precipitation factors should be between 0.3 and 3." }],
    ["yearly fields left alone in grid mode", { climateMode: "grid", temperature: 50 }, {}],
    [
      "a monthly temperature",
      { climateMode: "monthly", monthlyTemperature: [11, ...Array(11).fill(0)], monthlyPrecipitation: [5, ...Array(11).fill(1)] },
      { monthly: "Each month’s temperature change should be between -10°C and +10°C." },
    ],
    [
      "a monthly factor",
      { climateMode: "monthly", monthlyPrecipitation: [Number.NaN, ...Array(11).fill(1)] },
      { monthly: "Each month’s precipitation factor should be between 0.3 and 3." },
    ],
    ["no land-use change", { kind: "land_use" }, { land_use: "Set at least one land-use change" }],
    ["no flow", { kind: "water_use" }, { water_use: "Add a withdrawal or a minimum flow." }],
    [
      "a blank subbasin before a bad value",
      { kind: "water_use", withdrawals: [flow("1", -1)], minimumFlows: [flow("")] },
      { water_use: "Flows must be numbers of 0 m³/s or more." },
    ],
    ["the first bad row decides", { kind: "water_use", withdrawals: [flow(""), flow("2", -1)] }, { water_use: "Choose a subbasin for every flow." }],
    ["two minimum flows at one subbasin", { kind: "water_use", minimumFlows: [flow("12"), flow("12")] }, { water_use: "Keep one minimum flow per subbasin." }],
    ["a withdrawal and a minimum flow at one subbasin", { kind: "water_use", withdrawals: [flow("12")], minimumFlows: [flow("12")] }, {}],
    ["nothing to change", { kind: "inputs" }, { inputs: "Change the period or add a file to replace." }],
    ["a day missing", { kind: "inputs", periodOn: true, periodStart: "2001-01-01" }, { inputs: "Give the period a first and a last day." }],
    ["backwards", { kind: "inputs", periodOn: true, periodStart: "2002-01-01", periodEnd: "2001-01-01" }, { inputs: "The period ends before it starts." }],
    [
      "a row without a file",
      {
        kind: "inputs",
        replacements: [
          { key: "a", target: "x.rvt", file, stored: null },
          { key: "b", target: "y.rvt", file: null, stored: null },
        ],
      },
      { inputs: "Choose the model file and a new file for every row, or remove the row." },
    ],
    ["no parameter edit", { kind: "parameters" }, { parameters: "Choose parameters to change, or start from a calibration." }],
    ["a zero multiplier", { kind: "parameters", edits: { K: { mode: "multiply", value: 0 } } }, { parameters: "Multipliers should be above 0." }],
    ["a zero set value", { kind: "parameters", edits: { K: { mode: "set", value: 0 } } }, {}],
    ["an empty value", { kind: "parameters", edits: { K: { mode: "multiply", value: Number.NaN } } }, { parameters: "Give every chosen parameter a number." }],
    ["no ensemble parameter", { kind: "parameter_sensitivity" }, { ensemble: "Select at least one parameter to vary" }],
  ])("%s", (_, patch, errors) => expect(checkScenarioForm(form(patch))).toEqual(errors));
});

describe("form lifecycle", () => {
  it("reads members from the leading digits", () => {
    expect([readMembers("50"), readMembers("1"), readMembers(""), readMembers("0"), readMembers("12 runs"), readMembers("x")]).toEqual([20, 2, 8, 8, 12, 8]);
  });

  it("keeps the yearly change, years, land use and ensemble after a create", () => {
    const after = resetAfterCreate(
      form({ name: "X", temperature: 2, startYear: 2040, urbanization: 10, members: 12, pet: 1.3, climateMode: "monthly", kind: "land_use" }),
    );
    expect([after.name, after.temperature, after.startYear, after.urbanization, after.members, after.pet, after.climateMode, after.kind]).toEqual([
      "",
      2,
      2040,
      10,
      12,
      1,
      "yearly",
      "climate_change",
    ]);
  });

  it("reads a stored scenario back", () => {
    const f = formFromScenario(
      {
        id: "1",
        name: "Warm",
        description: null,
        scenario_type: "water_use",
        parameters: {
          temperature_delta: "1.5",
          pet_factor: null,
          monthly_precipitation_factor: Array(12).fill(1.1),
          withdrawals: [{ subbasin: 12, value: 2 }, { subbasin: "3", monthly: Array(12).fill(4) }, "bad"],
          parameter_changes: { K: 2 },
          parameter_values: { M: "3" },
          period_start: "2001-01-01",
          period_end: "2002-01-01",
          urbanization_target: "CITY",
        },
      },
      newScenarioForm(),
    );
    expect(f.kind).toBe("water_use");
    expect(f.description).toBe("");
    expect(f.temperature).toBe(1.5);
    expect(f.pet).toBe(0);
    expect(f.climateMode).toBe("monthly");
    expect(f.monthlyTemperature).toEqual(Array(12).fill(1.5));
    expect(f.withdrawals.map((r) => [r.subbasin, r.value, r.byMonth])).toEqual([
      ["12", 2, false],
      ["3", 4, false],
    ]);
    expect(f.edits).toEqual({ K: { mode: "set", value: 2 }, M: { mode: "set", value: 3 } });
    expect([f.periodOn, f.periodStart, f.targets.urbanization]).toEqual([true, "2001-01-01", "CITY"]);
    expect(formFromScenario({ id: "2", name: "E", scenario_type: "parameter_sensitivity" }, newScenarioForm()).kind).toBe("climate_change");
  });

  it("suggests ranges from the project's bounds", () => {
    const r = suggestedRanges(
      [
        { name: "A", current_value: 2, suggested_min: 0.1, suggested_max: 20 },
        { name: "B", current_value: 0, suggested_min: 0.1, suggested_max: 1 },
        { name: "C", current_value: 1, suggested_min: 2, suggested_max: 1 },
        { name: "D", current_value: 1, suggested_min: 0.5, suggested_max: 2 },
      ],
      { D: [0.9, 1.1] },
    );
    expect(r).toEqual({ A: [0.1, 5], D: [0.9, 1.1] });
  });

  it("prefills land-use targets with the class of each kind", () => {
    const classes = landUseClasses({
      land_use_classes: ["FOREST", "Open_Grassland", { name: "TOWN_CORE", kind: "urban" }, { name: "FIELDS", kind: "agriculture" }],
    });
    expect(defaultLandUseTargets(classes)).toEqual({ urbanization: "TOWN_CORE", deforestation: "Open_Grassland", agriculture: "FIELDS" });
    expect(defaultLandUseTargets(landUseClasses({ land_use_classes: ["LU_1", "LU_2"] }))).toEqual({ urbanization: "", deforestation: "", agriculture: "" });
    expect(landUseClasses({})).toEqual([]);
  });

  it("writes file sizes", () => {
    expect([fileSizeText(1_536_000), fileSizeText(300), fileSizeText(1_048_576), fileSizeText(10_240)]).toEqual(["1.5 MB", "1 KB", "1.0 MB", "10 KB"]);
  });
});

describe("calibration session label", () => {
  it.each([
    [{}, "DDS, 03-04, NSE 0.8123"],
    [{ date_format: "DD/MM/YYYY" }, "DDS, 04/03, NSE 0.8123"],
    [{ date_format: "MM/DD/YYYY" }, "DDS, 03/04, NSE 0.8123"],
  ])("writes the day and month in the date format %j", (formats, label) =>
    expect(sessionLabel({ algorithm: "dds", created_at: "2026-03-04T12:00:00", objective_function: "NSE", best_objective: 0.812345 }, formats)).toBe(label),
  );
});
