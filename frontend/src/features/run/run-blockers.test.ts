import { describe, expect, it } from "vitest";
import { blockerItems, blockerLink, itemFileText, nextRunWarningsText, runQaText, runRavenLogText, type BlockerInput } from "./run-blockers";

const none: BlockerInput = {
  preflightErrors: [],
  preflightWarnings: [],
  workflowErrors: [],
  workflowWarnings: [],
  forcingReasons: null,
  ravenUnavailableMessage: null,
};

describe("pre-run blockers", () => {
  it("lists a missing file once when the server and the model files both report it", () => {
    const { errors } = blockerItems({
      ...none,
      preflightErrors: [{ severity: "error", category: "missing_file", message: "Required file not found: model.rvh", file: "model.rvh" }],
      workflowErrors: [{ file: ".rvh", field: "file", message: "Watershed structure (.rvh) is missing" }],
    });
    expect(errors.map((e) => e.title)).toEqual(["model.rvh · missing_file"]);
  });

  it("titles items, adds forcing reasons and Raven, and keeps different findings", () => {
    const { errors, warnings } = blockerItems({
      ...none,
      preflightErrors: [{ message: "A" }, { message: "A" }, { category: "dates", message: "B" }],
      preflightWarnings: [{ severity: "warning", file: "model.rvi", message: "W" }],
      forcingReasons: ["No forcing"],
      ravenUnavailableMessage: "Raven executable is not configured or not reachable.",
    });
    expect(errors.map((e) => [e.title, e.message])).toEqual([
      ["Model setup", "A"],
      ["dates", "B"],
      ["Forcing data", "No forcing"],
      ["Raven executable", "Raven executable is not configured or not reachable."],
    ]);
    expect(errors.at(-1)!.id).toBe("raven-unavailable");
    expect(warnings.map((w) => [w.severity, w.title])).toEqual([["warning", "model.rvi"]]);
  });

  it.each([
    [{ file: "model.rvh" }, "Open", "/project/p/file/model.rvh"],
    [{ file: "other.rvc" }, "Create", "/project/p/config?focus=rvc"],
    [{ file: "notes.txt" }, "Review", "/project/p/config"],
    [{ file: null }, "Review", "/project/p/config"],
  ])("an item about %j links to %s", (over, label, to) => {
    const item = { id: "x", severity: "error" as const, title: "t", message: "m", suggestion: null, ...over };
    expect(blockerLink(item, "p", ["model.rvh"])).toEqual({ label, to });
  });

  it("leaves out a bare extension the message already names", () => {
    const item = { id: "x", severity: "error" as const, title: "t", message: "The .rvh file is missing", suggestion: null, file: ".rvh" };
    expect(itemFileText(item)).toBeNull();
    expect(itemFileText({ ...item, file: "model.rvh" })).toBe("model.rvh");
  });
});

describe("warning counts say which run they are of", () => {
  it.each([
    [runQaText(1, 2), "This run · Quillmoor QA: 1 error · 2 warnings"],
    [runQaText(0, 1), "This run · Quillmoor QA: 0 errors · 1 warning"],
    [runRavenLogText("2 warnings"), "This run · Raven log: 2 warnings"],
    [nextRunWarningsText(3), "3 warnings for the next run — you can still run."],
  ])("%s", (text, expected) => expect(text).toBe(expected));
});
