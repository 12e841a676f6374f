import { describe, expect, it } from "vitest";
import {
  contrastRatio,
  syntaxContrastNote,
  executablePathsIn,
  healthTone,
  installSteps,
  isInAppNavigation,
  listedPages,
  parseNumberField,
  resetSectionValue,
  resolvePageId,
  startOverrides,
  unsavedLabel,
  withoutPaths,
} from "./settings-values";

describe("pages", () => {
  it.each([
    ["project", false, "general"],
    ["project", true, "project"],
    ["nope", true, "general"],
    [undefined, true, "general"],
    ["raven", false, "raven"],
  ])("initial page %s with project %s → %s", (id, hasProject, page) => expect(resolvePageId(id, hasProject)).toBe(page));

  it.each([
    ["sim", true, ["simulation"]],
    [" SYS ", true, ["system"]],
    ["pro", false, []],
    ["pro", true, ["project"]],
  ])("search %j", (search, hasProject, ids) => expect(listedPages(search, hasProject).map((p) => p.id)).toEqual(ids));

  it.each([
    [false, false, null],
    [true, false, "Unsaved global"],
    [false, true, "Unsaved project"],
    [true, true, "Unsaved global + project"],
  ])("unsaved %s %s", (g, p, text) => expect(unsavedLabel(g, p)).toBe(text));
});

describe("fields and sections", () => {
  it.each([
    ["", 0],
    ["  ", 0],
    ["abc", null],
    ["-10", -10],
    ["2.5", 2.5],
  ])("number field %j → %s", (text, n) => expect(parseNumberField(text)).toBe(n));

  it("reset lays the server's section over the built-in one, whole", () => {
    expect(resetSectionValue({ calendar: "gregorian" }, { calendar: "standard", max_parallel_runs: 1 })).toEqual({
      calendar: "gregorian",
      max_parallel_runs: 1,
    });
    expect(resetSectionValue(undefined, { a: 1 })).toEqual({ a: 1 });
    expect(resetSectionValue("x", { a: 1 })).toBe("x");
  });

  it("switching overrides on keeps four keys, the project's first, then the global ones, then fixed", () => {
    const project = { visualization: { default_chart_type: "fdc", show_grid: false }, data_formats: { number_precision: 2 } };
    const global = { data_formats: { date_format: "DD/MM/YYYY" } };
    expect(startOverrides(project, global)).toEqual({
      visualization: { default_chart_type: "fdc" },
      data_formats: { number_precision: 2, date_format: "DD/MM/YYYY", timestamp_format: "24h" },
    });
  });
});

describe("engine texts", () => {
  it("strips the numbering of install steps", () => {
    expect(installSteps(["1. Download", "2) Unzip  ", "  3 . Set the path", ""])).toEqual(["Download", "Unzip", "Set the path"]);
  });
  it.each([
    ["Healthy", "success"],
    ["ok", "success"],
    ["degraded", "warning"],
    ["unknown", "warning"],
    ["unhealthy", "danger"],
    [undefined, "danger"],
  ])("health %s → %s", (status, tone) => expect(healthTone(status)).toBe(tone));
});

describe("importing executable paths", () => {
  const doc = { raven: { executable_path: "/opt/Raven", extra: 1 }, ostrich: { executable_path: "  " }, preferences: {} };
  it("lists only non-blank paths", () => expect(executablePathsIn(doc)).toEqual([{ tool: "raven", path: "/opt/Raven" }]));
  it("drops the refused paths and keeps the rest", () => {
    expect(withoutPaths(doc, ["raven"])).toEqual({ raven: { extra: 1 }, ostrich: { executable_path: "  " }, preferences: {} });
  });
});

describe("held links", () => {
  const origin = "http://127.0.0.1:5180";
  const click = (href: string | null, extra: Partial<Parameters<typeof isInAppNavigation>[0]> = {}) =>
    isInAppNavigation({ href, resolved: new URL(href ?? "", origin + "/"), origin, target: "", button: 0, modifier: false, ...extra });
  it.each([
    ["/project/x/run", {}, true],
    ["#", {}, false],
    ["mailto:a@b.c", {}, false],
    ["javascript:void(0)", {}, false],
    ["https://raven.uwaterloo.ca", {}, false],
    ["/x", { target: "_blank" }, false],
    ["/x", { modifier: true }, false],
    ["/x", { button: 1 }, false],
  ])("%s %j", (href, extra, held) => expect(click(href, extra)).toBe(held));
});

describe("syntax colour contrast", () => {
  it("uses the WCAG ratio", () => {
    expect(contrastRatio("#000000", "#ffffff")).toBeCloseTo(21, 5);
    expect(contrastRatio("#777777", "#ffffff")).toBeCloseTo(4.48, 2);
  });
  it.each([
    [["#ffff00"], "light"],
    [["#0000aa"], "dark"],
    [["#ffff00", "#0000aa"], "light and dark"],
    [["#888888"], null],
  ])("%j → %s", (colors, where) => {
    const note = syntaxContrastNote(colors);
    if (where === null) expect(note).toBeNull();
    else expect(note).toBe(`Some colors are hard to read on the ${where} background. The same colors are used in light and dark mode.`);
  });
});
