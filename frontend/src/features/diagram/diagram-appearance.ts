// How the conceptual diagram looks: the stored appearance record and its
// colour presets.
import type { NodeKind } from "./conceptual-graph";
import { isPlainObject } from "@/lib/storage";
import { FALLBACK_COLOR, normalizeHex } from "@/theme/colour";

export const DIAGRAM_APPEARANCE_KEY = "tarnlight-conceptual-diagram-appearance";
export const diagramPositionsKey = (projectId: string) => `tarnlight-conceptual-diagram-positions-v2:${projectId}`;

export function withAlpha(color: string | null | undefined, alpha: number): string {
  const hex = normalizeHex(color) ?? FALLBACK_COLOR;
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  return `rgba(${r}, ${g}, ${b}, ${alpha})`;
}

type PresetColors = Record<Exclude<NodeKind, never>, string>;
export const DIAGRAM_COLOR_PRESETS: { value: string; label: string; colors: PresetColors }[] = [
  ["slate", "Workbench", "#6b8aad #8b93a7 #7a8496 #6d9478 #a6936f #64748b"],
  ["default", "Classic", "#38bdf8 #6366f1 #0ea5e9 #22c55e #f59e0b #64748b"],
  ["contrast", "Contrast", "#38bdf8 #6366f1 #0ea5e9 #22c55e #f59e0b #334155"],
  ["mono", "Mono", "#64748b #475569 #334155 #64748b #64748b #94a3b8"],
  ["ocean", "Ocean", "#38bdf8 #22d3ee #60a5fa #2dd4bf #818cf8 #94a3b8"],
  ["forest", "Forest", "#4ade80 #166534 #22c55e #15803d #a3e635 #365314"],
  ["sunset", "Sunset", "#fb923c #f97316 #ef4444 #f59e0b #e879f9 #9f1239"],
  ["earth", "Earth", "#d97706 #92400e #b45309 #78716c #ca8a04 #57534e"],
  ["arctic", "Arctic", "#bae6fd #7dd3fc #38bdf8 #e0f2fe #93c5fd #64748b"],
  ["berry", "Berry", "#f472b6 #c026d3 #e879f9 #a855f7 #d946ef #86198f"],
  ["citrus", "Citrus", "#facc15 #eab308 #84cc16 #a3e635 #f97316 #ca8a04"],
].map(([value, label, list]) => {
  const [input, storage, process, watershed, klass, output] = list.split(" ");
  return { value, label, colors: { input, storage, process, watershed, class: klass, output } };
});

export const SHAPE_STYLES = [
  { value: "default", label: "Default" },
  { value: "soft", label: "Soft corners" },
  { value: "sharp", label: "Sharp" },
  { value: "pill", label: "Pill" },
] as const;
export type ShapeStyle = (typeof SHAPE_STYLES)[number]["value"];

export const FONT_SIZES = {
  xs: { label: "Extra small", badge: 9, title: 11, detail: 10 },
  sm: { label: "Small", badge: 10, title: 13, detail: 11 },
  md: { label: "Medium", badge: 10, title: 14, detail: 12 },
  lg: { label: "Large", badge: 11, title: 16, detail: 14 },
  xl: { label: "Extra large", badge: 12, title: 18, detail: 15 },
} as const;
export type FontSize = keyof typeof FONT_SIZES;

/** What one kind of node overrides of the diagram's look; every field optional. */
export interface KindAppearance {
  shapeStyle?: ShapeStyle;
  color?: string;
  fontSize?: FontSize;
  fontColor?: string;
  colorTheme?: string;
}
type KindAppearanceMap = Partial<Record<NodeKind, KindAppearance>>;

export const SPACING_FACTORS = { compact: 0.72, balanced: 1, relaxed: 1.4 } as const;
export type Spacing = keyof typeof SPACING_FACTORS;

export interface DiagramAppearance {
  layoutDirection: "LR" | "TB";
  spacing: Spacing;
  shapeStyle: ShapeStyle;
  colorTheme: string;
  fontSize: FontSize;
  fontColor: string | null;
  kindAppearance: KindAppearanceMap;
  nodesDraggable: boolean;
  showEdgeLabels: boolean;
  showMinimap: boolean;
  showLegend: boolean;
  showContextEdges: boolean;
  diagramMode: "clean" | "detailed";
}

export const DEFAULT_DIAGRAM_APPEARANCE: DiagramAppearance = {
  layoutDirection: "LR",
  spacing: "balanced",
  shapeStyle: "default",
  colorTheme: "slate",
  fontSize: "md",
  fontColor: null,
  kindAppearance: {},
  nodesDraggable: false,
  showEdgeLabels: false,
  showMinimap: false,
  showLegend: true,
  showContextEdges: false,
  diagramMode: "clean",
};

const oneOf = <T extends string>(value: unknown, allowed: readonly T[]): T | undefined => (allowed.includes(value as T) ? (value as T) : undefined);

/** The stored appearance, each field kept only when valid. */
export function readDiagramAppearance(raw: unknown): DiagramAppearance {
  const a = { ...DEFAULT_DIAGRAM_APPEARANCE };
  if (!isPlainObject(raw)) return a;
  a.layoutDirection = oneOf(raw.layoutDirection, ["LR", "TB"] as const) ?? a.layoutDirection;
  a.spacing = oneOf(raw.spacing, Object.keys(SPACING_FACTORS) as Spacing[]) ?? a.spacing;
  a.shapeStyle =
    oneOf(
      raw.shapeStyle,
      SHAPE_STYLES.map((s) => s.value),
    ) ?? a.shapeStyle;
  a.colorTheme =
    oneOf(
      raw.colorTheme,
      DIAGRAM_COLOR_PRESETS.map((p) => p.value),
    ) ?? a.colorTheme;
  a.fontSize = oneOf(raw.fontSize, Object.keys(FONT_SIZES) as FontSize[]) ?? a.fontSize;
  a.fontColor = normalizeHex(raw.fontColor);
  a.kindAppearance = readKindAppearance(raw.kindAppearance);
  a.diagramMode = oneOf(raw.diagramMode, ["clean", "detailed"] as const) ?? a.diagramMode;
  for (const key of ["nodesDraggable", "showEdgeLabels", "showMinimap", "showLegend", "showContextEdges"] as const) {
    if (typeof raw[key] === "boolean") a[key] = raw[key];
  }
  return a;
}

const KINDS: NodeKind[] = ["input", "storage", "process", "watershed", "class", "output"];

/** Per-kind overrides: invalid fields are left out, and so is a kind left without any. */
function readKindAppearance(raw: unknown): KindAppearanceMap {
  const out: KindAppearanceMap = {};
  if (!isPlainObject(raw)) return out;
  for (const kind of KINDS) {
    const k = raw[kind];
    if (!isPlainObject(k)) continue;
    const shapeStyle = oneOf(
      k.shapeStyle,
      SHAPE_STYLES.map((s) => s.value),
    );
    const color = normalizeHex(k.color);
    const fontSize = oneOf(k.fontSize, Object.keys(FONT_SIZES) as FontSize[]);
    const fontColor = normalizeHex(k.fontColor);
    const colorTheme = oneOf(
      k.colorTheme,
      DIAGRAM_COLOR_PRESETS.map((p) => p.value),
    );
    const entry: KindAppearance = {
      ...(shapeStyle ? { shapeStyle } : {}),
      ...(color ? { color } : {}),
      ...(fontSize ? { fontSize } : {}),
      ...(fontColor ? { fontColor } : {}),
      ...(colorTheme ? { colorTheme } : {}),
    };
    if (Object.keys(entry).length) out[kind] = entry;
  }
  return out;
}

/**
 * The overrides with one field of one kind set, or cleared when `value` is
 * null; clearing the kind's last field removes its entry.
 */
export function setKindOverride<F extends keyof KindAppearance>(
  map: KindAppearanceMap,
  kind: NodeKind,
  field: F,
  value: KindAppearance[F] | null,
): KindAppearanceMap {
  const entry: KindAppearance = { ...map[kind] };
  if (value === null || value === undefined) delete entry[field];
  else entry[field] = value;
  const next = { ...map };
  if (Object.keys(entry).length) next[kind] = entry;
  else delete next[kind];
  return next;
}

/** How a node of one kind is drawn once its overrides are applied to the diagram's look. */
export interface KindLook {
  accent: string;
  /** Slate and mono draw borders and dots more softly. */
  quiet: boolean;
  shapeStyle: ShapeStyle;
  fontSize: FontSize;
  fontColor: string | undefined;
}

export function kindLook(kind: NodeKind, a: DiagramAppearance): KindLook {
  const own = a.kindAppearance[kind] ?? {};
  const theme = own.colorTheme ?? a.colorTheme;
  const quiet = theme === "slate" || theme === "mono";
  const accent = own.color ?? presetColors(theme)[kind];
  return {
    accent,
    quiet,
    shapeStyle: own.shapeStyle ?? a.shapeStyle,
    fontSize: own.fontSize ?? a.fontSize,
    fontColor: own.fontColor ?? a.fontColor ?? (kind === "process" && !quiet ? accent : undefined),
  };
}

/** Saved node positions: entries without two finite numbers are left out. */
export function readPositions(raw: unknown): Record<string, { x: number; y: number }> {
  const out: Record<string, { x: number; y: number }> = {};
  if (!isPlainObject(raw)) return out;
  for (const [id, p] of Object.entries(raw)) {
    if (isPlainObject(p) && Number.isFinite(p.x) && Number.isFinite(p.y)) out[id] = { x: p.x as number, y: p.y as number };
  }
  return out;
}

function presetColors(value: string): PresetColors {
  return (DIAGRAM_COLOR_PRESETS.find((p) => p.value === value) ?? DIAGRAM_COLOR_PRESETS[0]).colors;
}

/** Corner radius of a node in px; "pill" gives half the smaller side. */
export function cornerRadius(shape: ShapeStyle, kind: NodeKind, width: number, height: number): number {
  if (shape === "soft") return 16;
  if (shape === "sharp") return 2;
  if (shape === "pill" || kind === "input" || kind === "output") return Math.min(width, height) / 2;
  return { storage: 6, process: 2, watershed: 16, class: 2 }[kind];
}
