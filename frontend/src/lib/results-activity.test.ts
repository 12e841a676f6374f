import { describe, expect, it } from "vitest";
import { ageInWords, algorithmLabel, batchCard, kgeChange, latestRunView, readableStatus, runCountText, sessionCard, topRanked } from "./results-activity";

describe("results column texts", () => {
  const now = new Date("2026-06-15T12:00:00Z");
  it.each([
    [1, "1 second ago"],
    [40, "40 seconds ago"],
    [90, "2 minutes ago"],
    [3600, "1 hour ago"],
    [36 * 3600, "2 days ago"],
    [45 * 86400, "2 months ago"],
    [350 * 86400, "1 year ago"],
    [800 * 86400, "2 years ago"],
  ])("%i s gives %s", (s, text) => {
    expect(ageInWords(new Date(now.getTime() - s * 1000).toISOString(), now)).toBe(text);
  });

  it.each([
    [[], "Readiness and history"],
    [["completed"], "1 run"],
    [["completed", "failed", "completed"], "3 runs · 1 failed"],
  ])("run count of %j", (statuses, text) => {
    expect(runCountText(statuses)).toBe(text);
  });

  it("labels algorithms and statuses and finds the top-ranked parameter", () => {
    expect(["ostrich-sce", "DDS", "custom", undefined].map(algorithmLabel)).toEqual(["Ostrich SCE-UA", "DDS", "custom", ""]);
    expect(readableStatus("not_started")).toBe("Not started");
    expect(topRanked({ a: 2, b: 1, c: 1 })).toBe("b");
  });

  it.each([
    [
      {
        calibration_id: "c 1",
        status: "running",
        algorithm: "DDS",
        current_iteration: 12,
        max_iterations: 50,
        best_objective: 0.71234,
        objective_function: "KGE",
      },
      "Calibrating",
      24,
      "DDS · 12/50 runs · best KGE 0.712",
    ],
    [
      { calibration_id: "c", status: "stopping", current_iteration: 50, max_iterations: 50, best_objective: 1 },
      "Stopping calibration",
      100,
      "50/50 runs · best 1.000",
    ],
    [{ calibration_id: "c", status: "starting" }, "Calibrating", undefined, ""],
  ])("calibration card %#", (s, title, progress, detail) => {
    const card = sessionCard(s);
    expect([card.title, card.progress, card.detail]).toEqual([title, progress, detail]);
  });

  it("links cards to their pages", () => {
    expect(sessionCard({ calibration_id: "a/b" }).to).toBe("/calibration?session=a%2Fb");
    expect(batchCard({ batch_id: "b", name: "Dry", completed_jobs: 2, total_jobs: 5, progress: 40 })).toEqual({
      key: "batch:b",
      title: "Batch · Dry",
      detail: "2 of 5 scenarios done",
      progress: 40,
      to: "/ensemble?view=batches",
    });
  });

  it.each([
    [0.004, null],
    [-0.05, { arrow: "▼", text: "0.05" }],
    [0.1234, { arrow: "▲", text: "0.12" }],
    [null, null],
  ])("KGE change %s", (delta, mark) => {
    expect(kgeChange(delta)).toEqual(mark);
  });
});

describe("the latest-run card", () => {
  const now = new Date("2026-06-15T12:00:00Z");
  const done = { status: "completed", message: "Simulation completed", completed_at: "2026-06-15T11:00:00Z" };
  const stopped = { status: "cancelled", message: "Execution stopped", completed_at: "2026-06-15T11:58:00Z" };
  const timedOut = { status: "failed", message: "Raven run failed", error: "Raven ran longer than the run time limit (1 minute) and was stopped." };
  it("after a Stop names the stop and the completed run whose fit it shows, not a blank latest KGE", () => {
    const v = latestRunView([stopped, done], now)!;
    expect(v.title).toBe("Last run stopped");
    expect(v.scored).toBe(done);
    expect(v.note).toBe("Fit of the last completed run, 1 hour ago");
  });
  it("after a Stop with no completed run shows no fit", () => {
    const v = latestRunView([stopped], now)!;
    expect(v.scored).toBeUndefined();
    expect(v.note).toBe("No completed run to score yet.");
  });
  it("gives a failed run's own reason, as the Run page does", () => {
    expect(latestRunView([timedOut, done], now)).toMatchObject({ title: "Last run failed", failure: timedOut.error });
    expect(latestRunView([{ status: "failed", message: "Raven run failed", error: null }], now)?.failure).toBe("Raven run failed");
  });
  it("shows the latest completed run as it is", () => {
    expect(latestRunView([done, stopped], now)).toMatchObject({ title: "Latest run", scored: done });
    expect(latestRunView([], now)).toBeUndefined();
  });
});
