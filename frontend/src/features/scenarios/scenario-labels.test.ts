import { describe, expect, it } from "vitest";
import {
  combineNamePrefill,
  describeScenarioChanges,
  memberName,
  parseNumberList,
  precipitationChangeLabel,
  readNumber,
  scenarioGroup,
  scenarioKind,
  temperatureChangeLabel,
  type ScenarioView,
} from "./scenario-labels";

const M = "\u2212";
const s = (parameters: Record<string, unknown>, scenario_type = "climate_change", extra: Partial<ScenarioView> = {}): ScenarioView => ({
  id: "x",
  name: "Warm",
  scenario_type,
  parameters,
  ...extra,
});

describe("change labels", () => {
  it.each([
    [0, "0 °C"],
    [1e-10, "0 °C"],
    [2.5, "+2.5 °C"],
    [-1, `${M}1 °C`],
    [1.256, "+1.26 °C"],
    [3, "+3 °C"],
  ])("temperature %s reads %s", (v, text) => expect(temperatureChangeLabel(v)).toBe(text));

  it.each([
    [1, "0%"],
    [0.8, `${M}20%`],
    [1.05, "+5%"],
    [1.125, "+12.5%"],
    [0.9, `${M}10%`],
  ])("factor %s reads %s", (v, text) => expect(precipitationChangeLabel(v)).toBe(text));
});

describe("number reading", () => {
  it.each([
    ["4, 0;2 2", [0, 2, 4]],
    ["1,1.2,0.8", [0.8, 1, 1.2]],
    [`${M}1, 0`, [-1, 0]],
    [`2, 1, 2 ${M}1`, [-1, 1, 2]],
    ["0.12345", [0.1235]],
    ["", null],
    [" ,; ", null],
    ["1, a", null],
    ["1e400", null],
    ["0x10", null],
  ])("%j parses to %j", (text, list) => expect(parseNumberList(text)).toEqual(list));

  it("reads numbers and numeric texts, the typographic minus too", () => {
    expect(readNumber(`${M}2.5`)).toBe(-2.5);
    expect(readNumber(" 3 ")).toBe(3);
    expect(readNumber("abc")).toBeNull();
    expect(readNumber(Number.NaN)).toBeNull();
    expect(readNumber(null)).toBeNull();
  });
});

describe("kind and group", () => {
  it("decides the kind in order", () => {
    expect(scenarioKind(s({ stress_group: "g" }, "parameter_sensitivity"))).toBe("stress");
    expect(scenarioKind(s({}, "parameter_sensitivity"))).toBe("ensemble");
    expect(scenarioKind(s({ combined_from: [] }, "land_use"))).toBe("combined");
    expect(scenarioKind(s({}, "custom"))).toBe("combined");
    expect(scenarioKind(s({}, "water_use"))).toBe("water_use");
    expect(scenarioKind(s({}, "something"))).toBe("climate");
  });

  it("groups stress tests by name and ensembles by the name before the dot", () => {
    expect(scenarioGroup(s({ stress_group: "g1", stress_name: "Heat" }))).toEqual({ id: "g1", kind: "stress", name: "Heat" });
    expect(scenarioGroup(s({}, "parameter_sensitivity", { name: "Dry spell · m01/08", ensemble_group: "e1" }))).toEqual({
      id: "e1",
      kind: "ensemble",
      name: "Dry spell",
    });
    expect(scenarioGroup(s({ ensemble_group: "e2" }, "climate_change"))).toBeNull();
    expect(memberName("Base · m01/08 · x")).toBe("m01/08 · x");
    expect(memberName("Plain")).toBe("Plain");
  });
});

describe("describeScenarioChanges", () => {
  it.each<[string, ScenarioView, string[]]>([
    ["a yearly change", s({ temperature_delta: 2, precipitation_factor: 0.9 }), [`Temperature +2 °C, precipitation ${M}10%`]],
    ["precipitation alone is capitalised", s({ precipitation_factor: "1.1" }), ["Precipitation +10%"]],
    [
      "monthly changes as ranges",
      s({ monthly_temperature_delta: [2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1], monthly_precipitation_factor: Array(12).fill(1), temperature_delta: 0.25 }),
      ["By month: temperature 0 °C to +2 °C"],
    ],
    [
      "period, files, evaporation and normals",
      s({
        period_start: "2000-01-01",
        period_end: "2001-12-31",
        replace_files: [{ target: "data/rain.rvt" }, {}],
        pet_factor: 1.2,
        shift_temperature_normals: false,
      }),
      ["Period 2000-01-01 to 2001-12-31", "Replaces rain.rvt, ?", "Evaporation (PET) +20%", "Monthly temperature normals left unchanged"],
    ],
    [
      "land use with the forest sign turned",
      s({ urbanization_percent: 30, deforestation_percent: 20, agriculture_change_percent: 0 }, "land_use"),
      [`Land use: urban +30%, forest ${M}20%`],
    ],
    ["land use from the object", s({ land_use_percent_changes: { agriculture: -10 } }, "land_use"), [`Land use: agriculture ${M}10%`]],
    ["class changes", s({ land_use_changes: { FOREST: "URBAN" } }, "land_use"), ["Land use: FOREST → URBAN"]],
    [
      "multipliers and set values",
      s({ parameter_changes: { BASEFLOW_COEFF: 1.2 }, parameter_mode: "multiplier", parameter_values: { MELT_FACTOR: 3.14159 } }, "parameters"),
      ["BASEFLOW_COEFF × 1.2", "MELT_FACTOR = 3.142"],
    ],
    ["absolute changes", s({ parameter_changes: { K: 2 } }, "parameters"), ["K = 2"]],
    [
      "many calibrated values",
      s({ parameter_values: Object.fromEntries("ABCDEFG".split("").map((k) => [k, 1])), calibration_label: "DDS, 3 Mar" }, "parameters"),
      ["7 parameter values set (DDS, 3 Mar)"],
    ],
    ["an ensemble template hides its changes", s({ parameter_changes: { K: [0.8, 1.2] } }, "parameter_sensitivity"), []],
    [
      "water use",
      s(
        {
          withdrawals: [
            { subbasin: 12, value: 2.5 },
            { subbasin: "3", monthly: [1, 2, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1] },
          ],
          minimum_flows: [{ subbasin: "3" }],
        },
        "water_use",
      ),
      ["Withdraw 2.5 m³/s at subbasin 12", "Withdraw 1 to 2 m³/s at subbasin 3", "Keep at least ? m³/s at subbasin 3"],
    ],
    [
      "ensemble member and combination",
      s({ member_index: 3, member_count: 8, combined_from: ["Warm", "Dry"] }, "parameter_sensitivity"),
      ["Ensemble member 3 of 8", "Combines Warm, Dry"],
    ],
    ["nothing", s({}), []],
  ])("%s", (_, scenario, lines) => expect(describeScenarioChanges(scenario)).toEqual(lines));

  it.each([
    [{ date_format: "DD/MM/YYYY" }, "Period 15/03/2000 to 31/12/2001"],
    [{ date_format: "MM/DD/YYYY" }, "Period 03/15/2000 to 12/31/2001"],
    [{ date_format: "YYYY/MM/DD" }, "Period 2000/03/15 to 2001/12/31"],
  ])("writes the period's days in the date format %j", (formats, line) =>
    expect(describeScenarioChanges(s({ period_start: "2000-03-15", period_end: "2001-12-31" }), formats)).toEqual([line]),
  );
});

describe("combine name", () => {
  it("joins the names and keeps the first 80 characters", () => {
    expect(combineNamePrefill(["Warm", "Dry"])).toBe("Combined: Warm + Dry");
    const long = combineNamePrefill(["A".repeat(40), "B".repeat(40), "C".repeat(40)]);
    expect(long).toHaveLength(80);
    expect(long.startsWith(`Combined: ${"A".repeat(40)} + `)).toBe(true);
  });
});
