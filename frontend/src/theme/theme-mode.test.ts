import { describe, expect, it } from "vitest";
import { nextThemePreference, readStoredThemePreference, resolveTheme, themeToggleLabel } from "./theme-mode";

const store = (entries: Record<string, string>) => (k: string) => entries[k] ?? null;

describe("theme mode", () => {
  it.each([
    ["light", false, "light"],
    ["dark", true, "dark"],
    ["system", true, "light"],
    ["system", false, "dark"],
    ["system", undefined, "dark"],
    ["bogus", true, "light"],
  ] as const)("resolveTheme(%s, prefersLight=%s) is %s", (pref, light, expected) => {
    expect(resolveTheme(pref, light)).toBe(expected);
  });

  it.each([
    [{}, null],
    [{ "tarnlight-theme": "light" }, "light"],
    [{ "tarnlight-theme-preference": "system", "tarnlight-theme": "dark" }, "system"],
    [{ "tarnlight-theme-preference": "purple", "tarnlight-theme": "dark" }, "dark"],
    [{ "tarnlight-theme": "system" }, null],
  ])("stored %j gives %s", (entries, expected) => {
    expect(readStoredThemePreference(store(entries))).toBe(expected);
  });

  it("a storage that throws holds nothing", () => {
    expect(
      readStoredThemePreference(() => {
        throw new Error("denied");
      }),
    ).toBeNull();
  });

  it("cycles system, light, dark", () => {
    expect(nextThemePreference("system")).toBe("light");
    expect(nextThemePreference("light")).toBe("dark");
    expect(nextThemePreference("dark")).toBe("system");
  });

  it("labels the toggle by the other theme", () => {
    expect(themeToggleLabel("light")).toBe("Switch to dark theme");
    expect(themeToggleLabel("dark")).toBe("Switch to light theme");
  });
});
