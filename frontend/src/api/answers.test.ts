// The readers in the API layer: what each view is given of an answer.
import { describe, expect, it } from "vitest";
import { parameterGroups, type ParameterGroup } from "./index";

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
