// The source editor's look from the user's editor preferences: the palette of
// the syntax theme and the font, size and spacing choices.
import { isPlainObject } from "./storage";

/** The kinds of text the source editor colours; "plain" keeps the text colour. */
export type RavenTokenKind = "directive" | "delimiter" | "algorithm" | "storage" | "number" | "comment" | "plain";
export type ColouredKind = Exclude<RavenTokenKind, "plain">;
const TOKEN_KINDS: ColouredKind[] = ["directive", "delimiter", "algorithm", "storage", "number", "comment"];
export type Palette = Partial<Record<ColouredKind, string>>;

const FIXED: Record<string, Record<"light" | "dark", string[]>> = {
  muted: {
    light: ["#1f2937", "#374151", "#4b5563", "#4b5563", "#1f2937", "#6b7280"],
    dark: ["#e5e7eb", "#d1d5db", "#b6bec9", "#b6bec9", "#e5e7eb", "#9ca3af"],
  },
  vivid: {
    light: ["#1d4ed8", "#6d28d9", "#a21caf", "#c2410c", "#0f766e", "#15803d"],
    dark: ["#60a5fa", "#c4b5fd", "#f0abfc", "#fdba74", "#5eead4", "#4ade80"],
  },
  "high-contrast": {
    light: ["#1e3a8a", "#581c87", "#86198f", "#9a3412", "#000000", "#166534"],
    dark: ["#bfdbfe", "#e9d5ff", "#f5d0fe", "#fed7aa", "#ffffff", "#bbf7d0"],
  },
};

const fromList = (list: string[]): Palette => Object.fromEntries(TOKEN_KINDS.map((k, i) => [k, list[i]!]));

/** The palette of the fixed and custom syntax themes; the default theme keeps the stylesheet colours. */
export function syntaxPalette(editor: Record<string, unknown>, mode: "light" | "dark"): Palette {
  const theme = String(editor.syntax_theme ?? "default");
  if (FIXED[theme]) return fromList(FIXED[theme][mode]);
  if (theme !== "custom") return {};
  const out = fromList(FIXED.vivid!.light);
  const colours = isPlainObject(editor.syntax_colors) ? editor.syntax_colors : {};
  for (const k of TOKEN_KINDS) {
    const c = typeof colours[k] === "string" ? colours[k].trim() : "";
    if (/^#([0-9a-f]{3}|[0-9a-f]{6})$/i.test(c)) out[k] = c.toLowerCase();
  }
  return out;
}

interface EditorLook {
  fontSize: number;
  lineHeight: number;
  tabSize: number;
  fontFamily: string;
  ligatures: boolean;
  wordWrap: boolean;
  showWhitespace: boolean;
  lineNumbers: boolean;
  activeLine: boolean;
  italicComments: boolean;
  boldCommands: boolean;
}

const LINE_HEIGHTS: Record<string, number> = { compact: 1.35, default: 1.5, relaxed: 1.7 };

export function fontStack(editor: Record<string, unknown>): string {
  const chosen = editor.font_family === "custom" ? editor.custom_font : editor.font_family === "default" ? "" : editor.font_family;
  const name = String(chosen ?? "")
    .replace(/[^\p{L}\p{N} ._-]/gu, "")
    .trim()
    .slice(0, 60);
  return name ? `"${name}", var(--font-mono)` : "var(--font-mono)";
}

export function editorLook(editor: Record<string, unknown>): EditorLook {
  const size = Number(editor.font_size);
  const tab = Math.floor(Number(editor.tab_size));
  return {
    fontSize: Number.isFinite(size) ? Math.min(24, Math.max(9, size)) : 13,
    lineHeight: LINE_HEIGHTS[String(editor.line_height)] ?? 1.5,
    tabSize: Number.isFinite(tab) ? Math.max(1, tab) : 2,
    fontFamily: fontStack(editor),
    ligatures: editor.ligatures !== false,
    wordWrap: editor.word_wrap === true,
    showWhitespace: editor.show_whitespace === true,
    lineNumbers: editor.show_line_numbers !== false,
    activeLine: editor.highlight_active_line !== false,
    italicComments: editor.italic_comments === true,
    boldCommands: editor.bold_commands === true,
  };
}
