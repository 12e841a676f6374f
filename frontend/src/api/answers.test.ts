// The readers of loose answers in the API layer: what they keep and what they leave out.
import { describe, expect, it } from "vitest";
import { analysisCatalog, calibrationEntries, readDataCatalog, readEvaluationPeriods, readOutputOptions } from "./index";

describe("analysisCatalog", () => {
  it.each([
    ["no answer", undefined, { pairs: [], series: [] }],
    ["a list instead of an object", [{ id: "a" }], { pairs: [], series: [] }],
    ["members that are no lists", { pairs: { id: "p" }, series: "s" }, { pairs: [], series: [] }],
    [
      "entries without a text id left out",
      { pairs: [{ id: "p1", label: "Gauge 1" }, { id: 7 }, null, "p2"], series: [{ label: "no id" }, { id: "s1" }] },
      { pairs: [{ id: "p1", label: "Gauge 1" }], series: [{ id: "s1" }] },
    ],
  ] as const)("%s", (_, answer, expected) => {
    expect(analysisCatalog(answer)).toEqual(expected);
  });
});

describe("calibrationEntries", () => {
  it.each([
    ["no list", { sessions: [] }, []],
    ["undefined", undefined, []],
    [
      "sessions without a text id left out",
      [{ calibration_id: "c1", algorithm: "DDS" }, { calibration_id: 3 }, { id: "c2" }, null],
      [{ calibration_id: "c1", algorithm: "DDS" }],
    ],
  ] as const)("%s", (_, list, expected) => {
    expect(calibrationEntries(list)).toEqual(expected);
  });
});

describe("readOutputOptions", () => {
  const empty = { rvi_filename: undefined, options: [], groups: {}, presets: [], coverage: {}, enabled_option_ids: undefined };
  it.each([
    ["no answer", undefined, empty],
    ["a list instead of an object", [{ id: "x" }], empty],
    ["members of the wrong kind", { options: { id: "x" }, groups: ["flags"], presets: "full", coverage: ["ready"] }, empty],
    [
      "entries that are no objects left out, maps and ids kept",
      {
        rvi_filename: "model.rvi",
        options: [{ id: "a", kind: "flags" }, "b", null],
        groups: { flags: ["a"] },
        presets: [7, { id: "full" }],
        coverage: { hydrograph: "ready" },
        enabled_option_ids: ["a"],
      },
      {
        rvi_filename: "model.rvi",
        options: [{ id: "a", kind: "flags" }],
        groups: { flags: ["a"] },
        presets: [{ id: "full" }],
        coverage: { hydrograph: "ready" },
        enabled_option_ids: ["a"],
      },
    ],
  ] as const)("%s", (_, answer, expected) => {
    expect(readOutputOptions(answer)).toEqual(expected);
  });
});

describe("readDataCatalog", () => {
  it.each([
    ["no answer", undefined, []],
    ["files that are no list", { files: { name: "obs.csv" } }, []],
    ["entries that are no objects left out", { files: [{ name: "obs.csv", location: "data" }, "flow.csv", null, [1]] }, [{ name: "obs.csv", location: "data" }]],
  ] as const)("%s", (_, answer, expected) => {
    expect(readDataCatalog(answer)).toEqual(expected);
  });
});

describe("readEvaluationPeriods", () => {
  it.each([
    ["no answer", undefined, []],
    ["periods that are no list", { periods: { name: "CALIBRATION" } }, []],
    [
      "entries without a text name left out; start and end as text, empty when missing",
      { periods: [{ name: "CALIBRATION", start: "2000-01-01", end: "2004-12-31", weight: 1 }, { name: 3 }, "VALIDATION", { name: "", start: null }, { name: "V", start: 2005 }] },
      [
        { name: "CALIBRATION", start: "2000-01-01", end: "2004-12-31", weight: 1 },
        { name: "", start: "", end: "" },
        { name: "V", start: "2005", end: "" },
      ],
    ],
  ] as const)("%s", (_, answer, expected) => {
    expect(readEvaluationPeriods(answer)).toEqual(expected);
  });
});
