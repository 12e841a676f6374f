// The readers of loose answers in the API layer: what they keep and what they leave out.
import { describe, expect, it } from "vitest";
import { parameterGroups, readDataCatalog, readOutputOptions, type ParameterGroup } from "./index";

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

describe("parameterGroups", () => {
  const group = (name: string, current_value: number | null): ParameterGroup => ({
    name,
    table: "GlobalParameter",
    current_value,
    suggested_min: null,
    suggested_max: null,
    source: "model.rvp",
    group_mode: null,
    classes: [],
  });
  it("keeps one group per name, the later in the earlier's place, sorted", () => {
    expect(parameterGroups([group("b", 1), group("a", null), group("b", 2)]).map((g) => [g.name, g.current_value])).toEqual([
      ["a", null],
      ["b", 2],
    ]);
    expect(parameterGroups([])).toEqual([]);
  });
});
