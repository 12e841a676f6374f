// Chart series colours: the four palettes, the theme-led palette with its
// neighbour test, and reading the colours from the page at draw time.
import { clamp, hexToLinearRgb, hexToOklch, isHexColor, linearRgbToOklab, oklchToHexInGamut, type Rgb } from "./colour";

export type ChartPaletteChoice = "theme" | "classic" | "okabe-ito" | "custom";
export type Mode = "light" | "dark";

export const CHART_PALETTE_OPTIONS: { id: ChartPaletteChoice; label: string; description: string }[] = [
  { id: "theme", label: "Match theme", description: "The theme's accent leads; the other series keep distinct hues." },
  { id: "classic", label: "Classic", description: "Blue, orange, green, amber and pink." },
  { id: "okabe-ito", label: "Okabe–Ito", description: "A widely used set designed for color-blind readers." },
  { id: "custom", label: "Custom", description: "Pick five colors; used in light and dark mode." },
];

export const CLASSIC_CHART_COLORS: Record<Mode, string[]> = {
  light: ["#2a78d6", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"],
  dark: ["#3987e5", "#d95926", "#199e70", "#c98500", "#d55181"],
};

export const OKABE_ITO_CHART_COLORS: Record<Mode, string[]> = {
  light: ["#0072b2", "#e69f00", "#009e73", "#d55e00", "#cc79a7"],
  dark: ["#3a8fd0", "#c98500", "#009e73", "#d55e00", "#c470a0"],
};

export const DEFAULT_CUSTOM_CHART_COLORS: string[] = [...CLASSIC_CHART_COLORS.light];

export function isChartPaletteChoice(value: unknown): value is ChartPaletteChoice {
  return value === "theme" || value === "classic" || value === "okabe-ito" || value === "custom";
}

export function normalizeCustomChartColors(value: unknown): string[] {
  const list = Array.isArray(value) ? value : [];
  return DEFAULT_CUSTOM_CHART_COLORS.map((fallback, i) => {
    const entry = list[i];
    return isHexColor(entry) ? entry.toLowerCase() : fallback;
  });
}

const PROTAN: number[][] = [
  [0.152286, 1.052583, -0.204868],
  [0.114503, 0.786281, 0.099216],
  [-0.003882, -0.048116, 1.051998],
];
const DEUTAN: number[][] = [
  [0.367322, 0.860646, -0.227968],
  [0.280085, 0.672501, 0.047413],
  [-0.01182, 0.04294, 0.968881],
];

function simulate(rgb: Rgb, m: number[][]): Rgb {
  return m.map((row) => clamp(row[0] * rgb[0] + row[1] * rgb[1] + row[2] * rgb[2], 0, 1)) as Rgb;
}

function colourDistance(x: string, y: string, deficiency?: "protan" | "deutan"): number {
  let a = hexToLinearRgb(x);
  let b = hexToLinearRgb(y);
  if (deficiency) {
    const m = deficiency === "protan" ? PROTAN : DEUTAN;
    a = simulate(a, m);
    b = simulate(b, m);
  }
  const p = linearRgbToOklab(a);
  const q = linearRgbToOklab(b);
  return 100 * Math.hypot(p.l - q.l, p.a - q.a, p.b - q.b);
}

export function chartNeighboursDistinct(colors: string[]): boolean {
  for (let i = 0; i + 1 < colors.length; i++) {
    const [x, y] = [colors[i], colors[i + 1]];
    if (colourDistance(x, y) < 15) return false;
    if (Math.min(colourDistance(x, y, "protan"), colourDistance(x, y, "deutan")) < 8) return false;
  }
  return true;
}

const LEAD_BOUNDS: Record<Mode, { minL: number; maxStartL: number; maxL: number; maxC: number; minC: number; wantC: number }> = {
  light: { minL: 0.5, maxStartL: 0.62, maxL: 0.7, maxC: 0.2, minC: 0.13, wantC: 0.105 },
  dark: { minL: 0.56, maxStartL: 0.66, maxL: 0.66, maxC: 0.16, minC: 0.13, wantC: 0.105 },
};

export function themeChartPalette(accent: unknown, mode: Mode): string[] {
  const base = CLASSIC_CHART_COLORS[mode];
  if (!isHexColor(accent)) return [...base];
  const A = hexToOklch(accent);
  if (A.c < 0.04) return [...base];
  const bounds = LEAD_BOUNDS[mode];
  const C = Math.max(Math.min(A.c, bounds.maxC), bounds.minC);
  let L = clamp(A.l, bounds.minL, bounds.maxStartL);
  let lead = oklchToHexInGamut(L, C, A.h);
  while (hexToOklch(lead).c < bounds.wantC && L < bounds.maxL) {
    L += 0.01;
    lead = oklchToHexInGamut(L, C, A.h);
  }
  const H = hexToOklch(lead).h;
  const order = base
    .map((colour, index) => {
      const d = Math.abs(hexToOklch(colour).h - H) % 360;
      return { index, gap: Math.min(d, 360 - d) };
    })
    .sort((x, y) => x.gap - y.gap || x.index - y.index);
  for (const { index: s } of order) {
    const candidate = [lead, ...base.slice(s + 1), ...base.slice(0, s)];
    if (chartNeighboursDistinct(candidate)) return candidate;
  }
  return [...base];
}

export function chartPaletteColors(choice: unknown, mode: Mode, accent: unknown, custom: unknown = DEFAULT_CUSTOM_CHART_COLORS): string[] {
  switch (choice) {
    case "theme":
      return themeChartPalette(accent, mode);
    case "okabe-ito":
      return [...OKABE_ITO_CHART_COLORS[mode]];
    case "custom":
      return normalizeCustomChartColors(custom);
    default:
      return [...CLASSIC_CHART_COLORS[mode]];
  }
}

/**
 * The palette sent with every report request: always the light-mode colours,
 * whatever mode the page shows, led by the light theme's accent.
 */
export function reportChartColors(appearance: { chartPalette: unknown; customChartColors: unknown }, accent: unknown): string[] {
  return chartPaletteColors(appearance.chartPalette, "light", accent, appearance.customChartColors);
}

// ---- reading colours from the page at draw time ----

function readCssToken(name: string, fallback = ""): string {
  if (typeof window === "undefined" || typeof document === "undefined" || !document.documentElement) return fallback;
  const value = window.getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return value === "" ? fallback : value;
}

export function chartSeriesColors(): string[] {
  return [1, 2, 3, 4, 5].map((i) => readCssToken(`--chart-${i}`)).filter((v) => v !== "");
}

export function chartSeriesColor(n: number): string {
  const list = chartSeriesColors();
  const k = Math.abs(Math.trunc(n));
  if (list.length > 0) return list[k % list.length];
  return readCssToken(`--chart-${(k % 5) + 1}`, readCssToken("--primary"));
}

export interface ChartChromeColors {
  observed: string;
  tick: string;
  grid: string;
  reference: string;
  tooltipBg: string;
  tooltipBorder: string;
  tooltipLabel: string;
  exportBg: string;
}

const CHROME: [keyof ChartChromeColors, string, string][] = [
  ["observed", "--chart-observed", "--foreground"],
  ["tick", "--chart-tick", "--muted-foreground"],
  ["grid", "--chart-grid", "--border"],
  ["reference", "--chart-reference", "--muted-foreground"],
  ["tooltipBg", "--chart-tooltip-bg", "--popover"],
  ["tooltipBorder", "--chart-tooltip-border", "--border"],
  ["tooltipLabel", "--chart-tooltip-label", "--foreground"],
  ["exportBg", "--chart-export-bg", "--background"],
];

export function chartChromeColors(): ChartChromeColors {
  const out = {} as ChartChromeColors;
  for (const [key, prop, fallback] of CHROME) out[key] = readCssToken(prop, readCssToken(fallback));
  return out;
}

export function chartColorsKey(resolvedTheme: string | null, revision: number): string {
  return `${resolvedTheme ?? "none"}:${revision}`;
}
