import { describe, expect, it } from "vitest";
import { decideNotification } from "./notify-rules";

describe("notification preferences", () => {
  it.each([
    [undefined, "general", { show: true, sound: false, desktop: false }],
    [{ enabled: false }, "general", { show: false, sound: false, desktop: false }],
    [{ enabled: false }, "simulation_error", { show: false, sound: false, desktop: false }],
    [{ simulation_error: false }, "general", { show: true, sound: false, desktop: false }],
    [{ simulation_error: false }, "simulation_error", { show: false, sound: false, desktop: false }],
    [{ simulation_error: "no" }, "simulation_error", { show: true, sound: false, desktop: false }],
    [{ sound: true, desktop: true }, "general", { show: true, sound: true, desktop: false }],
    [{ sound: "yes", desktop: true }, "calibration_update", { show: true, sound: false, desktop: true }],
    [{ desktop: true }, "whatever", { show: true, sound: false, desktop: false }],
  ])("%j for %s", (prefs, category, expected) => {
    expect(decideNotification(prefs, category)).toEqual(expected);
  });
});
