// The appearance record, the built-in themes and the generated style sheet.
import {
  chartPaletteColors,
  DEFAULT_CUSTOM_CHART_COLORS,
  isChartPaletteChoice,
  normalizeCustomChartColors,
  type ChartPaletteChoice,
  type Mode,
} from "./chart-palette";
import { clamp, formatOklch, hexToOklch, isHexColor } from "./colour";

export interface AppearanceTheme {
  id: string;
  name: string;
  accent: string;
  accentDark?: string;
  hue: number;
  tint: number;
  depth: number;
  custom?: boolean;
}

export type RadiusChoice = "sharp" | "default" | "round";
export type ScaleChoice = "compact" | "default" | "large";

export interface AppearanceSettings {
  lightThemeId: string;
  darkThemeId: string;
  customThemes: AppearanceTheme[];
  contrast: number;
  glassOpacity: number;
  radius: RadiusChoice;
  scale: ScaleChoice;
  reduceMotion: boolean;
  chartPalette: ChartPaletteChoice;
  customChartColors: string[];
}

export const APPEARANCE_STORAGE_KEY = "tarnlight-appearance";
export const APPEARANCE_CSS_STORAGE_KEY = "tarnlight-appearance-css";
export const APPEARANCE_STYLE_ID = "tarnlight-appearance";

export const CONTRAST_RANGE = { min: 50, max: 150, default: 100 } as const;
export const GLASS_OPACITY_RANGE = { min: 40, max: 100, default: 82 } as const;
export const DEPTH_RANGE = { min: 0.14, max: 0.26 } as const;

export const THEME_PRESETS: AppearanceTheme[] = [
  { id: "tarnlight", name: "Tarnlight", accent: "#0f7c86", accentDark: "#5bd0d6", hue: 245, tint: 0.5, depth: 0.215 },
  { id: "graphite", name: "Graphite", accent: "#2f6fe4", hue: 270, tint: 0, depth: 0.2 },
  { id: "glacier", name: "Glacier", accent: "#0a84c6", hue: 232, tint: 0.5, depth: 0.21 },
  { id: "moss", name: "Moss", accent: "#3b8556", hue: 150, tint: 0.4, depth: 0.205 },
  { id: "ember", name: "Ember", accent: "#d0612a", hue: 55, tint: 0.35, depth: 0.2 },
  { id: "iris", name: "Iris", accent: "#7357d6", hue: 285, tint: 0.55, depth: 0.205 },
  { id: "rose", name: "Rose", accent: "#c93f73", hue: 350, tint: 0.35, depth: 0.2 },
  { id: "midnight", name: "Midnight", accent: "#4f63d9", accentDark: "#8f9cff", hue: 265, tint: 0.3, depth: 0.155 },
];

const RADIUS_VALUES: Record<RadiusChoice, string> = { sharp: "0.3125rem", default: "0.5rem", round: "0.75rem" };
const SCALE_VALUES: Record<ScaleChoice, number> = { compact: 15, default: 16, large: 17 };

export const DEFAULT_APPEARANCE: AppearanceSettings = {
  lightThemeId: "tarnlight",
  darkThemeId: "tarnlight",
  customThemes: [],
  contrast: 100,
  glassOpacity: 82,
  radius: "default",
  scale: "default",
  reduceMotion: false,
  chartPalette: "theme",
  customChartColors: [...DEFAULT_CUSTOM_CHART_COLORS],
};

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

function normalizeCustomTheme(value: unknown): AppearanceTheme | null {
  if (!isObject(value)) return null;
  const { id, name, accent, accentDark, hue, tint, depth } = value;
  if (typeof id !== "string" || typeof name !== "string" || !isHexColor(accent)) return null;
  const theme: AppearanceTheme = {
    id,
    name: name.slice(0, 40) || "Custom theme",
    accent,
    hue: finite(hue) ? hue : 245,
    tint: clamp(finite(tint) ? tint : 0.5, 0, 1),
    depth: clamp(finite(depth) ? depth : 0.2, DEPTH_RANGE.min, DEPTH_RANGE.max),
    custom: true,
  };
  if (isHexColor(accentDark)) theme.accentDark = accentDark;
  // Keep the key order of the record: accentDark after accent.
  return isHexColor(accentDark)
    ? { id: theme.id, name: theme.name, accent: theme.accent, accentDark, hue: theme.hue, tint: theme.tint, depth: theme.depth, custom: true }
    : theme;
}

export function normalizeAppearance(value: unknown): AppearanceSettings | null {
  if (!isObject(value)) return null;
  const legacy = typeof value.themeId === "string" ? value.themeId : undefined;
  const themeId = (v: unknown) => (typeof v === "string" ? v : (legacy ?? "tarnlight"));
  const percent = (v: unknown, lo: number, hi: number, d: number) => (finite(v) ? clamp(Math.round(v), lo, hi) : d);
  return {
    lightThemeId: themeId(value.lightThemeId),
    darkThemeId: themeId(value.darkThemeId),
    customThemes: Array.isArray(value.customThemes) ? value.customThemes.map(normalizeCustomTheme).filter((t): t is AppearanceTheme => t !== null) : [],
    contrast: percent(value.contrast, CONTRAST_RANGE.min, CONTRAST_RANGE.max, CONTRAST_RANGE.default),
    glassOpacity: percent(value.glassOpacity, GLASS_OPACITY_RANGE.min, GLASS_OPACITY_RANGE.max, GLASS_OPACITY_RANGE.default),
    radius: value.radius === "sharp" || value.radius === "round" || value.radius === "default" ? value.radius : "default",
    scale: value.scale === "compact" || value.scale === "large" || value.scale === "default" ? value.scale : "default",
    reduceMotion: value.reduceMotion === true,
    chartPalette: isChartPaletteChoice(value.chartPalette) ? value.chartPalette : "theme",
    customChartColors: normalizeCustomChartColors(value.customChartColors),
  };
}

export function findTheme(id: string, customThemes: AppearanceTheme[] = []): AppearanceTheme {
  return customThemes.find((t) => t.id === id) ?? THEME_PRESETS.find((t) => t.id === id) ?? THEME_PRESETS[0];
}

function primaryForMode(theme: AppearanceTheme, mode: Mode) {
  const darkAccent = mode === "dark" && isHexColor(theme.accentDark);
  const text = darkAccent ? theme.accentDark! : theme.accent;
  const p = hexToOklch(isHexColor(text) ? text : "#0f7c86");
  if (darkAccent) return p;
  if (mode === "light") return { l: clamp(p.l, 0.42, 0.6), c: p.c, h: p.h };
  return { l: clamp(Math.max(p.l, 0.76), 0.72, 0.86), c: Math.min(p.c, 0.16), h: p.h };
}

type TokenList = [string, string][];

export function buildThemeTokens(theme: AppearanceTheme, mode: Mode, contrastFactor = 1): TokenList {
  const H = ((theme.hue % 360) + 360) % 360;
  const T = clamp(theme.tint, 0, 1);
  const K = clamp(contrastFactor, 0.5, 1.5);
  const P = primaryForMode(theme, mode);
  const o = (l: number, c: number, h = H) => formatOklch(l, c, h);
  const primary = formatOklch(P.l, P.c, P.h);
  if (mode === "light") {
    const m = 0.012 * T;
    const S = (f: number) => clamp(1 - (1 - f) * K, 0.6, 1);
    const F = o(clamp(0.21 - (K - 1) * 0.08, 0.12, 0.3), Math.min(1.5 * m, 0.02));
    return [
      ["--background", o(0.992, 0.4 * m)],
      ["--foreground", F],
      ["--card", "oklch(1 0 0)"],
      ["--popover", "oklch(1 0 0)"],
      ["--field", "oklch(1 0 0)"],
      ["--primary", primary],
      ["--primary-foreground", "oklch(1 0 0)"],
      ["--secondary", o(S(0.965), m)],
      ["--secondary-foreground", o(0.274, Math.min(1.5 * m, 0.02))],
      ["--muted", o(S(0.975), m)],
      ["--muted-foreground", o(clamp(0.552 - (K - 1) * 0.14, 0.4, 0.66), Math.min(2.5 * m, 0.035))],
      ["--accent", o(S(0.965), m)],
      ["--border", o(S(0.92), 1.2 * m)],
      ["--border-strong", o(S(0.871), 1.3 * m)],
      ["--input", o(S(0.871), 1.3 * m)],
      ["--control-active", o(S(0.94), 1.2 * m)],
      ["--surface-1", o(S(0.985), 0.6 * m)],
      ["--surface-2", o(S(0.976), m)],
      ["--surface-3", o(S(0.955), 1.2 * m)],
      ["--sidebar", o(S(0.975), m)],
      ["--sidebar-primary-foreground", "oklch(1 0 0)"],
      ["--sidebar-accent", o(S(0.92), 1.5 * m)],
      ["--sidebar-accent-foreground", F],
    ];
  }
  const B = clamp(theme.depth, DEPTH_RANGE.min, DEPTH_RANGE.max);
  const n = 0.045 * T;
  const V = (x: number) => B + x * K;
  const E = o(V(0.09), 1.1 * n);
  return [
    ["--background", o(B, n)],
    ["--foreground", o(clamp(0.93 + (K - 1) * 0.06, 0.85, 0.98), 0.25 * n)],
    ["--card", o(V(0.02), n)],
    ["--popover", o(V(0.035), n)],
    ["--field", o(V(0.045), n)],
    ["--primary", primary],
    ["--primary-foreground", formatOklch(0.22, Math.min(0.4 * P.c, 0.06), P.h)],
    ["--secondary", o(V(0.065), n)],
    ["--muted", o(V(0.035), n)],
    ["--muted-foreground", o(clamp(0.69 + (K - 1) * 0.14, 0.56, 0.82), 0.6 * n)],
    ["--accent", o(V(0.08), 1.1 * n)],
    ["--border", E],
    ["--border-soft", o(V(0.065), n)],
    ["--border-strong", o(V(0.145), 1.1 * n)],
    ["--input", o(V(0.14), 1.1 * n)],
    ["--control-hover", o(V(0.08), 1.1 * n)],
    ["--control-active", o(V(0.1), 1.2 * n)],
    ["--chart-tooltip-border", E],
    ["--surface-1", o(B, n)],
    ["--surface-2", o(V(0.025), n)],
    ["--surface-3", o(V(0.055), n)],
    ["--sidebar", o(V(0.05), 1.15 * n)],
    ["--sidebar-accent", o(V(0.2), Math.min(1.8 * n, 0.07))],
    ["--sidebar-accent-foreground", "#ffffff"],
    ["--sidebar-border", E],
  ];
}

function cssRule(selector: string, declarations: [string, string][]): string {
  return `${selector} {\n${declarations.map(([k, v]) => `  ${k}: ${v};`).join("\n")}\n}`;
}

export function darkAccentOf(theme: AppearanceTheme): string {
  return isHexColor(theme.accentDark) ? theme.accentDark : theme.accent;
}

export function buildAppearanceCss(settings: AppearanceSettings, preview?: AppearanceTheme | null): string {
  const K = settings.contrast / 100;
  const light = preview ?? findTheme(settings.lightThemeId, settings.customThemes);
  const dark = preview ?? findTheme(settings.darkThemeId, settings.customThemes);
  const skip = (t: AppearanceTheme) => t.id === "tarnlight" && settings.contrast === 100;
  const rules: string[] = [];
  if (!skip(light)) rules.push(cssRule("html:not(.dark)", buildThemeTokens(light, "light", K)));
  if (!skip(dark)) rules.push(cssRule("html.dark", buildThemeTokens(dark, "dark", K)));
  const root: [string, string][] = [];
  if (settings.glassOpacity !== 82) root.push(["--glass-opacity", `${settings.glassOpacity}%`]);
  if (settings.radius !== "default") root.push(["--radius", RADIUS_VALUES[settings.radius] ?? RADIUS_VALUES.default]);
  if (settings.scale !== "default") root.push(["font-size", `${SCALE_VALUES[settings.scale] ?? 16}px`]);
  if (root.length > 0) rules.push(cssRule("html:root", root));
  if (settings.chartPalette !== "classic") {
    const series = (colors: string[]) => colors.map((c, i) => [`--chart-${i + 1}`, c] as [string, string]);
    rules.push(cssRule("html:not(.dark)", series(chartPaletteColors(settings.chartPalette, "light", light.accent, settings.customChartColors))));
    rules.push(cssRule("html.dark", series(chartPaletteColors(settings.chartPalette, "dark", darkAccentOf(dark), settings.customChartColors))));
  }
  if (settings.reduceMotion) {
    rules.push(
      cssRule("html *, html *::before, html *::after", [
        ["animation-duration", "0.01ms !important"],
        ["animation-iteration-count", "1 !important"],
        ["scroll-behavior", "auto !important"],
        ["transition-duration", "0.01ms !important"],
      ]),
    );
  }
  return rules.join("\n");
}

export function newCustomThemeId(now: number = Date.now()): string {
  let rand = "";
  const bytes = new Uint8Array(4);
  globalThis.crypto?.getRandomValues?.(bytes);
  for (let i = 0; i < 4; i++) rand += ((bytes[i] || Math.floor(Math.random() * 256)) % 36).toString(36);
  return `custom-${now.toString(36)}${rand}`;
}

function surfaceFromBackground(background: string): { hue: number; tint: number; depth: number } {
  const { l, c, h } = hexToOklch(background);
  const dark = l < 0.5;
  return {
    hue: Math.round(h),
    tint: dark ? clamp(c / 0.045, 0, 1) : clamp(c / 0.0048, 0, 1),
    depth: dark ? clamp(l, DEPTH_RANGE.min, DEPTH_RANGE.max) : 0.205,
  };
}

export function serializeThemeFile(theme: AppearanceTheme): string {
  const out: Record<string, unknown> = { format: "quillmoor-theme", version: 1, name: theme.name, accent: theme.accent };
  if (theme.accentDark) out.accentDark = theme.accentDark;
  out.hue = theme.hue;
  out.tint = theme.tint;
  out.depth = theme.depth;
  return JSON.stringify(out, null, 2);
}

export function themeFileName(theme: AppearanceTheme): string {
  const slug = theme.name
    .toLowerCase()
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `${slug || "theme"}.json`;
}

const VSCODE_COLOUR = /^#?([0-9a-f]{6})([0-9a-f]{2})?$/i;

type ThemeFileResult = { ok: true; theme: AppearanceTheme } | { ok: false; message: string };

export function parseThemeFile(text: string, newId: () => string = () => newCustomThemeId()): ThemeFileResult {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { ok: false, message: "The file is not valid JSON." };
  }
  if (typeof value !== "object" || value === null) return { ok: false, message: "The file does not contain a theme." };
  const v = value as Record<string, unknown>;
  const name = typeof v.name === "string" && v.name.trim() !== "" ? v.name.trim().slice(0, 40) : "Imported theme";
  const id = newId();
  if (!Array.isArray(value) && isHexColor(v.accent) && typeof v.hue === "number") {
    const theme = normalizeCustomTheme({ ...v, id, name });
    if (theme) return { ok: true, theme };
  }
  if (!Array.isArray(value) && isHexColor(v.accent) && isHexColor(v.canvas)) {
    const s = surfaceFromBackground(v.canvas);
    const theme: AppearanceTheme = { id, name, accent: v.accent, hue: s.hue, tint: s.tint, depth: s.depth, custom: true };
    if (v.appearance === "dark") theme.accentDark = v.accent;
    return { ok: true, theme: normalizeCustomTheme(theme) ?? theme };
  }
  if (!Array.isArray(value) && isObject(v.colors)) {
    const colors = v.colors;
    const pick = (keys: string[]) => {
      for (const k of keys) {
        const c = colors[k];
        if (typeof c === "string" && VSCODE_COLOUR.test(c)) return "#" + c.match(VSCODE_COLOUR)![1];
      }
      return undefined;
    };
    const accent = pick(["button.background", "focusBorder", "activityBarBadge.background", "textLink.foreground"]);
    const background = pick(["editor.background", "sideBar.background"]);
    if (accent && background) {
      const s = surfaceFromBackground(background);
      const theme: AppearanceTheme = { id, name, accent, hue: s.hue, tint: s.tint, depth: s.depth, custom: true };
      if (v.type === "dark" || hexToOklch(background).l < 0.5) theme.accentDark = accent;
      return { ok: true, theme: normalizeCustomTheme(theme) ?? theme };
    }
  }
  return { ok: false, message: "No accent and background colors were found in this file." };
}
