import { describe, expect, it } from "vitest";
import {
  chartColorsKey,
  chartNeighboursDistinct,
  chartPaletteColors,
  CLASSIC_CHART_COLORS,
  normalizeCustomChartColors,
  OKABE_ITO_CHART_COLORS,
  reportChartColors,
  themeChartPalette,
} from "./chart-palette";

describe("theme chart palette", () => {
  it.each([
    ["#0f7c86", "light", ["#079aa6", "#eda100", "#e87ba4", "#2a78d6", "#eb6834"]],
    ["#5bd0d6", "dark", ["#02a6ad", "#c98500", "#d55181", "#3987e5", "#d95926"]],
    ["#2f6fe4", "light", ["#2f6fe4", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"]],
    ["#2f6fe4", "dark", ["#3d72d3", "#d95926", "#199e70", "#c98500", "#d55181"]],
    ["#3b8556", "dark", ["#218a4f", "#3987e5", "#d95926", "#199e70", "#c98500"]],
  ] as const)("accent %s in %s mode", (accent, mode, expected) => {
    expect(themeChartPalette(accent, mode)).toEqual(expected);
  });

  it.each(["#808080", "not a colour", undefined])("falls back to classic for %j", (accent) => {
    expect(themeChartPalette(accent, "light")).toEqual(CLASSIC_CHART_COLORS.light);
    expect(themeChartPalette(accent, "dark")).toEqual(CLASSIC_CHART_COLORS.dark);
  });
});

describe("fixed palettes", () => {
  it("classic and Okabe–Ito pass the neighbour test in both modes", () => {
    for (const p of [CLASSIC_CHART_COLORS, OKABE_ITO_CHART_COLORS]) {
      expect(chartNeighboursDistinct(p.light)).toBe(true);
      expect(chartNeighboursDistinct(p.dark)).toBe(true);
    }
  });

  it("fails neighbours that are too close", () => {
    expect(chartNeighboursDistinct(["#ff0000", "#fe0101"])).toBe(false);
    expect(chartNeighboursDistinct(["#ff0000"])).toBe(true);
    // red and green are told apart normally but not by protan/deutan readers
    expect(chartNeighboursDistinct(["#d62728", "#2ca02c"])).toBe(false);
  });

  it("an unknown choice gives a copy of classic", () => {
    const c = chartPaletteColors("neon", "dark", "#000");
    expect(c).toEqual(CLASSIC_CHART_COLORS.dark);
    c[0] = "#000000";
    expect(CLASSIC_CHART_COLORS.dark[0]).toBe("#3987e5");
  });
});

describe("custom colours", () => {
  it("normalises entries position by position", () => {
    expect(normalizeCustomChartColors(["#ABC", "word", 7])).toEqual(["#abc", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"]);
    expect(normalizeCustomChartColors("#123456")).toEqual(["#2a78d6", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"]);
    expect(normalizeCustomChartColors(["#111111", "#222222", "#333333", "#444444", "#555555", "#666666"])).toHaveLength(5);
  });

  it("uses the same custom colours in both modes", () => {
    const custom = ["#111111", "#222222", "#333333", "#444444", "#555555"];
    expect(chartPaletteColors("custom", "light", "#0f7c86", custom)).toEqual(chartPaletteColors("custom", "dark", "#0f7c86", custom));
  });
});

it("reports carry the light-mode palette of the chosen kind", () => {
  const custom = ["#111111", "#222222", "#333333", "#444444", "#555555"];
  expect(reportChartColors({ chartPalette: "theme", customChartColors: custom }, "#0f7c86")).toEqual(themeChartPalette("#0f7c86", "light"));
  expect(reportChartColors({ chartPalette: "okabe-ito", customChartColors: custom }, "#0f7c86")).toEqual(OKABE_ITO_CHART_COLORS.light);
  expect(reportChartColors({ chartPalette: "custom", customChartColors: custom }, "#0f7c86")).toEqual(custom);
});

it("redraw key outside providers is none:0", () => {
  expect(chartColorsKey(null, 0)).toBe("none:0");
  expect(chartColorsKey("dark", 3)).toBe("dark:3");
});
