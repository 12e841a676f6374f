import { describe, expect, it } from "vitest";
import { rowOffsets, visibleRange } from "./windowing";

describe("windowing", () => {
  it("adds measured heights and the estimate for rows not yet seen", () => {
    expect([...rowOffsets([10, undefined, 30], 4, 20)]).toEqual([0, 10, 30, 60, 80]);
  });

  const even = rowOffsets([], 20_000, 20);
  it.each<[number, number, number, [number, number]]>([
    [0, 100, 0, [0, 5]],
    [0, 100, 2, [0, 7]],
    [210, 100, 2, [8, 18]],
    [399_990, 100, 2, [19_997, 20_000]],
    [1e9, 100, 0, [19_999, 20_000]],
  ])("from %i over %i px with %i extra rows draws %j", (top, height, overscan, range) => {
    expect(visibleRange(even, top, height, overscan)).toEqual(range);
  });

  it("draws nothing of an empty list", () => {
    expect(visibleRange(rowOffsets([], 0, 20), 0, 100, 5)).toEqual([0, 0]);
  });
});
