import { describe, expect, it } from "vitest";
import { commandMenuShortcutLabel, isApplePlatform, isSettingsKey, isThemeCycleKey, panelToggleKey, settingsShortcutLabel } from "./keys";

describe("key tests", () => {
  it.each([
    [{ key: "b", ctrlKey: true }, "left"],
    [{ key: "B", metaKey: true }, "left"],
    [{ key: "b", ctrlKey: true, altKey: true }, "right"],
    [{ key: "b" }, null],
    [{ key: "b", ctrlKey: true, shiftKey: true }, null],
    [{ key: "n", ctrlKey: true }, null],
  ])("panelToggleKey(%j) is %s", (e, expected) => {
    expect(panelToggleKey(e)).toBe(expected);
  });

  it("recognises Ctrl+, and Ctrl+Alt+Shift+A", () => {
    expect(isSettingsKey({ key: ",", metaKey: true })).toBe(true);
    expect(isSettingsKey({ key: "," })).toBe(false);
    expect(isThemeCycleKey({ key: "A", ctrlKey: true, altKey: true, shiftKey: true })).toBe(true);
    expect(isThemeCycleKey({ key: "a", ctrlKey: true, altKey: true })).toBe(false);
  });

  it.each([
    ["MacIntel", true, "⌘K", "⌘,"],
    ["iPhone", true, "⌘K", "⌘,"],
    ["iPad", true, "⌘K", "⌘,"],
    ["Linux x86_64", false, "Ctrl K", "Ctrl+,"],
    ["Win32", false, "Ctrl K", "Ctrl+,"],
  ])("platform %s", (platform, apple, menu, settings) => {
    expect(isApplePlatform(platform)).toBe(apple);
    expect(commandMenuShortcutLabel(platform)).toBe(menu);
    expect(settingsShortcutLabel(platform)).toBe(settings);
  });
});
