import { describe, expect, it } from "vitest";
import { stepStates } from "./step-indicator";

describe("step indicator", () => {
  const steps = [
    { id: "a", label: "A" },
    { id: "b", label: "B" },
    { id: "c", label: "C" },
  ];
  it("marks the steps before the current one completed", () => {
    expect(stepStates(steps, "b").map((s) => s.chip)).toEqual(["✓", "2", "3"]);
  });
  it("with an unknown current step only the completed set counts and none is current", () => {
    const s = stepStates(steps, "zz", ["c"]);
    expect(s.map((x) => [x.current, x.completed, x.chip])).toEqual([
      [false, false, "1"],
      [false, false, "2"],
      [false, true, "✓"],
    ]);
  });
});
