import { describe, expect, it } from "vitest";
import {
  buildAppearanceCss,
  buildThemeTokens,
  DEFAULT_APPEARANCE,
  findTheme,
  normalizeAppearance,
  parseThemeFile,
  serializeThemeFile,
  themeFileName,
  type AppearanceSettings,
} from "./appearance";
import { formatOklch, hexToOklch, isHexColor, oklchToHex, oklchToHexInGamut } from "./colour";

const token = (theme: string, mode: "light" | "dark", name: string, k = 1) => Object.fromEntries(buildThemeTokens(findTheme(theme), mode, k))[name];

describe("colour conversions", () => {
  it.each([
    ["#fff", true],
    ["  #0F7C86 ", true],
    ["0f7c86", true],
    ["#abcd", false],
    ["red", false],
    [42, false],
  ])("isHexColor(%j) is %s", (value, expected) => {
    expect(isHexColor(value)).toBe(expected);
  });

  it("round-trips hex through OKLCH", () => {
    for (const hex of ["#0f7c86", "#ffffff", "#000000", "#e87ba4", "#2f6fe4"]) {
      const { l, c, h } = hexToOklch(hex);
      expect(oklchToHex(l, c, h)).toBe(hex);
    }
  });

  it("gives white and black their OKLCH lightness", () => {
    expect(hexToOklch("#ffffff").l).toBeCloseTo(1, 4);
    expect(hexToOklch("#000").l).toBeCloseTo(0, 6);
    expect(hexToOklch("#ff0000").h).toBeGreaterThanOrEqual(0);
  });

  it("lowers chroma until the colour fits sRGB", () => {
    const hex = oklchToHexInGamut(0.9, 0.4, 260);
    expect(isHexColor(hex)).toBe(true);
    const back = hexToOklch(hex);
    expect(back.c).toBeLessThan(0.4);
    expect(back.l).toBeCloseTo(0.9, 1);
    expect(oklchToHexInGamut(0.5, 0, 0)).toBe(oklchToHex(0.5, 0, 0));
  });

  it("formats OKLCH with fixed decimals and no negative chroma", () => {
    expect(formatOklch(0.992, 0.0024, 245)).toBe("oklch(0.992 0.0024 245.0)");
    expect(formatOklch(0.5, -0.01, 10)).toBe("oklch(0.500 0.0000 10.0)");
  });
});

describe("theme tokens", () => {
  it.each([
    ["moss", "light", "--background", 1, "oklch(0.992 0.0019 150.0)"],
    ["moss", "light", "--border", 1, "oklch(0.920 0.0058 150.0)"],
    ["moss", "light", "--primary", 1, "oklch(0.557 0.1044 153.4)"],
    ["moss", "light", "--border", 1.5, "oklch(0.880 0.0058 150.0)"],
    ["moss", "light", "--foreground", 1.5, "oklch(0.170 0.0072 150.0)"],
    ["ember", "dark", "--background", 1, "oklch(0.200 0.0158 55.0)"],
    ["ember", "dark", "--card", 1, "oklch(0.220 0.0158 55.0)"],
    ["ember", "dark", "--border", 1, "oklch(0.290 0.0173 55.0)"],
    ["ember", "dark", "--primary", 1, "oklch(0.760 0.1556 44.1)"],
    ["ember", "dark", "--primary-foreground", 1, "oklch(0.220 0.0600 44.1)"],
    ["midnight", "dark", "--primary", 1, "oklch(0.724 0.1440 276.5)"],
    ["graphite", "dark", "--background", 1, "oklch(0.200 0.0000 270.0)"],
    ["graphite", "dark", "--primary", 1, "oklch(0.760 0.1600 261.2)"],
  ] as const)("%s %s %s at K=%s is %s", (theme, mode, name, k, expected) => {
    expect(token(theme, mode, name, k)).toBe(expected);
  });

  it("writes 23 light and 25 dark properties", () => {
    expect(buildThemeTokens(findTheme("iris"), "light")).toHaveLength(23);
    expect(buildThemeTokens(findTheme("iris"), "dark")).toHaveLength(25);
  });

  it("gives a neutral theme no chroma on its light surfaces", () => {
    for (const [name, value] of buildThemeTokens(findTheme("graphite"), "light")) {
      if (name === "--primary" || !value.startsWith("oklch(0.") || value === "oklch(1 0 0)") continue;
      expect(value, name).toMatch(/ 0\.0000 /);
    }
  });

  it("takes a hue of -30 as 330", () => {
    const t = { ...findTheme("moss"), hue: -30 };
    expect(Object.fromEntries(buildThemeTokens(t, "light"))["--background"]).toMatch(/ 330\.0\)$/);
  });
});

describe("appearance style sheet", () => {
  const withDefaults = (patch: Partial<AppearanceSettings>) => ({ ...DEFAULT_APPEARANCE, ...patch });

  it("default record: only the two chart rules", () => {
    const css = buildAppearanceCss(DEFAULT_APPEARANCE);
    expect(css.match(/\{/g)).toHaveLength(2);
    expect(css).toContain("html:not(.dark) {\n  --chart-1: #079aa6;");
    expect(css).toContain("html.dark {\n  --chart-1: #02a6ad;");
  });

  it("classic palette with all defaults is empty", () => {
    expect(buildAppearanceCss(withDefaults({ chartPalette: "classic" }))).toBe("");
  });

  it("tarnlight at 100 gets no theme rule; at 105 both", () => {
    const a = buildAppearanceCss(withDefaults({ chartPalette: "classic", darkThemeId: "graphite" }));
    expect(a.startsWith("html.dark {")).toBe(true);
    expect(a).not.toContain("html:not(.dark)");
    const b = buildAppearanceCss(withDefaults({ chartPalette: "classic", contrast: 105 }));
    expect(b).toContain("html:not(.dark) {\n  --background:");
    expect(b).toContain("html.dark {\n  --background:");
  });

  it("root rule holds only changed values", () => {
    const css = buildAppearanceCss(withDefaults({ chartPalette: "classic", glassOpacity: 84, radius: "round", scale: "compact" }));
    expect(css).toBe("html:root {\n  --glass-opacity: 84%;\n  --radius: 0.75rem;\n  font-size: 15px;\n}");
  });

  it("reduced motion adds its rule last", () => {
    const css = buildAppearanceCss(withDefaults({ chartPalette: "classic", reduceMotion: true }));
    expect(css).toBe(
      "html *, html *::before, html *::after {\n  animation-duration: 0.01ms !important;\n  animation-iteration-count: 1 !important;\n  scroll-behavior: auto !important;\n  transition-duration: 0.01ms !important;\n}",
    );
  });

  it("a preview draws both modes without touching the record", () => {
    const css = buildAppearanceCss(withDefaults({ chartPalette: "classic" }), findTheme("rose"));
    expect(css).toContain("html:not(.dark)");
    expect(css).toContain("html.dark");
  });
});

describe("reading the stored record", () => {
  it.each([
    [{ contrast: 151.4 }, "contrast", 150],
    [{ contrast: "abc" }, "contrast", 100],
    [{ glassOpacity: 10 }, "glassOpacity", 40],
    [{ radius: "pill" }, "radius", "default"],
    [{ scale: "large" }, "scale", "large"],
    [{ reduceMotion: "yes" }, "reduceMotion", false],
    [{ chartPalette: "neon" }, "chartPalette", "theme"],
    [{ themeId: "moss" }, "lightThemeId", "moss"],
    [{ themeId: "moss" }, "darkThemeId", "moss"],
  ])("%j gives %s = %j", (stored, key, expected) => {
    expect(normalizeAppearance(stored)?.[key as keyof AppearanceSettings]).toEqual(expected);
  });

  it("drops custom themes without an accent and bounds the rest", () => {
    const r = normalizeAppearance({
      customThemes: [
        { id: "a", name: "No accent" },
        { id: "b", name: "", accent: "#123456", tint: 3, depth: 1 },
      ],
    });
    expect(r?.customThemes).toEqual([{ id: "b", name: "Custom theme", accent: "#123456", hue: 245, tint: 1, depth: 0.26, custom: true }]);
    expect(normalizeAppearance("x")).toBeNull();
    expect(normalizeAppearance([])).toBeNull();
  });

  it("finds custom themes before built-ins and falls back to tarnlight", () => {
    const custom = [{ id: "moss", name: "Mine", accent: "#111111", hue: 1, tint: 0, depth: 0.2, custom: true }];
    expect(findTheme("moss", custom).name).toBe("Mine");
    expect(findTheme("nope").id).toBe("tarnlight");
  });
});

describe("theme files", () => {
  const id = () => "custom-test";
  it.each([
    ["{", "The file is not valid JSON."],
    ["42", "The file does not contain a theme."],
    ["null", "The file does not contain a theme."],
    ["[]", "No accent and background colors were found in this file."],
    ['{"name":"x"}', "No accent and background colors were found in this file."],
  ])("%s fails with %s", (text, message) => {
    expect(parseThemeFile(text, id)).toEqual({ ok: false, message });
  });

  it("reads a theme file with a blank name", () => {
    const r = parseThemeFile('{"name": "  ", "accent": "#0a84c6", "hue": 200}', id);
    expect(r).toEqual({ ok: true, theme: { id: "custom-test", name: "Imported theme", accent: "#0a84c6", hue: 200, tint: 0.5, depth: 0.2, custom: true } });
  });

  it("reads a T3 Code palette", () => {
    const dark = parseThemeFile('{"accent":"#ff8800","canvas":"#101820","appearance":"dark"}', id);
    expect(dark.ok && dark.theme.accentDark).toBe("#ff8800");
    expect(dark.ok && dark.theme.depth).toBeCloseTo(Math.min(0.26, Math.max(0.14, hexToOklch("#101820").l)), 6);
    const light = parseThemeFile('{"accent":"#ff8800","canvas":"#fafafa"}', id);
    expect(light.ok && light.theme.depth).toBe(0.205);
    expect(light.ok && light.theme.accentDark).toBeUndefined();
  });

  it("reads a VS Code theme, dropping alpha", () => {
    const r = parseThemeFile('{"colors":{"focusBorder":"#3366ccaa","editor.background":"#1e1e1e"}}', id);
    expect(r.ok && r.theme.accent).toBe("#3366cc");
    expect(r.ok && r.theme.accentDark).toBe("#3366cc");
  });

  it("exports without accentDark when there is none and imports it back", () => {
    const t = { id: "x", name: "My Theme!", accent: "#3b8556", hue: 150, tint: 0.4, depth: 0.205, custom: true };
    const text = serializeThemeFile(t);
    expect(JSON.parse(text)).toEqual({ format: "quillmoor-theme", version: 1, name: "My Theme!", accent: "#3b8556", hue: 150, tint: 0.4, depth: 0.205 });
    const back = parseThemeFile(text, id);
    expect(back.ok && [back.theme.accent, back.theme.hue, back.theme.tint, back.theme.depth]).toEqual(["#3b8556", 150, 0.4, 0.205]);
    expect(themeFileName(t)).toBe("my-theme.json");
    expect(themeFileName({ ...t, name: "!!!" })).toBe("theme.json");
  });
});
