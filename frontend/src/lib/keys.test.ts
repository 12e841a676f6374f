import { describe, expect, it } from "vitest";
import {
  appearanceCycleShortcutLabel,
  appearanceKey,
  changeThemeShortcutLabel,
  commandMenuShortcutLabel,
  historyStepKey,
  isApplePlatform,
  isCommandMenuKey,
  isRunKey,
  isSettingsKey,
  panelToggleKey,
  runShortcutLabel,
  settingsShortcutLabel,
} from "./keys";

describe("key tests", () => {
  it.each([
    [{ key: "b", ctrlKey: true }, "left"],
    [{ key: "B", metaKey: true }, "left"],
    [{ key: "b", ctrlKey: true, altKey: true }, "right"],
    [{ key: "b" }, null],
    [{ key: "B", ctrlKey: true, shiftKey: true }, "left"],
    [{ key: "B", ctrlKey: true, altKey: true, shiftKey: true }, "right"],
    [{ key: "n", ctrlKey: true }, null],
  ])("panelToggleKey(%j) is %s", (e, expected) => {
    expect(panelToggleKey(e)).toBe(expected);
  });

  it("recognises Ctrl+, Ctrl+K and Ctrl+Enter with modifiers they do not name", () => {
    expect(isSettingsKey({ key: ",", metaKey: true })).toBe(true);
    expect(isSettingsKey({ key: "," })).toBe(false);
    expect(isCommandMenuKey({ key: "K", ctrlKey: true, shiftKey: true })).toBe(true);
    expect(isCommandMenuKey({ key: "k", metaKey: true, altKey: true })).toBe(true);
    expect(isCommandMenuKey({ key: "k" })).toBe(false);
    expect(isRunKey({ key: "Enter", ctrlKey: true, shiftKey: true, altKey: true })).toBe(true);
    expect(isRunKey({ key: "Enter" })).toBe(false);
  });

  it.each([
    // AltGr reports Ctrl+Alt: the physical A key counts whatever character it types.
    [{ key: "æ", code: "KeyA", ctrlKey: true, altKey: true }, "settings"],
    [{ key: "A", code: "KeyA", metaKey: true, altKey: true, shiftKey: true }, "cycle"],
    [{ key: "a", code: "KeyA", ctrlKey: true }, null],
    [{ key: "a", code: "KeyQ", ctrlKey: true, altKey: true }, null],
  ])("appearanceKey(%j) is %s", (e, expected) => {
    expect(appearanceKey(e)).toBe(expected);
  });

  it.each([
    [{ key: "ArrowLeft", altKey: true }, false, -1],
    [{ key: "ArrowRight", altKey: true, shiftKey: true }, false, 1],
    [{ key: "ArrowLeft", altKey: true }, true, null],
    [{ key: "ArrowLeft", altKey: true, ctrlKey: true }, false, null],
    [{ key: "ArrowLeft", altKey: true, metaKey: true }, false, null],
    [{ key: "ArrowLeft" }, false, null],
  ])("historyStepKey(%j, editable %s) is %s", (e, editable, expected) => {
    expect(historyStepKey(e, editable)).toBe(expected);
  });

  it.each([
    ["MacIntel", true, "⌘K", "⌘,"],
    ["iPhone", true, "⌘K", "⌘,"],
    ["iPad", true, "⌘K", "⌘,"],
    ["Linux x86_64", false, "Ctrl K", "Ctrl+,"],
    ["Win32", false, "Ctrl K", "Ctrl+,"],
  ])("platform %s", (platform, apple, menu, settings) => {
    expect(isApplePlatform(platform)).toBe(apple);
    expect(runShortcutLabel(platform)).toBe(apple ? "⌘↵" : "Ctrl ↵");
    expect(changeThemeShortcutLabel(platform)).toBe(apple ? "⌘⌥A" : "Ctrl Alt A");
    expect(appearanceCycleShortcutLabel(platform)).toBe(apple ? "⌘⌥ Shift A" : "Ctrl Alt Shift A");
    expect(commandMenuShortcutLabel(platform)).toBe(menu);
    expect(settingsShortcutLabel(platform)).toBe(settings);
  });
});
