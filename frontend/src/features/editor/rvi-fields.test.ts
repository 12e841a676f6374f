import { describe, expect, it } from "vitest";
import { customOutputRows, removeCustomOutput } from "./output-lines";
import { hoursToTimeStep, methodValue, newRviText, readRviSettings, setCommand, setMetric, setStart, timeStepToHours, validTimeStep } from "./rvi-fields";

describe("the .rvi form's rules", () => {
  it.each([
    ["1.0", 24],
    ["01:00:00", 1],
    ["0:30", 0.5],
    ["0", null],
    ["x", null],
  ])("time step %s is %s hours", (value, hours) => {
    expect(timeStepToHours(value)).toBe(hours);
  });

  it.each([
    [12, "12:00:00", true],
    [0.25, "00:15:00", true],
    [0.0001, "00:00:01", true],
    [7, "07:00:00", false],
    [48, "48:00:00", false],
  ])("%s hours is written %s and accepted: %s", (hours, text, ok) => {
    expect(hoursToTimeStep(hours)).toBe(text);
    expect(validTimeStep(hours)).toBe(ok);
  });

  it("places a new command where Raven reads it in order", () => {
    // The calendar comes before the dates it is used to read, the soil model before the metrics.
    expect(setCommand(":StartDate 2000-01-01\n:RunName a\n", ":Calendar", "JULIAN")).toBe(
      `${":Calendar".padEnd(19)}JULIAN\n:StartDate 2000-01-01\n:RunName a\n`,
    );
    expect(setCommand(":RunName a\n:EvaluationMetrics RMSE\n:Duration 5\n", ":SoilModel", "SOIL_ONE_LAYER")).toBe(
      ":RunName a\n:SoilModel         SOIL_ONE_LAYER\n:EvaluationMetrics RMSE\n:Duration 5\n",
    );
    // Never after :End, and after the header of a file with no settings.
    expect(setCommand(":FileType rvi\n:End\n", ":Duration", "5")).toBe(":FileType rvi\n:Duration          5\n:End\n");
    expect(setCommand("# notes\n:End", ":RunName", "a")).toBe("# notes\n:RunName           a\n:End");
  });

  it("ticks and unticks metrics without touching the other words", () => {
    const text = ":EvaluationMetrics  RMSE   NSE  CUSTOM_X # kept\n";
    expect(setMetric(text, "NSE", false).text).toBe(":EvaluationMetrics  RMSE  CUSTOM_X # kept\n");
    expect(setMetric(text, "RMSE", false).text).toBe(":EvaluationMetrics  NSE  CUSTOM_X # kept\n");
    expect(setMetric(text, "R2", true).text).toBe(":EvaluationMetrics  RMSE   NSE  CUSTOM_X R2 # kept\n");
    expect(setMetric(":EvaluationMetrics\n", "R2", true).text).toBe(":EvaluationMetrics R2\n");
  });

  it("reads the length of a run from :EndDate and a blank start time as midnight", () => {
    const s = readRviSettings(":StartDate 2000-01-01\n:EndDate 2001-01-01 12:00:00\n");
    expect(s).toMatchObject({ startDate: "2000-01-01", startTime: null, duration: 366.5, durationFromEndDate: true });
    expect(setStart(":StartDate 2000-01-01\n", "time", "06:00:00")).toBe(":StartDate 2000-01-01 06:00:00\n");
  });

  it("keeps the layer count of a multilayer soil and gives a new one three layers", () => {
    expect(methodValue(":SoilModel", "SOIL_MULTILAYER  4", "SOIL_MULTILAYER")).toBe("SOIL_MULTILAYER  4");
    expect(methodValue(":SoilModel", "SOIL_TWO_LAYER", "SOIL_MULTILAYER")).toBe("SOIL_MULTILAYER 3");
    expect(methodValue(":Routing", null, "ROUTE_NONE")).toBe("ROUTE_NONE");
  });

  it("starts a blank file as a whole new one with the defaults and the calendar", () => {
    const fresh = newRviText("NO_LEAP", "2026-12-16");
    expect(readRviSettings(fresh)).toMatchObject({
      runName: "model_run",
      calendar: "NO_LEAP",
      silentMode: false,
      metrics: ["NASH_SUTCLIFFE", "RMSE"],
      startDate: "2000-01-01",
      duration: 365,
      timeStepHours: 24,
    });
    expect(fresh).toContain(":CreationDate      2026-12-16\n");
    expect(fresh.endsWith(":TimeStep          24:00:00\n:End\n")).toBe(true);
    // Silent mode takes the place of the empty line under the metrics.
    expect(newRviText("NO_LEAP", "2026-12-16", true)).toBe(
      fresh.replace(":EvaluationMetrics NASH_SUTCLIFFE RMSE\n\n", ":EvaluationMetrics NASH_SUTCLIFFE RMSE\n:SilentMode\n"),
    );
  });

  it("lists custom outputs other than the catalogue's own lines", () => {
    const text =
      ":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:CustomOutput daily average snow entire_watershed\n:CustomOutput MONTHLY MAXIMUM SNOW BY_HRU_GROUP Forest # note\n:CustomOutput YEARLY\n";
    const rows = customOutputRows(text);
    expect(rows.map((r) => [r.line, r.frequency.value, r.stat.value, r.variable.value, r.aggregation.value])).toEqual([
      [2, "MONTHLY", "MAXIMUM", "SNOW", "BY_HRU_GROUP Forest"],
    ]);
    expect(removeCustomOutput(text, 2)).toBe(text.replace(/.*Forest # note\n/, ""));
    expect(removeCustomOutput(text, 0)).toBe(text);
  });
});
