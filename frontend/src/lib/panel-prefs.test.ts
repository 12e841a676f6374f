import { describe, expect, it } from "vitest";
import {
  autoFilesColumnWidth,
  filesColumnWidth,
  DEFAULT_PANEL_PREFS,
  draggedColumnWidth,
  draggedConsoleHeight,
  historyIndex,
  nextHighestIndex,
  parsePanelPrefs,
  recordLastOpened,
} from "./panel-prefs";

describe("panel preferences", () => {
  it.each([
    [null, DEFAULT_PANEL_PREFS],
    ["{bad", DEFAULT_PANEL_PREFS],
    ["[1,2]", DEFAULT_PANEL_PREFS],
    ['{"left":false}', { ...DEFAULT_PANEL_PREFS, left: false }],
    ['{"leftWidth":1000,"extra":"x"}', { ...DEFAULT_PANEL_PREFS, leftWidth: 1000, extra: "x" }],
  ])("stored %j", (raw, expected) => {
    expect(parsePanelPrefs(raw)).toEqual(expected);
  });

  it.each([
    ["left", 264, 500, 420],
    ["left", 264, -300, 208],
    ["left", 264, 10, 274],
    ["right", 264, 30, 234],
    ["right", 264, -100, 364],
    ["right", 1000, 0, 420],
  ] as const)("dragging the %s column from %i by %i gives %i", (side, start, dx, expected) => {
    expect(draggedColumnWidth(side, start, 100, 100 + dx)).toBe(expected);
  });

  it.each([
    [200, 50, 1000, 250],
    [200, -500, 1000, 100],
    [200, 500, 1000, 600],
    [200, 0, 150, 100],
  ])("console from %i moved up %i in a window %i high gives %i", (start, up, windowHeight, expected) => {
    expect(draggedConsoleHeight(start, 500, 500 - up, windowHeight)).toBe(expected);
  });
});

describe("the files column's width", () => {
  it.each([
    [1280, 264],
    [1466, 264],
    [1920, 346],
    [2560, 420],
    [0, 264],
  ])("follows a %i px window at %i px until dragged", (window, width) => {
    expect(autoFilesColumnWidth(window)).toBe(width);
    expect(filesColumnWidth(DEFAULT_PANEL_PREFS, window)).toBe(width);
  });
  it("keeps the width the user dragged it to", () => {
    expect(filesColumnWidth({ ...DEFAULT_PANEL_PREFS, leftWidth: 230, leftWidthSet: true }, 1920)).toBe(230);
    // A stored width without the mark (the former default) still follows the window.
    expect(filesColumnWidth({ ...DEFAULT_PANEL_PREFS, leftWidth: 264 }, 1920)).toBe(346);
  });
});

describe("last opened map", () => {
  const now = new Date(Date.UTC(2026, 0, 2, 3, 4, 5, 6));
  it.each([
    [null, { p: "2026-01-02T03:04:05.006Z" }],
    ["not json", { p: "2026-01-02T03:04:05.006Z" }],
    ["[1]", { p: "2026-01-02T03:04:05.006Z" }],
    ['{"q":"2020-01-01T00:00:00.000Z"}', { q: "2020-01-01T00:00:00.000Z", p: "2026-01-02T03:04:05.006Z" }],
  ])("from %j", (raw, expected) => {
    expect(JSON.parse(recordLastOpened(raw, "p", now))).toEqual(expected);
  });
});

describe("history index", () => {
  it("reads the router's index, 0 when missing", () => {
    expect(historyIndex({ idx: 3 })).toBe(3);
    expect(historyIndex(null)).toBe(0);
    expect(historyIndex({ idx: "2" })).toBe(0);
  });
  it("a push drops forward history; other moves keep the highest", () => {
    expect(nextHighestIndex(5, 2, "PUSH")).toBe(2);
    expect(nextHighestIndex(5, 2, "POP")).toBe(5);
    expect(nextHighestIndex(1, 2, "REPLACE")).toBe(2);
  });
});
