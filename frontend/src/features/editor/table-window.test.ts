import { describe, expect, it } from "vitest";
import { tableWindow } from "./table-window";

describe("table window", () => {
  // 400 rows of 33 px: 13,200 px in all. A band of 330 px at 3,300 px shows rows 100..109.
  it.each([
    ["the top", 0, 330, null, { start: 0, end: 15, before: 0, after: (400 - 15) * 33 }],
    ["the middle", 3300, 330, null, { start: 95, end: 115, before: 95 * 33, after: (400 - 115) * 33 }],
    ["the end", 13200 - 330, 330, null, { start: 385, end: 400, before: 385 * 33, after: 0 }],
    ["the middle with the focus far above", 3300, 330, 3, { start: 3, end: 115, before: 3 * 33, after: (400 - 115) * 33 }],
    ["the top with the focus far below", 0, 330, 399, { start: 0, end: 400, before: 0, after: 0 }],
    ["a band not measured yet", 0, 0, null, { start: 0, end: 6, before: 0, after: 394 * 33 }],
  ])("at %s", (_, top, height, keep, expected) => {
    const w = tableWindow(400, 33, top, height, 5, keep);
    expect(w).toEqual(expected);
    // The drawn rows and the two spacers always make up the whole table.
    expect(w.before + (w.end - w.start) * 33 + w.after).toBe(400 * 33);
  });

  it("draws nothing of an empty table", () => {
    expect(tableWindow(0, 33, 0, 300, 5)).toEqual({ start: 0, end: 0, before: 0, after: 0 });
  });
});
