import { afterEach, describe, expect, it, vi } from "vitest";
import {
  discardCalibrationSession,
  forgetCalibrationSession,
  isNotImproved,
  mergeStatusMessage,
  parameterText,
  readCalibrationSession,
  rememberCalibrationSession,
  sessionLabel,
  shownSession,
  statusNotice,
} from "./calibration-session";
import { parameterKeyLabel, rangeText, sharingNote, sigText } from "@/lib/parameter-keys";

describe("remembered sessions", () => {
  afterEach(() => vi.unstubAllGlobals());
  it("stores per project and survives storage that throws", () => {
    const store = new Map<string, string>();
    vi.stubGlobal("window", {
      sessionStorage: {
        getItem: (k: string) => store.get(k) ?? null,
        setItem: (k: string, v: string) => store.set(k, v),
        removeItem: (k: string) => store.delete(k),
      },
    });
    rememberCalibrationSession("p1", "c1");
    expect(store.get("calibration_id_p1")).toBe("c1");
    discardCalibrationSession("p1");
    expect(readCalibrationSession("p1")).toBe("");
    forgetCalibrationSession("p1");
    expect(readCalibrationSession("p1")).toBeUndefined();

    const fail = () => {
      throw new Error("denied");
    };
    vi.stubGlobal("window", {
      get sessionStorage() {
        return fail();
      },
    });
    expect(readCalibrationSession("p1")).toBeUndefined();
    expect(() => rememberCalibrationSession("p1", "c")).not.toThrow();
  });

  it.each([
    ["u", "s", "u"],
    [null, "s", "s"],
    [null, "", undefined],
    [null, undefined, "newest"],
  ])("url %s, stored %s shows %s", (url, stored, shown) => {
    expect(shownSession(url, stored, [{ calibration_id: "newest" }, { calibration_id: "older" }])).toBe(shown);
  });
});

describe("a live message", () => {
  const prev = {
    calibration_id: "c",
    status: "running",
    max_iterations: 50,
    message: "m",
    baseline_objective: 0.4,
    best_objective: 0.6,
    rvp_file: "a.rvp",
    parameters_applied: false,
  };
  it("takes the message's counts and best, else zero and null, and keeps the rest", () => {
    const m = mergeStatusMessage(prev, { type: "status", status: "completed", parameters_applied: true }, "c");
    expect(m).toMatchObject({
      status: "completed",
      current_iteration: 0,
      max_iterations: 50,
      best_objective: null,
      best_parameters: null,
      message: "m",
      baseline_objective: 0.4,
      rvp_file: "a.rvp",
      parameters_applied: false,
    });
    const first = mergeStatusMessage(undefined, { status: "failed", message: "Calibration not found" }, "x");
    expect(first).toMatchObject({
      calibration_id: "x",
      status: "failed",
      max_iterations: 1000,
      message: "Calibration not found",
      baseline_objective: null,
      improved_over_baseline: null,
    });
  });
});

it.each([
  [{ status: "completed" }, ["success", "Calibration completed", "Review the calibrated parameters before accepting them into your project."]],
  [{ status: "failed", message: "Raven broke" }, ["error", "Calibration failed", "Raven broke"]],
  [{ status: "stopped" }, ["info", "Calibration stopped", "Optimization was stopped."]],
  [{ status: "interrupted" }, ["info", "Calibration interrupted", "The server restarted during calibration. Last saved progress is shown."]],
])("notice of %j", (s, [kind, title, description]) => {
  expect(statusNotice(s)).toEqual({ kind, title, description });
});
it("gives no notice while running, and a not-improved result only once ended", () => {
  expect(statusNotice({ status: "running" })).toBeUndefined();
  expect(isNotImproved({ status: "running", improved_over_baseline: false })).toBe(false);
  expect(isNotImproved({ status: "completed", improved_over_baseline: false })).toBe(true);
  expect(isNotImproved({ status: "completed", improved_over_baseline: null })).toBe(false);
});

it.each([
  ["HBV_BETA", "HBV_BETA"],
  ["HBV_BETA::[DEFAULT]", "HBV_BETA · Default"],
  ["HBV_BETA::[FOREST]", "HBV_BETA · FOREST"],
  ["HBV_BETA::OPEN", "HBV_BETA · OPEN"],
])("parameterKeyLabel(%s)", (key, label) => expect(parameterKeyLabel(key)).toBe(label));

it("writes the picker's numbers and the table's parameters", () => {
  expect([sigText(1234567.891, 6), sigText(null, 6), rangeText(0.123456, 12345.6), rangeText(1, null)]).toEqual(["1234570", "—", "0.1235 – 12350", "—"]);
  expect(parameterText({ A: 1.23456, B: null })).toBe("A=1.235, B=—");
});

it.each([
  [
    "scale",
    [{ current_value: 1 }, { current_value: 3 }],
    0.5,
    3,
    "Scales all 2 classes by one factor, keeping their ratios; the range limits every class. A class is already at the suggested Max, so values can only go down unless you raise Max.",
  ],
  ["scale", [{ current_value: 0 }, { current_value: 2 }], 0, 3, "Scales all 2 classes by one factor, keeping their ratios; the range limits every class."],
  [
    "shift",
    [{ current_value: -1 }, { current_value: 2 }],
    -1,
    3,
    "Shifts all 2 classes by one offset, keeping their differences; the range limits every class. A class is already at the suggested Min, so values can only go up unless you lower Min.",
  ],
  [null, [{ current_value: 1 }, { current_value: 1 }], 0, 3, "All 2 classes share one value."],
])("sharing note %s", (mode, classes, min, max, note) => {
  expect(sharingNote(mode, classes, min, max)).toBe(note);
});

describe("session selector label", () => {
  it.each([
    [{}, "2026-03-04 17:06 · DDS · completed"],
    [{ date_format: "DD/MM/YYYY", timestamp_format: "12h" }, "04/03/2026 5:06 PM · DDS · completed"],
  ])("writes the start time in the date format and clock %j", (formats, label) =>
    expect(sessionLabel({ calibration_id: "abcdef1234", created_at: "2026-03-04T17:06:30", algorithm: "DDS", status: "completed" }, formats)).toBe(label),
  );
  it("names a session without a time by its id", () => expect(sessionLabel({ calibration_id: "abcdef1234" })).toBe("abcdef12"));
});
