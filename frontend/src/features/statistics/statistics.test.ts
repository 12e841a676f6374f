import { describe, expect, it } from "vitest";
import { categoryLabelInterval, lineChartRows, niceTicks } from "@/lib/chart-scale";
import {
  analysisReadiness,
  calibrationLabel,
  compactDates,
  DEFAULT_STATISTICS_PREFS,
  distributionInUse,
  formatChance,
  formatLevel,
  formatParameterValue,
  formatSlope,
  leadingInteger,
  leadingNumber,
  mergeStatisticsPrefs,
  parseReturnPeriods,
  parseStatisticsPrefs,
  performanceRows,
  predictionConfidenceLevels,
} from "./statistics";

describe("statistics preferences", () => {
  it("merges stored groups field by field over the defaults", () => {
    const p = mergeStatisticsPrefs({
      chartHeight: 1000,
      inputMode: "custom",
      extra: 1,
      frequency: { method: "pot" },
      uncertainty: "broken",
      glue: { keepFraction: "0.3", thresholdQuantile: 0.9, metric: "KGE" },
    });
    expect(p.chartHeight).toBe(420);
    expect(p.inputMode).toBe("custom");
    expect(p.frequency).toEqual({ ...DEFAULT_STATISTICS_PREFS.frequency, method: "pot" });
    expect(p.uncertainty).toEqual(DEFAULT_STATISTICS_PREFS.uncertainty);
    expect(p.glue).toEqual({ metric: "KGE", keepFraction: "0.1" });
    expect((p as unknown as Record<string, unknown>).extra).toBe(1);
  });

  it.each([
    [{ chartHeight: 100 }, 180],
    [{ chartHeight: 300 }, 300],
    [{ chartHeight: "300" }, 280],
    [{ glue: { keepFraction: "0.05" } }, 280],
  ])("reads chart height from %j", (stored, height) => {
    expect(mergeStatisticsPrefs(stored).chartHeight).toBe(height);
  });

  it.each([null, "{not json", "[1,2]", "42"])("gives the defaults for stored text %j", (text) => {
    expect(parseStatisticsPrefs(text)).toEqual(DEFAULT_STATISTICS_PREFS);
  });

  it("does not share the defaults' lists with a loaded copy", () => {
    mergeStatisticsPrefs(undefined).trends.tests.push("seasonal_mk");
    expect(DEFAULT_STATISTICS_PREFS.trends.tests).toHaveLength(3);
  });
});

describe("analysis readiness", () => {
  const base = { inputMode: "project", valueCount: 10, hasPair: true, hasCalibration: true };
  it.each([
    ["glue", { inputMode: "custom" }, "GLUE requires project data. Switch to Project data or choose a different analysis."],
    ["performance", { hasPair: false }, "Select an observed/simulated pair from project data."],
    ["parameter", { hasCalibration: false }, "Select a calibration session from Calibration, then return here."],
    ["descriptive", { valueCount: 0 }, "Select a project series with numeric values."],
    ["uncertainty", { valueCount: 0, hasPair: false }, "Select a project series, or an observed/simulated pair."],
    ["uncertainty", { inputMode: "custom", valueCount: 0 }, "Paste at least one valid numeric value."],
    ["frequency", { inputMode: "custom", valueCount: 0, hasPair: false }, "Paste at least one valid numeric value."],
    ["unknown-tab", { valueCount: 0 }, "Select a project series with numeric values."],
    ["uncertainty", { valueCount: 0 }, undefined],
    ["prediction", { valueCount: 0 }, undefined],
    ["trends", { inputMode: "custom", hasPair: false }, undefined],
  ])("%s with %j", (analysis, over, message) => {
    const r = analysisReadiness({ ...base, ...over, analysis });
    expect(r).toEqual(message ? { ready: false, message } : { ready: true });
  });
});

describe("typed numbers", () => {
  it.each([
    ["12.5abc", 12.5, 12],
    ["  7", 7, 7],
    ["abc", null, null],
    ["-3", -3, null],
    ["", null, null],
    ["Infinity", null, null],
  ])("%j reads as %j and %j", (text, num, int) => {
    expect(leadingNumber(text)).toBe(num);
    expect(leadingInteger(text)).toBe(int);
  });

  it.each([
    ["10, 2 5,,100", [10, 2, 5, 100]],
    ["0 -5 x", [2, 5, 10, 25, 50, 100]],
    ["1.5y, 20", [1.5, 20]],
  ])("return periods %j", (text, periods) => {
    expect(parseReturnPeriods(text)).toEqual(periods);
  });

  it.each([
    ["0.05", "0.95", [0.9]],
    ["0.9", "0.95", [0.9, 0.95]],
    ["0.95", "0.05", [0.9]],
    ["0.9", "0.9", [0.9]],
    ["0.25", "0.75", [0.5]],
    ["0.001", "0.0015", [0.01]],
    ["0.9", "2", [0.9]],
    ["1.5", "2", [0.9]],
    ["-1", "0.5", [0.9]],
    ["x", "0.95", [0.9]],
  ])("prediction levels from %j to %j", (lower, upper, levels) => {
    expect(predictionConfidenceLevels(lower, upper)).toEqual(levels);
  });

  it.each([
    ["annual_maximum", "gev", "gev"],
    ["pot", "gev", "auto"],
    ["pot", "gpd", "gpd"],
    ["unknown", "lp3", "lp3"],
  ])("distribution for %s stored %s", (method, stored, used) => {
    expect(distributionInUse(method, stored)).toBe(used);
  });
});

describe("number texts", () => {
  it("the performance summary lists each metric its answer holds, in the answer's order, a missing score as a dash", () => {
    // The metrics as the server writes them, KGE and Correlation unset.
    const answer = { NSE: 0.81234567, KGE: null, RMSE: 12.5, PBIAS: -3.25, R2: 0.9, Correlation: null };
    expect(performanceRows(answer)).toEqual([
      ["NSE", "0.8123"],
      ["KGE", "—"],
      ["RMSE", "12.5000"],
      ["PBIAS", "-3.2500"],
      ["R2", "0.9000"],
      ["Correlation", "—"],
    ]);
  });

  it.each([
    [formatLevel, 445.98, "446.0"],
    [formatLevel, 1234.5, "1,235"],
    [formatLevel, 9.876, "9.88"],
    [formatLevel, null, "—"],
    [formatChance, 0.5, "50%"],
    [formatChance, 0.02, "2.0%"],
    [formatChance, 0.001, "0.10%"],
    [formatSlope, 0, "0"],
    [formatSlope, 123.456, "123.5"],
    [formatSlope, -1.23456, "-1.235"],
    [formatSlope, 0.0123456, "0.0123"],
    [formatParameterValue, 12345, "1.235e+4"],
    [formatParameterValue, 0.0001234, "1.234e-4"],
    [formatParameterValue, 0, "0.000"],
    [formatParameterValue, 1.23456, "1.235"],
  ] as [(v: never) => string, unknown, string][])("%o of %j", (fn, value, text) => {
    expect(fn(value as never)).toBe(text);
  });

  it("labels a calibration by its search, time and status", () => {
    expect(calibrationLabel({ calibration_id: "abcdef1234", algorithm: "GA", created_at: "garbage", status: "completed" })).toBe(
      "Genetic algorithm · abcdef12 · completed",
    );
    expect(calibrationLabel({ calibration_id: "abcdef1234" })).toBe("Calibration · abcdef12");
    expect(calibrationLabel({ calibration_id: "x", algorithm: "DDS", created_at: "2026-03-04T05:06:00" }, { date_format: "DD/MM/YYYY" })).toBe(
      "DDS · 04/03/2026 05:06",
    );
    expect(calibrationLabel({ calibration_id: "x", algorithm: "DDS", created_at: "2026-03-04T17:06:00" }, { timestamp_format: "12h" })).toBe(
      "DDS · 2026-03-04 5:06 PM",
    );
  });
});

describe("niceTicks", () => {
  it.each([
    [0, 446, [0, 200, 400, 600]],
    [0, 100, [0, 50, 100]],
    [0.1, 0.7, [0, 0.2, 0.4, 0.6, 0.8]],
    [5, 5, [4.5, 5, 5.5]],
    [0, 0, [-1, 0, 1]],
    [-3, 17, [-10, 0, 10, 20]],
    [Number.NaN, 3, [0, 1]],
    [0, Number.POSITIVE_INFINITY, [0, 1]],
  ])("from %j to %j", (lo, hi, ticks) => {
    expect(niceTicks(lo, hi)).toEqual(ticks);
  });
});

describe("line chart rows", () => {
  it("keeps every point of a short line, nulls breaking it", () => {
    const { rows, lowest, highest } = lineChartRows(
      ["a", "b", "c"],
      [{ name: "Q", values: [1, Number.NaN, 3] }],
      [{ name: "B", lower: [0, 0, 0], upper: [2, 9, 4] }],
      10,
    );
    expect(rows).toEqual([
      { label: "a", s0: 1, b0: [0, 2] },
      { label: "b", s0: null, b0: [0, 9] },
      { label: "c", s0: 3, b0: [0, 4] },
    ]);
    expect([lowest, highest]).toEqual([0, 9]);
  });

  it("draws a long line as the highs and lows of runs, keeping a one-day peak", () => {
    const values = Array.from({ length: 1000 }, (_, i) => (i === 517 ? 500 : i % 7));
    const labels = values.map((_, i) => `d${i}`);
    const { rows, highest } = lineChartRows(labels, [{ name: "Q", values }], [], 100);
    expect(rows.length).toBeLessThanOrEqual(100);
    expect(Math.max(...rows.map((r) => r.s0 as number))).toBe(500);
    expect(Math.min(...rows.map((r) => r.s0 as number))).toBe(0);
    expect(highest).toBe(500);
    expect(rows[0].label).toBe("d0");
  });
});

describe("categoryLabelInterval", () => {
  // [count, widest label, plot width, gap, bars]
  const cases: [number, number, number, number, boolean][] = [
    [400, 62, 1178, 32, false],
    [800, 62, 772, 32, false],
    [12, 20, 1178, 32, false],
    [57, 26, 772, 32, false],
    [10, 58, 1180, 8, true],
    [30, 70, 700, 8, true],
  ];
  it.each(cases)("%i labels %ipx wide over %ipx keep the gap, with no label left out that would fit", (count, widest, plot, gap, band) => {
    const interval = categoryLabelInterval(count, widest, plot, gap, band);
    const step = plot / (band ? count : count - 1);
    expect((interval + 1) * step).toBeGreaterThanOrEqual(widest + gap);
    if (interval > 0) expect(interval * step).toBeLessThan(widest + gap);
  });
  it("shows a lone label and survives a plot of no width", () => {
    expect(categoryLabelInterval(1, 60, 500, 32, false)).toBe(0);
    expect(categoryLabelInterval(1, 60, 500, 8, true)).toBe(0);
    expect(Number.isFinite(categoryLabelInterval(400, 60, 0, 32, false))).toBe(true);
  });
});

describe("compactDates", () => {
  it("sends a regular series as its first date and step, anything else as the list", () => {
    // 11 years of hours: 96,432 texts become two fields.
    const hours = Array.from({ length: 96_432 }, (_, i) => {
      const d = new Date(Date.UTC(2000, 0, 1) + i * 3_600_000);
      return d.toISOString().slice(0, 19).replace("T", " ");
    });
    expect(compactDates(hours, "dates")).toEqual({ time_start: "2000-01-01 00:00:00", time_step_seconds: 3600 });
    expect(compactDates(["2001-01-01", "2001-01-02", "2001-01-03"], "timestamps")).toEqual({ time_start: "2001-01-01", time_step_seconds: 86400 });
    // Raven's hourly rows: midnight without its time.
    expect(compactDates(["2001-01-01 22:00:00", "2001-01-01 23:00:00", "2001-01-02", "2001-01-02 01:00:00"], "dates")).toEqual({
      time_start: "2001-01-01 22:00:00",
      time_step_seconds: 3600,
    });
    // A grid with gaps: the step and each gap as (value index, steps missing before it).
    expect(compactDates(["2001-01-01", "2001-01-02", "2001-01-04", "2001-01-05", "2001-01-09"], "dates")).toEqual({
      time_start: "2001-01-01",
      time_step_seconds: 86400,
      time_gaps: [2, 1, 4, 3],
    });
    // Hourly flows with a missing day every 30 days: 3 fields, not 96,000 texts.
    const gappy = hours.filter((_, i) => Math.floor(i / 24) % 30 !== 29);
    const sent = compactDates(gappy, "dates");
    expect(sent.time_step_seconds).toBe(3600);
    expect((sent.time_gaps as number[]).slice(0, 4)).toEqual([29 * 24, 24, 58 * 24, 24]);
    expect(JSON.stringify(sent).length).toBeLessThan(4000);
    // One value a year (leap years break the step), a step that is not whole, or unreadable texts: the list.
    const yearly = ["2000-01-01", "2001-01-01", "2002-01-01"];
    expect(compactDates(yearly, "dates")).toEqual({ dates: yearly });
    const uneven = ["2001-01-01 00:00:00", "2001-01-01 02:00:00", "2001-01-01 05:00:00"];
    expect(compactDates(uneven, "dates")).toEqual({ dates: uneven });
    expect(compactDates(["0", "1", "2"], "dates")).toEqual({ dates: ["0", "1", "2"] });
    // Reading 96,432 dates takes seconds on a loaded two-core machine.
  }, 60_000);
});
