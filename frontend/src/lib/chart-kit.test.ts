import { describe, expect, it } from "vitest";
import { kitLabel, kitSeriesColours, kitValue, labelPositions, lineSegments, niceTicks } from "./chart-kit";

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

describe("texts", () => {
  it.each([
    [12345, "12,345"],
    [1234.56, "1,235"],
    [12.345, "12.3"],
    [1.2345, "1.23"],
    [0, "0"],
    [0.012345, "0.012"],
    [NaN, "—"],
  ])("value %s reads %s", (v, expected) => expect(kitValue(v)).toBe(expected));

  it.each([
    ["2001-01-05T00:00:00Z", "2001-01-05"],
    ["2001-01-05 00:00", "2001-01-05"],
    ["2001-01-05 06:00", "2001-01-05 06:00"],
    ["a very long category name", "a very long cat…"],
  ])("label %s reads %s", (l, expected) => expect(kitLabel(l)).toBe(expected));

  it("labels every k-th position and always the last, dropping a crowded neighbour", () => {
    expect(labelPositions(10, 10_000, 4)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    const few = labelPositions(100, 200, 10);
    expect(few[0]).toBe(0);
    expect(few[few.length - 1]).toBe(99);
    expect(few.length).toBeLessThanOrEqual(3);
  });
});

describe("series", () => {
  it("a gap splits a line into two segments", () => {
    expect(lineSegments([1, 2, NaN, 4, 5])).toEqual([[[0, 1], [1, 2]], [[3, 4], [4, 5]]]);
  });

  it("observed by role or by name takes the observed colour; an own colour uses up a palette place", () => {
    const colours = kitSeriesColours(
      [{ name: "Observed flow" }, { name: "Run A", color: "#000" }, { name: "Run B" }, { name: "x", role: "observed" }],
      ["p1", "p2", "p3"],
      "ink",
    );
    expect(colours).toEqual(["ink", "#000", "p2", "ink"]);
  });
});
