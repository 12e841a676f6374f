import { describe, expect, it } from "vitest";
import { commandInFiles, consoleStatus, draggedConsoleHeight, logLineLevel, mostSevere, problemSummary } from "./console-problems";

describe("output lines", () => {
  it.each([
    ["ERROR : bad file", "error"],
    ["  warning: slow", "warning"],
    ["Errors: none", null],
    ["an ERROR inside", null],
    ["WARNING", "warning"],
  ])("%j is coloured as %s", (line, level) => {
    expect(logLineLevel(line)).toBe(level);
  });
});

describe("problem summary", () => {
  const report = (issue: Record<string, unknown>, extra: Record<string, unknown> = {}) => ({
    issues: [{ source: "other" }, { source: "raven_errors", ...issue }],
    ...extra,
  });

  it("reads Raven's entries, strips the level tag, sorts by level and names the file", () => {
    const s = problemSummary(
      report({
        file: "Raven_errors.txt",
        entries: [
          { severity: "advisory", message: "ADVISORY: check units" },
          { severity: "debug", message: "noise" },
          { severity: "warning", message: "warning :  slow step" },
          { severity: "error", message: "ERROR: Unable to read model.rvh" },
          { severity: "error", message: "Error:second" },
        ],
      }),
      { errors: [{ message: "No gauge", file: "model.rvt" }], warnings: [{ message: "Short period" }] },
      ["Model.RVI", "Model.RVH", "model.rvt"],
    );
    expect(s.raven).toEqual([
      { level: "error", message: "Unable to read model.rvh", source: "raven", file: "Model.RVH" },
      { level: "error", message: "second", source: "raven" },
      { level: "warning", message: "slow step", source: "raven" },
      { level: "advisory", message: "check units", source: "raven" },
    ]);
    expect(s.check).toEqual([
      { level: "error", message: "No gauge", source: "check", file: "model.rvt" },
      { level: "warning", message: "Short period", source: "check" },
    ]);
    expect(s.all).toHaveLength(6);
    expect(s.counts).toEqual({ error: 3, warning: 2, advisory: 1 });
    expect(s.ravenLogFile).toBe("Raven_errors.txt");
  });

  it("falls back to the preview, the report's file name, and to nothing", () => {
    const s = problemSummary(report({ preview: [{ severity: "advisory", message: "one" }] }, { raven_errors_file: "run_Raven_errors.txt" }), null, []);
    expect(s.all).toEqual([{ level: "advisory", message: "one", source: "raven" }]);
    expect(s.ravenLogFile).toBe("run_Raven_errors.txt");
    const empty = problemSummary(undefined, undefined, []);
    expect(empty.all).toEqual([]);
    expect(empty.ravenLogFile).toBeUndefined();
  });

  it.each([
    [{ error: 2, warning: 1, advisory: 0 }, "2 errors"],
    [{ error: 0, warning: 1, advisory: 3 }, "1 warning"],
    [{ error: 0, warning: 0, advisory: 1 }, "1 advisory"],
    [{ error: 0, warning: 0, advisory: 2 }, "2 advisories"],
  ])("the collapsed bar counts %j as %s", (counts, text) => {
    expect(mostSevere(counts)?.text).toBe(text);
  });
});

describe("console bar", () => {
  it.each([
    [{ runInProgress: true }, "Running…"],
    [{ runInProgress: true, lastLine: "  Day 3  " }, "Running · Day 3"],
    [{ runInProgress: false, failure: { status: "failed" as const, firstError: " ERROR bad " } }, "Run failed · ERROR bad"],
    [{ runInProgress: false, failure: { status: "cancelled" as const } }, "Run cancelled"],
    [{ runInProgress: false, completion: { message: "12 s" } }, "Run completed · 12 s"],
    [{ runInProgress: false }, "Console"],
  ])("status of %j", (input, text) => {
    expect(consoleStatus(input).text).toBe(text);
  });

  it.each([
    [200, -1000, 900, 540],
    [200, 2000, 900, 100],
    [200, -50, 900, 250],
    [200, -50, 100, 100],
  ])("from %i px moved by %i px in a %i px window gives %i px", (start, dy, inner, expected) => {
    expect(draggedConsoleHeight(start, 500, 500 + dy, inner)).toBe(expected);
  });
});

describe("locating Raven's messages", () => {
  const texts = [
    { filename: "m.rvh", content: ":SubBasins\n:EndSubBasins\n" },
    { filename: "m.rvi", content: ":StartDate 2000-01-01\r\n# :AggregatedVariable in a comment\r\n  :AggregatedVariable FAST_RES MyGroup\r\n" },
  ];
  it("finds the command an ERROR names in the file that writes it, with its line", () => {
    expect(commandInFiles("ERROR    : ParseInput: :AggregatedVariable - invalid HRU Group used. Must define using :DefineHRUGroups command.", texts)).toEqual({
      file: "m.rvi",
      line: 3,
    });
    expect(commandInFiles("ERROR : no such thing :Nowhere", texts)).toBeUndefined();
    const s = problemSummary(
      { issues: [{ source: "raven_errors", entries: [{ severity: "error", message: "ERROR : :AggregatedVariable command: invalid HRU Group" }] }] },
      null,
      ["m.rvh", "m.rvi"],
      texts,
    );
    expect(s.raven).toEqual([{ level: "error", message: ":AggregatedVariable command: invalid HRU Group", source: "raven", file: "m.rvi", line: 3 }]);
  });
});
