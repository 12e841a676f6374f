// The readers of loose answers in the API layer: what they keep and what they leave out.
import { describe, expect, it } from "vitest";
import { parameterGroups, readDataCatalog, type ParameterGroup } from "./index";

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
