import { describe, expect, it } from "vitest";
import { kitSeriesColours, niceTicks } from "./chart-kit";

describe("niceTicks", () => {
  it.each([
    [0, 7, 5, [0, 2, 4, 6, 8]],
    [5, 5, 5, [4.5, 5, 5.5]],
    [0, 0, 5, [-1, 0, 1]],
    [0.1, 0.3, 5, [0.1, 0.15, 0.2, 0.25, 0.3]],
    [-3, 12, 5, [-5, 0, 5, 10, 15]],
    [NaN, 3, 5, [0, 1]],
    [0, 1, 6, [0, 0.5, 1]],
  ])("%s..%s in %s ticks", (lo, hi, count, expected) => expect(niceTicks(lo, hi, count)).toEqual(expected));
});

describe("series", () => {
  it("observed by role or by name takes the observed colour; an own colour uses up a palette place", () => {
    const colours = kitSeriesColours(
      [{ name: "Observed flow" }, { name: "Run A", color: "#000" }, { name: "Run B" }, { name: "x", role: "observed" }],
      ["p1", "p2", "p3"],
      "ink",
    );
    expect(colours).toEqual(["ink", "#000", "p2", "ink"]);
  });
});
