import { describe, expect, it } from "vitest";
import { editorLook, fontStack, syntaxPalette } from "./editor-look";

describe("editor look", () => {
  it("clamps the font size and indentation and reads the line height", () => {
    expect(editorLook({ font_size: 40, tab_size: 0, line_height: "relaxed" })).toMatchObject({ fontSize: 24, tabSize: 1, lineHeight: 1.7 });
    expect(editorLook({ line_height: "huge" })).toMatchObject({ fontSize: 13, tabSize: 2, lineHeight: 1.5, lineNumbers: true, wordWrap: false });
  });

  it.each([
    [{ font_family: "Fira Code; color:red" }, '"Fira Code colorred", var(--font-mono)'],
    [{ font_family: "custom", custom_font: "My Mono" }, '"My Mono", var(--font-mono)'],
    [{ font_family: "default" }, "var(--font-mono)"],
  ])("font of %j", (prefs, stack) => expect(fontStack(prefs)).toBe(stack));

  it("custom colours lay valid user colours over the vivid light palette in both modes", () => {
    const prefs = { syntax_theme: "custom", syntax_colors: { comment: " #ABC ", number: "red" } };
    for (const mode of ["light", "dark"] as const) {
      expect(syntaxPalette(prefs, mode)).toEqual({
        directive: "#1d4ed8",
        delimiter: "#6d28d9",
        algorithm: "#a21caf",
        storage: "#c2410c",
        number: "#0f766e",
        comment: "#abc",
      });
    }
    expect(syntaxPalette({ syntax_theme: "nonsense" }, "dark")).toEqual({});
  });
});
