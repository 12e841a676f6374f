import { describe, expect, it } from "vitest";
import {
  appendLines,
  CONSOLE_LINE_LIMIT,
  finishedRunLines,
  firstErrorLine,
  mergeStoredLines,
  preflightQuestion,
  preflightFailureText,
  ravenLogText,
  readChannelMessage,
  runFlags,
  runsTotalText,
  splitMessages,
  statusAction,
  type RunFlagsInput,
} from "./run-state";

const many = (n: number, p = "l") => Array.from({ length: n }, (_, i) => `${p}${i}`);

describe("console line buffer", () => {
  it.each([
    [0, 1, 1],
    [CONSOLE_LINE_LIMIT - 1, 1, CONSOLE_LINE_LIMIT],
    [CONSOLE_LINE_LIMIT, 1, CONSOLE_LINE_LIMIT + 1],
    [CONSOLE_LINE_LIMIT + 1, 1, CONSOLE_LINE_LIMIT + 1],
    [10, 20_000, CONSOLE_LINE_LIMIT + 1],
  ])("%i lines plus %i keep %i, the newest last", (have, add, kept) => {
    const out = appendLines(many(have, "old"), many(add, "new"));
    expect(out).toHaveLength(kept);
    expect(out.at(-1)).toBe(`new${add - 1}`);
  });
});

describe("channel messages", () => {
  it.each([
    [
      { type: "log", line: "Day 1" },
      { kind: "log", line: "Day 1" },
    ],
    [{ type: "log" }, { kind: "log", line: "" }],
    [{ status: "running" }, { kind: "status", view: { status: "running" } }],
    [
      { type: "status", status: "failed" },
      { kind: "status", view: { type: "status", status: "failed" } },
    ],
    [{ type: "progress", progress: 0.5 }, { kind: "other" }],
    [{ type: "pong" }, { kind: "other" }],
    ["ping", { kind: "other" }],
  ])("%j reads as %j", (m, expected) => {
    expect(readChannelMessage(m)).toEqual(expected);
  });
});

describe("first error line", () => {
  it.each([
    [["ok", "  error: bad file", "ERROR two"], "  error: bad file"],
    [["ERRORS found", "an ERROR inside"], null],
    [["Error"], "Error"],
  ])("%j gives %j", (lines, expected) => {
    expect(firstErrorLine(lines)).toBe(expected);
  });
});

describe("the question before a run the check expects to fail", () => {
  const errs = (n: number) => Array.from({ length: n }, (_, i) => ({ message: `m${i}`, file: "model.rvh", line: i === 0 ? 12 : null }));

  it("names one problem, or the count, shows four and points to the rest", () => {
    expect(preflightQuestion(errs(1))).toEqual({ title: "This problem will likely stop Raven", lines: [{ where: "model.rvh:12", message: "m0" }], more: null });
    const six = preflightQuestion(errs(6));
    expect(six.title).toBe("6 problems will likely stop Raven");
    expect(six.lines.map((l) => l.message)).toEqual(["m0", "m1", "m2", "m3"]);
    expect(six.more).toBe("…and 2 more in the Problems tab.");
  });

  it.each([
    ["none stops Raven", [false], "1 problem with which Raven would run without part of the model"],
    ["none of three stops Raven", [false, false, false], "3 problems with which Raven would run without part of the model"],
    ["some stop Raven", [true, false, undefined], "3 problems that would stop Raven or leave part of the model unread"],
    ["every one stops Raven, said or not", [true, undefined], "2 problems will likely stop Raven"],
  ])("says what the problems do to Raven as the service does when %s", (_, stops, title) => {
    const errors = stops.map((raven_stops, i) => ({ ...errs(stops.length)[i]!, ...(raven_stops === undefined ? {} : { raven_stops }) }));
    expect(preflightQuestion(errors).title).toBe(title);
  });

  it("fails with the messages when no one can be asked", () => {
    expect(preflightFailureText(errs(2))).toBe("m0; m1");
    expect(preflightFailureText([])).toBe("Backend preflight failed. Resolve validation errors before execution.");
  });
});

describe("the Raven log line", () => {
  it("strips the errors file's name from the Raven log message", () => {
    expect(ravenLogText("raven_errors.TXT:  2 warnings")).toBe("2 warnings");
  });
});

describe("run flags", () => {
  const base: RunFlagsInput = {
    runs: [],
    currentId: null,
    handledKey: null,
    starting: false,
    completionHandoff: false,
    preflightPending: false,
    preflightFailed: false,
    hasDataQuality: true,
    canRun: true,
    settingsLoaded: true,
    ravenAvailable: true,
  };
  const running = { execution_id: "r1", status: "running" };

  it.each<[string, Partial<RunFlagsInput>, Partial<ReturnType<typeof runFlags>>]>([
    ["ready", {}, { runInProgress: false, runDisabled: false, blocked: null, stopTarget: null }],
    ["an active run in the list", { runs: [running] }, { executionInFlight: true, runDisabled: true, startBlocked: false, stopTarget: "r1" }],
    ["an active run already seen to its end", { runs: [running], handledKey: "r1:completed" }, { executionInFlight: false, stopTarget: null }],
    ["a followed run not yet listed", { currentId: "r2" }, { executionInFlight: true, stopTarget: "r2" }],
    ["a followed run listed as finished", { currentId: "r1", runs: [{ execution_id: "r1", status: "failed" }] }, { executionInFlight: false }],
    ["a completion handoff", { currentId: "r2", completionHandoff: true }, { executionInFlight: false }],
    ["a start under way", { starting: true }, { runInProgress: true, startBlocked: false, blocked: null }],
    ["Raven missing", { ravenAvailable: false }, { startBlocked: true, blocked: "raven" }],
    ["Raven missing while settings load", { ravenAvailable: false, settingsLoaded: false }, { startBlocked: true, blocked: null }],
    ["the check loading", { preflightPending: true, canRun: false }, { runDisabled: true, blocked: null }],
    ["model files incomplete", { canRun: false }, { blocked: "setup" }],
    ["no forcing", { hasDataQuality: false }, { blocked: "setup" }],
    ["the check failed to load", { preflightFailed: true }, { blocked: "review" }],
  ])("%s", (_, over, expected) => {
    expect(runFlags({ ...base, ...over })).toMatchObject(expected);
  });
});

it("counts runs for the Run page", () => {
  expect([0, 1, 7].map(runsTotalText)).toEqual([
    "Each model run appears here.",
    "1 run in total. The latest five are shown.",
    "7 runs in total. The latest five are shown.",
  ]);
});

describe("channel batches", () => {
  it("keeps lines and status views in order, skips other messages and takes the newest progress", () => {
    const log = (line: string, progress?: number) => ({ type: "log", line, execution: { status: "running", progress } });
    const { segments, progress } = splitMessages([
      { status: "queued", progress: 0 },
      log("a", 0.1),
      log("b", 0.2),
      { type: "pong" },
      { status: "completed", progress: 1 },
      log("late"),
    ]);
    expect(segments).toEqual([
      { lines: [], view: { status: "queued", progress: 0 } },
      { lines: ["a", "b"], view: { status: "completed", progress: 1 } },
      { lines: ["late"] },
    ]);
    expect(progress).toBe(1);
    expect(splitMessages([{ type: "resources" }])).toEqual({ segments: [], progress: null });
  });

  it.each<[string | null, string | null, unknown, string]>([
    ["r1", null, "running", "ignore"],
    [null, null, "completed", "ignore"],
    ["r1", null, "completed", "finish"],
    ["r1", "r1:failed", "completed", "finish"],
    ["r1", "r1:completed", "completed", "clear"],
  ])("following %j, handled %j, a %j status: %s", (current, handled, status, kind) => {
    expect(statusAction(current, handled, status).kind).toBe(kind);
  });
});

describe("stored and live lines", () => {
  it.each<[string[], string[], string[], number | null]>([
    [["a", "b", "c"], ["b", "c", "d"], ["a", "b", "c", "d"], 0],
    [["a", "b"], ["c"], ["a", "b", "c"], 0],
    [["a", "b", "c", "d"], ["b"], ["a", "b", "c", "d"], 2],
    [["=", "R", "=", "Gen"], ["Gen"], ["=", "R", "=", "Gen"], 0],
    [["=", "R", "=", "Gen"], ["=", "Gen"], ["=", "R", "=", "Gen"], 0],
    [["a", "b"], [], ["a", "b"], null],
    [[], ["x"], ["x"], 0],
  ])("stored %j with live %j gives %j, then skips %j", (stored, live, lines, skip) => {
    expect(mergeStoredLines(stored, live)).toEqual({ lines, skip });
  });
});

describe("the console of an ended run", () => {
  it.each<[string, string[], string[], string[]]>([
    ["lines the channel dropped are filled in", ["a", "c"], ["a", "b", "c", "d"], ["a", "b", "c", "d"]],
    ["lines after the final status are added", ["a", "b"], ["a", "b", "c"], ["a", "b", "c"]],
    ["nothing shown yet", [], ["a", "b"], ["a", "b"]],
    ["nothing stored keeps what is shown", ["a"], [], ["a"]],
    ["older lines the server let go are kept", ["x", "y", "a", "b"], ["a", "b", "c"], ["x", "y", "a", "b", "c"]],
    ["a repeated first line is matched where the rest fits", ["a", "q", "a", "b"], ["a", "b", "c"], ["a", "q", "a", "b", "c"]],
    ["shown lines the run never printed give way", ["a", "zz"], ["a", "b"], ["a", "b"]],
  ])("%s", (_, shown, stored, lines) => {
    expect(finishedRunLines(shown, stored)).toEqual(lines);
  });

  it("keeps the console within its limit", () => {
    const stored = Array.from({ length: CONSOLE_LINE_LIMIT + 10 }, (_, i) => `l${i}`);
    expect(finishedRunLines([], stored)).toHaveLength(CONSOLE_LINE_LIMIT + 1);
  });
});
