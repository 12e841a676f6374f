import { describe, expect, it } from "vitest";
import { hexToOklch } from "./colour";
import { accentSyntaxPalette, editorSyntaxPalette } from "./syntax-palette";

const KINDS = ["directive", "delimiter", "algorithm", "storage", "comment"] as const;

describe("match-theme syntax colours", () => {
  it.each([
    ["light", "#0f7c86", 0.48, 0.4, 0.55, "#1f2937"],
    ["dark", "#5bd0d6", 0.82, 0.88, 0.7, "#e5e7eb"],
  ] as const)("%s mode: lightness per kind, hues around the accent's", (mode, accent, base, delimiter, comment, number) => {
    const p = accentSyntaxPalette(accent, mode);
    const l = Object.fromEntries(KINDS.map((k) => [k, hexToOklch(p[k]!)]));
    expect(l.directive!.l).toBeCloseTo(base, 2);
    expect(l.algorithm!.l).toBeCloseTo(base, 2);
    expect(l.delimiter!.l).toBeCloseTo(delimiter, 2);
    expect(l.comment!.l).toBeCloseTo(comment, 2);
    expect(p.number).toBe(number);
    const h = hexToOklch(accent).h;
    const diff = (a: number, b: number) => ((a - b + 540) % 360) - 180;
    expect(Math.abs(diff(l.directive!.h, h))).toBeLessThan(4);
    expect(diff(l.algorithm!.h, h)).toBeCloseTo(120, -1);
    expect(diff(l.storage!.h, h)).toBeCloseTo(-120, -1);
  });

  it("a grey accent gives greys", () => {
    const p = accentSyntaxPalette("#777777", "light");
    for (const k of ["directive", "delimiter", "algorithm", "storage"] as const) expect(hexToOklch(p[k]!).c).toBeLessThan(0.002);
  });

  it("an accent that is no colour counts as hue 200, and only the theme choice derives colours", () => {
    expect(accentSyntaxPalette("nonsense", "light")).toEqual(accentSyntaxPalette(undefined, "light"));
    expect(hexToOklch(accentSyntaxPalette(undefined, "light").directive!).h).toBeCloseTo(200, -1);
    expect(editorSyntaxPalette({ syntax_theme: "default" }, "light", "#ff0000")).toEqual({});
    expect(editorSyntaxPalette({ syntax_theme: "theme" }, "light", undefined)).toEqual(accentSyntaxPalette("#0f7c86", "light"));
  });
});
