// The source editor's "Match theme" colours: six colours derived in OKLCH from
// the accent of the current theme. The other syntax themes are fixed palettes.
import { syntaxPalette, type Palette } from "@/lib/editor-look";
import { hexToOklch, isHexColor, oklchToHexInGamut } from "./colour";

const FALLBACK_ACCENT = "#0f7c86";

export function accentSyntaxPalette(accent: string | undefined, mode: "light" | "dark"): Palette {
  const valid = isHexColor(accent);
  const { c, h } = valid ? hexToOklch(accent) : { c: 0.1, h: 200 };
  const dark = mode === "dark";
  const chroma = c < 0.04 ? 0 : dark ? 0.11 : 0.14;
  const base = dark ? 0.82 : 0.48;
  const turn = (deg: number) => (((h + deg) % 360) + 360) % 360;
  return {
    directive: oklchToHexInGamut(base, chroma, h),
    delimiter: oklchToHexInGamut(dark ? 0.88 : 0.4, 0.8 * chroma, h),
    algorithm: oklchToHexInGamut(base, chroma, turn(120)),
    storage: oklchToHexInGamut(base, chroma, turn(-120)),
    number: dark ? "#e5e7eb" : "#1f2937",
    comment: oklchToHexInGamut(dark ? 0.7 : 0.55, 0.02, h),
  };
}

/** The palette of the user's syntax theme; `accent` is the current theme's accent for the mode. */
export function editorSyntaxPalette(editor: Record<string, unknown>, mode: "light" | "dark", accent: string | undefined): Palette {
  return editor.syntax_theme === "theme" ? accentSyntaxPalette(isHexColor(accent) ? accent : FALLBACK_ACCENT, mode) : syntaxPalette(editor, mode);
}
