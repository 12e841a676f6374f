import { describe, expect, it } from "vitest";
import {
  DEFAULT_FIELDS,
  algorithmLabel,
  defaultPopulationSize,
  defaultSwarmSize,
  pairTarget,
  setupProblem,
  startHint,
  toCalibrationStartRequest,
  toggleParameterRow,
  type ParameterRow,
  type SetupFields,
  acceptPreviewLines,
  currentValuesByKey,
} from "./calibration-setup";

const row = (name: string, transform?: string): ParameterRow => ({ name, minValue: 0, maxValue: 1, defaultValue: 0.5, transform });
const fields = (over: Partial<SetupFields>): SetupFields => ({ ...DEFAULT_FIELDS, ...over });

it.each([
  [0, 6],
  [1, 6],
  [3, 10],
  [6, 16],
  [9, 16],
])("defaultPopulationSize(%s) = %s", (n, p) => expect(defaultPopulationSize(n)).toBe(p));

it.each([
  [1000, 20],
  [12, 4],
  [50, 10],
  [NaN, 4],
])("defaultSwarmSize(%s) = %s", (n, s) => expect(defaultSwarmSize(n)).toBe(s));

it.each([
  ["ostrich-sce", "Ostrich SCE-UA"],
  ["ga", "GA"],
  ["SOMETHING", "SOMETHING"],
  [undefined, ""],
])("algorithmLabel(%s) = %s", (name, label) => expect(algorithmLabel(name)).toBe(label));

describe("the checks, first failing rule wins", () => {
  const ITER = "Iterations must be a whole number from 2 to 2000.";
  const NO_OSTRICH = "Ostrich wasn't found. Install it and set its path in Settings → Ostrich.";
  it.each<[string, Partial<SetupFields>, ParameterRow[], boolean, string | undefined]>([
    ["defaults", {}, [row("A")], false, undefined],
    ["iterations 1", { iterations: 1 }, [], false, ITER],
    ["iterations 2001", { iterations: 2001 }, [], false, ITER],
    ["empty iterations", { iterations: NaN }, [], false, ITER],
    ["iterations before Ostrich", { iterations: 2.5, algorithm: "OSTRICH-DDS" }, [], false, ITER],
    ["Ostrich missing before transforms", { algorithm: "OSTRICH-DDS" }, [row("A", "sqrt")], false, NO_OSTRICH],
    [
      "Ostrich transforms",
      { algorithm: "OSTRICH-PSO" },
      [row("A", "sqrt"), row("B", "log"), row("C::X", "logit")],
      true,
      "Ostrich supports only the log transform. Change the transform for A, C::X.",
    ],
    ["r too small", { r: "0.001" }, [], false, "Perturbation (r) must be a number from 0.01 to 1."],
    ["r blank", { r: " " }, [], false, "Perturbation (r) must be a number from 0.01 to 1."],
    ["DDS ignores GA fields", { crossover: "7" }, [], false, undefined],
    ["SCE blank", { algorithm: "OSTRICH-SCE" }, [], true, undefined],
    [
      "SCE fraction",
      { algorithm: "OSTRICH-SCE", complexes: "2.5" },
      [],
      true,
      "Complexes must be a whole number from 1 to 20, or empty to let Ostrich choose.",
    ],
    ["PSO too small", { algorithm: "OSTRICH-PSO", swarmSize: "3" }, [], true, "Swarm size must be a whole number from 4 to 200, or empty for automatic."],
    ["GA population", { algorithm: "GA", population: "201" }, [], false, "Population must be a whole number from 4 to 200, or empty for automatic."],
    ["GA crossover", { algorithm: "GA", crossover: "1.5", mutation: "x" }, [], false, "Crossover must be a number from 0 to 1."],
    ["GA mutation", { algorithm: "GA", mutation: "" }, [], false, "Mutation must be a number from 0 to 1."],
    ["GA valid", { algorithm: "GA", population: "12" }, [], false, undefined],
  ])("%s", (_, over, rows, ostrich, message) => {
    expect(setupProblem(fields(over), rows, ostrich)).toBe(message);
  });
});

describe("the start body", () => {
  const pair = { pair_id: "pair-1", observation_type: "", observed_file: null, subbasin_id: "2", simulated_column: null, simulated_label: "Up [m3/s]" };
  it("keeps its keys in order and leaves out what is absent", () => {
    const body = toCalibrationStartRequest({
      projectId: "p",
      rows: [row("X", "log"), { name: "Y::A", minValue: NaN, maxValue: 2 }],
      objective: "multi",
      fields: DEFAULT_FIELDS,
      pair,
    });
    expect(JSON.stringify(body)).toBe(
      JSON.stringify({
        project_id: "p",
        parameters: [
          { name: "X", min_value: 0, max_value: 1, default_value: 0.5, transform: "log" },
          { name: "Y::A", min_value: null, max_value: 2 },
        ],
        objective_function: "multi",
        algorithm: "DDS",
        algorithm_settings: { r: 0.2 },
        max_iterations: 1000,
        calibration_pair_id: "pair-1",
        observed_variable: "HYDROGRAPH",
        subbasin_id: "2",
        simulated_column: "Up [m3/s]",
      }),
    );
  });

  it.each<[Partial<SetupFields>, Record<string, number>]>([
    [{ algorithm: "GA" }, { crossover_rate: 0.8, mutation_rate: 0.1 }],
    [
      { algorithm: "GA", population: "12" },
      { population_size: 12, crossover_rate: 0.8, mutation_rate: 0.1 },
    ],
    [{ algorithm: "OSTRICH-PSO" }, {}],
    [{ algorithm: "OSTRICH-PSO", swarmSize: "8" }, { swarm_size: 8 }],
    [{ algorithm: "OSTRICH-SCE", complexes: "3" }, { complexes: 3 }],
    [{ algorithm: "OSTRICH-DDS", r: "0.5" }, { r: 0.5 }],
  ])("settings of %j", (over, settings) => {
    const body = toCalibrationStartRequest({ projectId: "p", rows: [], objective: "NSE", fields: fields(over), pair });
    expect(JSON.stringify(body.algorithm_settings)).toBe(JSON.stringify(settings));
  });
});

describe("parameter rows", () => {
  const v = { currentValue: 2, suggestedMin: 1, suggestedMax: 3 };
  it("makes a whole parameter and its classes exclude each other", () => {
    let rows = toggleParameterRow([], "HBV_BETA", v);
    rows = toggleParameterRow(rows, "HBV_BETA::FOREST", v);
    expect(rows.map((r) => r.name)).toEqual(["HBV_BETA::FOREST"]);
    rows = toggleParameterRow(toggleParameterRow(rows, "HBV_BETA::OPEN", v), "OTHER", v);
    rows = toggleParameterRow(rows, "HBV_BETA", v);
    expect(rows.map((r) => r.name)).toEqual(["OTHER", "HBV_BETA"]);
    expect(toggleParameterRow(rows, "OTHER", v).map((r) => r.name)).toEqual(["HBV_BETA"]);
  });
  it("takes the suggested bounds, else the current value", () => {
    expect(toggleParameterRow([], "A", { currentValue: 4 })).toEqual([{ name: "A", minValue: 4, maxValue: 4, defaultValue: 4 }]);
  });
});

describe("the target pair and the footer hint", () => {
  it("describes a pair other than the previewed default by its own entry", () => {
    const preview = { available: true, count: 300, simulated_label: "Outlet", calibration_pair_id: "pair-0" };
    expect(pairTarget({ pair_id: "pair-0" }, preview)).toBe(preview);
    expect(pairTarget({ pair_id: "pair-1", ready: true, observed_count: 40, simulated_label: "Up" }, preview)).toEqual({
      available: true,
      count: 40,
      simulated_label: "Up",
      calibration_pair_id: "pair-1",
    });
  });
  const base = { ready: false, problem: undefined, rows: 0, algorithm: "DDS", iterations: 1000, pairSelected: true, targetAvailable: true };
  it.each([
    [{ ready: true, rows: 1 }, `1 parameter · DDS · up to ${(1000).toLocaleString()} runs`],
    [{ ready: true, rows: 3, algorithm: "OSTRICH-SCE" }, `3 parameters · Ostrich SCE-UA · up to ${(1000).toLocaleString()} runs`],
    [{ problem: "Bad r.", rows: 2 }, "Bad r."],
    [{ problem: "Bad r.", rows: 0 }, "Pick at least one parameter to tune."],
    [{ pairSelected: false }, "Choose a calibration pair and at least one parameter to start."],
    [{ targetAvailable: false, rows: 2, problem: "Bad r." }, "Choose a calibration pair with observed data to start."],
  ])("%j", (over, hint) => {
    expect(startHint({ ...base, ...over })).toBe(hint);
  });
});

describe("accept preview", () => {
  it("shows each key's current value beside the value to write", () => {
    const current = currentValuesByKey([
      {
        name: "HBV_BETA",
        current_value: 0.5,
        classes: [
          { class_name: "FOREST", current_value: 0.5 },
          { class_name: "SAND", current_value: 1 },
        ],
      },
      { name: "RAINSNOW_TEMP", current_value: 0.15, classes: [] },
    ]);
    const fmt = (v: unknown) => (typeof v === "number" ? v.toFixed(2) : "—");
    expect(acceptPreviewLines({ "HBV_BETA::FOREST": 1, "HBV_BETA::SAND": 2, RAINSNOW_TEMP: 0.7, NEW_ONE: 3 }, current, fmt)).toEqual([
      { label: "HBV_BETA::FOREST", value: "0.50 → 1.00" },
      { label: "HBV_BETA::SAND", value: "1.00 → 2.00" },
      { label: "RAINSNOW_TEMP", value: "0.15 → 0.70" },
      { label: "NEW_ONE", value: "— → 3.00" },
    ]);
  });
});
