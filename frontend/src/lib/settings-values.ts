// Pure rules of the Settings dialog: its pages and their search, the reading
// of the fields, the rebuilding of sections, and the texts built from answers.
import { isPlainObject } from "./storage";

export interface SettingsPage {
  id: string;
  label: string;
  group: "" | "Preferences" | "Engine";
}

export const SETTINGS_PAGES: readonly SettingsPage[] = [
  { id: "general", label: "General", group: "" },
  { id: "appearance", label: "Appearance", group: "" },
  { id: "project", label: "This project", group: "" },
  { id: "simulation", label: "Simulation", group: "Preferences" },
  { id: "visualization", label: "Visualization", group: "Preferences" },
  { id: "data", label: "Data formats", group: "Preferences" },
  { id: "editor", label: "Editor", group: "Preferences" },
  { id: "notifications", label: "Notifications", group: "Preferences" },
  { id: "raven", label: "Raven", group: "Engine" },
  { id: "ostrich", label: "Ostrich", group: "Engine" },
  { id: "system", label: "System", group: "Engine" },
];

/** The pages offered: "This project" only with a project, then those whose label holds the search text. */
export function listedPages(search: string, hasProject: boolean): SettingsPage[] {
  const needle = search.trim().toLowerCase();
  return SETTINGS_PAGES.filter((p) => (hasProject || p.id !== "project") && p.label.toLowerCase().includes(needle));
}

/** An id that names no page, or "project" without a project, is the General page. */
export function resolvePageId(id: string | undefined, hasProject: boolean): string {
  if (!id || !SETTINGS_PAGES.some((p) => p.id === id)) return "general";
  if (id === "project" && !hasProject) return "general";
  return id;
}

export function unsavedLabel(global: boolean, project: boolean): string | null {
  const parts = [global && "global", project && "project"].filter(Boolean);
  return parts.length ? `Unsaved ${parts.join(" + ")}` : null;
}

/** The typed text as a number: empty is 0, text that is no number is ignored (null). */
export function parseNumberField(text: string): number | null {
  if (text.trim() === "") return 0;
  const n = Number(text);
  return Number.isNaN(n) ? null : n;
}

/** Switches on unless false, or off unless true. */
export function switchOn(value: unknown, onByDefault: boolean): boolean {
  return onByDefault ? value !== false : value === true;
}

/** A section rebuilt for "Reset": the server's section over the built-in one. */
export function resetSectionValue(server: unknown, builtIn: unknown): unknown {
  if (isPlainObject(server) && isPlainObject(builtIn)) return { ...builtIn, ...server };
  return server !== undefined ? server : builtIn;
}

const section = (o: unknown, key: string): Record<string, unknown> => {
  const v = isPlainObject(o) ? o[key] : undefined;
  return isPlainObject(v) ? v : {};
};

/** The project overrides kept when "Use project overrides" is switched on. */
export function startOverrides(project: unknown, global: unknown): Record<string, unknown> {
  const pick = (sec: string, key: string, fallback: unknown) => section(project, sec)[key] ?? section(global, sec)[key] ?? fallback;
  return {
    visualization: { default_chart_type: pick("visualization", "default_chart_type", "hydrograph") },
    data_formats: {
      number_precision: pick("data_formats", "number_precision", 4),
      date_format: pick("data_formats", "date_format", "YYYY-MM-DD"),
      timestamp_format: pick("data_formats", "timestamp_format", "24h"),
    },
  };
}

/** Install instructions without their leading "1.", "2)" and blanks. */
export function installSteps(instructions: unknown): string[] {
  const list = Array.isArray(instructions) ? instructions : typeof instructions === "string" ? instructions.split("\n") : [];
  return list
    .filter((s): s is string => typeof s === "string")
    .map((s) => s.replace(/^\s*\d+\s*[.)]\s*/, "").trim())
    .filter((s) => s !== "");
}

type HealthTone = "success" | "warning" | "danger";

export function healthTone(status: unknown): HealthTone {
  const s = String(status ?? "").toLowerCase();
  if (s === "healthy" || s === "ok") return "success";
  if (s === "degraded" || s === "warning" || s === "unknown") return "warning";
  return "danger";
}

export const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);

export type ExecutableTool = "raven" | "ostrich";

/** The executable paths a settings file would set, in the order Raven, Ostrich. */
export function executablePathsIn(document: unknown): { tool: ExecutableTool; path: string }[] {
  const out: { tool: ExecutableTool; path: string }[] = [];
  for (const tool of ["raven", "ostrich"] as const) {
    const path = section(document, tool).executable_path;
    if (typeof path === "string" && path.trim() !== "") out.push({ tool, path });
  }
  return out;
}

/** The settings file without the paths that failed their test, so the current ones stay. */
export function withoutPaths(document: Record<string, unknown>, tools: readonly ExecutableTool[]): Record<string, unknown> {
  const out = { ...document };
  for (const tool of tools) {
    const { executable_path: _dropped, ...rest } = section(out, tool);
    out[tool] = rest;
  }
  return out;
}

interface LinkClick {
  href: string | null;
  resolved: URL;
  origin: string;
  target: string;
  button: number;
  modifier: boolean;
}

/** Whether a click on a link would move within the application, so unsaved changes must be confirmed first. */
export function isInAppNavigation(c: LinkClick): boolean {
  if (c.href === null || c.href === "" || c.href.startsWith("#")) return false;
  if (c.button !== 0 || c.modifier || (c.target !== "" && c.target !== "_self")) return false;
  if (c.resolved.protocol === "mailto:" || c.resolved.protocol === "javascript:") return false;
  return c.resolved.origin === c.origin;
}

/** The token kinds that carry a syntax colour: key, label and an example. */
export const SYNTAX_TOKENS = [
  { key: "directive", label: "Commands", example: ":SoilModel, :HydrologicProcesses" },
  { key: "delimiter", label: "Table headers", example: ":Attributes, :Units" },
  { key: "algorithm", label: "Methods and options", example: "SOIL_BALANCE, PET_HARGREAVES" },
  { key: "storage", label: "State variables", example: "SOIL[0], SNOW, PONDED_WATER" },
  { key: "number", label: "Numbers", example: "0.35, 1e-3" },
  { key: "comment", label: "Comments", example: "# notes" },
] as const;

function luminance(hex: string): number {
  const h = hex.replace(/^#/, "");
  const full = h.length === 3 ? [...h].map((c) => c + c).join("") : h;
  const [r, g, b] = [0, 2, 4].map((i) => {
    const c = parseInt(full.slice(i, i + 2), 16) / 255;
    return c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** The WCAG contrast ratio of two colours. */
export function contrastRatio(a: string, b: string): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
}

const EDITOR_BACKGROUNDS = { light: "#ffffff", dark: "#17212b" } as const;

/** The note for custom syntax colours that are hard to read on an editor background, or none. */
export function syntaxContrastNote(colors: readonly string[]): string | null {
  const valid = colors.filter((c) => /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c));
  const poor = (["light", "dark"] as const).filter((m) => valid.some((c) => contrastRatio(c, EDITOR_BACKGROUNDS[m]) < 3));
  if (poor.length === 0) return null;
  const where = poor.length === 2 ? "light and dark" : poor[0];
  return `Some colors are hard to read on the ${where} background. The same colors are used in light and dark mode.`;
}
