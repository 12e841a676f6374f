import { describe, expect, it } from "vitest";
import {
  bandName,
  barGroups,
  batchLine,
  batchStatusLabel,
  changeColour,
  changeFromBaseline,
  comparisonHydrograph,
  mergeDates,
  colourScaleLimit,
  drawnDates,
  fitNote,
  formatDuration,
  formatFlow,
  formatIndicatorChange,
  indicatorChange,
  metricText,
  metricTone,
  newlyFinished,
  offersCompare,
  outputTail,
  radarLeftOutNote,
  radarProfile,
  radarScale,
  rankScore,
  ranks,
  spreadGroups,
  timingDate,
  type BatchView,
} from "./scenario-results";
import servedCatalogue from "../../../../tests/data/metric-catalog.json?raw";
import { runMetrics, type MetricCatalogue } from "@/lib/metric-catalogue";

// The server's answer to GET /api/results/metric-catalog.
const catalogue: MetricCatalogue = JSON.parse(servedCatalogue);

const M = "\u2212";

describe("ranking", () => {
  it("scores the mean of oriented values", () => {
    expect(rankScore({ NSE: 0.8, RMSE: 12 }, ["NSE", "RMSE"], catalogue)).toBeCloseTo(0.34);
    expect(rankScore({ PBIAS: -20, KGE: 0.6 }, ["PBIAS", "KGE"], catalogue)).toBeCloseTo(0.2);
    expect(rankScore({ NSE: null, RMSE: 5 }, ["NSE", "RMSE"], catalogue)).toBeCloseTo(-0.05);
    expect(rankScore({ NSE: null }, ["NSE"], catalogue)).toBe(Number.NEGATIVE_INFINITY);
  });

  it("ranks highest first, keeping ties in order", () => {
    expect(ranks([0.2, 0.5, 0.2, Number.NEGATIVE_INFINITY])).toEqual([2, 1, 3, 4]);
  });

  it.each([
    ["NSE", 0.5, 0.75],
    ["KGE", -3, 0],
    ["NSE", 2, 1],
    ["R2", 0.9, 0.9],
    ["PBIAS", -10, 0.8],
    ["PBIAS", 80, 0],
    ["LOG_NSE", 0.9, 0.5],
    ["NSE", null, 0.5],
  ])("radar scales %s %s to %s", (code, v, scaled) => expect(radarScale(catalogue, code, v)).toBeCloseTo(scaled));

  // Flow errors as a share of the mean observed flow, worked by hand:
  // 1 − 27 / 60 = 0.55; 1 − 45 / 60 = 0.25; 90 / 60 is past the whole mean, so 0.
  it.each([
    ["RMSE", 27, 60, 0.55],
    ["RMSE", 45, 60, 0.25],
    ["MAE", 90, 60, 0],
    ["RMSE", 27, 20, 0],
    ["RMSE", null, 60, 1], // missing counts as 0
    ["RMSE", null, null, 1],
  ])("radar scales %s %s at a mean observed flow of %s to %s", (code, v, mean, scaled) => expect(radarScale(catalogue, code, v, mean)).toBeCloseTo(scaled));

  it.each([
    ["RMSE", 27, null],
    ["RMSE", 27, undefined],
    ["RMSE", 27, 0],
    ["MAE", 3, -1],
  ])("gives %s %s no place on the radar at a mean observed flow of %s", (code, v, mean) => expect(radarScale(catalogue, code, v, mean)).toBeNull());

  it("draws the radar's flow errors against each scenario's own mean, and leaves out one that cannot be placed", () => {
    const a = { name: "A", metrics: { NSE: 0.6, RMSE: 12 }, observed_mean: 40 };
    const b = { name: "B", metrics: { NSE: -0.2, RMSE: 30 }, observed_mean: 20 };
    // A: NSE (0.6 + 1) / 2 = 0.8, RMSE 1 − 12 / 40 = 0.7; B: NSE 0.4, RMSE 1 − 30 / 20 < 0, so 0.
    const both = radarProfile(catalogue, ["NSE", "RMSE"], [a, b]);
    expect(both.axes).toEqual(["NSE", "RMSE"]);
    expect(both.leftOut).toEqual([]);
    expect(both.series.map((s) => s.name)).toEqual(["A", "B"]);
    expect(both.series[0].values[0]).toBeCloseTo(0.8);
    expect(both.series[0].values[1]).toBeCloseTo(0.7);
    expect(both.series[1].values[0]).toBeCloseTo(0.4);
    expect(both.series[1].values[1]).toBe(0);
    expect(radarLeftOutNote(both.leftOut)).toBeNull();

    const unscaled = radarProfile(catalogue, ["RMSE", "NSE"], [a, { ...b, observed_mean: null }]);
    expect(unscaled.axes).toEqual(["NSE"]);
    expect(unscaled.leftOut).toEqual(["RMSE"]);
    expect(unscaled.series.map((s) => s.values.map((v) => v.toFixed(2)))).toEqual([["0.80"], ["0.40"]]);
    expect(radarLeftOutNote(unscaled.leftOut)).toBe(
      "RMSE is left out: it is drawn as a share of the mean observed flow, and not every scenario shown has one.",
    );
    expect(radarLeftOutNote(["RMSE", "MAE"])).toBe(
      "RMSE and MAE are left out: they are drawn as a share of the mean observed flow, and not every scenario shown has one.",
    );
  });

  it.each([
    ["NSE", 0.76, "success"],
    ["NSE", 0.75, "warning"],
    ["KGE", 0.5, "danger"],
    ["R2", null, "normal"], // missing, not 0
    ["PBIAS", -9, "success"],
    ["PBIAS", -24, "warning"],
    ["PBIAS", 30, "danger"],
    ["LOG_NSE", 0.9, "normal"],
  ])("%s %s is %s", (code, v, tone) => expect(metricTone(catalogue, code, v)).toBe(tone));

  // A flow error against the gauge's mean observed flow: 27 m³/s is good on
  // a river of mean 60 (0.45 of it) and poor on one of mean 20 (1.35 of it).
  it.each([
    ["RMSE", 27, 60, "success"],
    ["RMSE", 27, 20, "danger"],
    ["RMSE", 29.99, 60, "success"],
    ["RMSE", 30, 60, "warning"],
    ["MAE", 0.6, 1, "warning"],
    ["RMSE", 1, 1, "danger"],
    ["RMSE", 9.9, null, "normal"], // no scale: no colour from the size alone
    ["RMSE", 5, 0, "normal"],
    ["RMSE", null, 60, "normal"],
  ])("%s %s at a mean observed flow of %s is %s", (code, v, mean, tone) => expect(metricTone(catalogue, code, v, mean)).toBe(tone));

  it("offers only scores the server computes for a run", () => {
    // MAE is in the catalogue for stored records, but no run computes it.
    const offered = runMetrics(catalogue).map((m) => m.name);
    expect(offered).toContain("NSE");
    expect(offered).not.toContain("MAE");
  });

  it("writes metrics with three decimals", () => {
    expect([metricText(0), metricText(null), metricText(0.12345)]).toEqual(["0.000", "—", "0.123"]);
  });

  it("words the fit note", () => {
    const a = { name: "Warm", fit_applicable: false };
    const b = { name: "Urban", fit_applicable: false };
    const c = { name: "Calibrated", fit_applicable: true };
    expect(fitNote([c])).toBeNull();
    expect(fitNote([a, c])).toMatch(/^Warm changes the climate/);
    expect(fitNote([a, b])).toMatch(/^These scenarios change/);
    expect(fitNote([a, b, c])).toMatch(/^Warm, Urban change the climate/);
  });
});

describe("flow and timing texts", () => {
  it.each([
    [0.0000001, "0"],
    [1234.5, (1235).toLocaleString()],
    [12.04, "12.0"],
    [1.234, "1.23"],
    [0.0456, "0.046"],
    [-15, "-15.0"],
  ])("flow %s reads %s", (v, text) => expect(formatFlow(v)).toBe(text));

  it("counts timing days from 1 October", () => {
    // 1 Oct + 92 days (31 + 30 + 31) is 1 Jan; + 123 days is 1 Feb.
    const dayFirst = { date_format: "DD/MM/YYYY" };
    expect(timingDate(0, dayFirst)).toBe("01/10");
    expect(timingDate(150, dayFirst)).toBe("28/02");
    expect(timingDate(100, dayFirst)).toBe("09/01");
    expect(timingDate(99.6, dayFirst)).toBe("09/01");
    expect(timingDate(0)).toBe("10-01");
    expect(timingDate(150, { date_format: "MM/DD/YYYY" })).toBe("02/28");
  });

  it.each([
    [12, 10, "flow", "+20%", false],
    [10.04, 10, "flow", "±0%", true],
    [9.5, 10, "flow", `${M}5.0%`, false],
    [0.5, 0.4, "flow", "+25%", false],
    [0, 0, "flow", "same", true],
    [100, 104, "timing", "4 d earlier", false],
    [110.4, 104, "timing", "6 d later", false],
    [104.2, 104, "timing", "same", true],
  ] as const)("%s against %s (%s) reads %s", (v, b, kind, text, muted) => expect(changeFromBaseline(v, b, kind)).toEqual({ text, muted }));

  it("gives no change against a zero baseline", () => {
    expect(changeFromBaseline(3, 0, "flow")).toBeNull();
  });
});

describe("stress grid colours", () => {
  it("measures changes from the baseline", () => {
    expect(indicatorChange(12, 10, "flow")).toBeCloseTo(20);
    expect(indicatorChange(100, 104, "timing")).toBe(-4);
    expect(indicatorChange(5, 0, "flow")).toBeNull();
    expect(indicatorChange(null, 10, "flow")).toBeNull();
    expect(formatIndicatorChange(-4, "timing")).toBe("4 d earlier");
    expect(formatIndicatorChange(0.3, "flow")).toBe("±0%");
  });

  it.each([
    [[12, -7], "flow", 20],
    [[250], "flow", 300],
    [[], "flow", 5],
    [[5], "flow", 5],
    [[16], "timing", 20],
    [[95], "timing", 100],
    [[60], "timing", 60],
  ] as const)("changes %j (%s) give the limit %i", (changes, kind, limit) => expect(colourScaleLimit(changes, kind)).toBe(limit));

  it("mixes the chart colour in proportion to the change", () => {
    const c = { up: "U", down: "D", muted: "N" };
    expect(changeColour(10, 20, c)).toBe("color-mix(in oklab, U 40%, N)");
    expect(changeColour(-40, 20, c)).toBe("color-mix(in oklab, D 80%, N)");
    expect(changeColour(0, 20, c)).toBe("color-mix(in oklab, U 0%, N)");
    expect(changeColour(null, 20, c)).toBe("N");
    expect(changeColour(5, 0, c)).toBe("N");
  });
});

describe("spread groups", () => {
  const ens = (id: string, g: string, name: string) => ({ id, name: `${name} · m0${id}`, scenario_type: "parameter_sensitivity", ensemble_group: g });
  it("offers larger ensembles first, then all selected", () => {
    const list = [...["1", "2", "3"].map((i) => ens(i, "b", "Small")), ...["4", "5", "6", "7", "8"].map((i) => ens(i, "a", "Big"))];
    expect(spreadGroups(list).map((g) => g.label)).toEqual(["Big (5 members)", "Small (3 members)", "All selected (8)"]);
  });

  it("leaves out the all group when one group holds everything", () => {
    const list = [1, 2].map((i) => ({ id: `s${i}`, name: `Heat ${i}`, parameters: { stress_group: "g", stress_name: "Heat" } }));
    expect(spreadGroups(list).map((g) => g.label)).toEqual(["Heat (2 runs)"]);
    expect(
      spreadGroups([
        { id: "a", name: "A" },
        { id: "b", name: "B" },
        { id: "c", name: "C", parameters: { stress_group: "g" } },
      ]).map((g) => g.label),
    ).toEqual(["Other scenarios (2)", "All selected (3)"]);
  });

  it("names bands", () => {
    expect([bandName("0.5"), bandName("0.8999999999999999"), bandName("90"), bandName("x")]).toEqual(["50% band", "90% band", "90% band", "x band"]);
  });
});

describe("batches", () => {
  const batch = (p: Partial<BatchView>): BatchView => ({ batch_id: "b", name: "B", status: "running", total_jobs: 5, ...p });
  it("writes the batch line", () => {
    expect(batchLine(batch({ succeeded_jobs: 2, failed_jobs: 1, cancelled_jobs: 1, finished_jobs: 3 }))).toBe(
      "3 of 5 done · 2 succeeded · 1 failed · 1 cancelled",
    );
    expect(batchLine(batch({ completed_jobs: 2, failed_jobs: 1, duration_seconds: 125, description: "night run" }))).toBe(
      "3 of 5 done · 2 succeeded · 1 failed · 2m 5s · night run",
    );
    expect(batchLine(batch({ duration_seconds: 0 }))).toBe("0 of 5 done");
  });

  it.each([
    [3725, "1h 2m 5s"],
    [125, "2m 5s"],
    [59.9, "59s"],
    [0, null],
    [null, null],
  ])("a duration of %s reads %s", (s, text) => expect(formatDuration(s)).toBe(text));

  it("labels statuses and paths", () => {
    expect([batchStatusLabel("complete_with_errors"), batchStatusLabel("cancelled")]).toEqual(["Completed with errors", "Cancelled"]);
    expect(outputTail("C:\\data\\scenarios\\abc\\output")).toBe("abc/output");
  });

  it("marks complete batches of the first load as reported without reporting them", () => {
    const reported = new Set<string>();
    const done = batch({ batch_id: "old", status: "complete" });
    expect(newlyFinished([done, batch({ batch_id: "new" })], reported, true)).toEqual([]);
    const now = batch({ batch_id: "new", status: "complete" });
    expect(newlyFinished([done, now, batch({ batch_id: "err", status: "complete_with_errors" })], reported, false)).toEqual([now]);
    expect(newlyFinished([done, now], reported, false)).toEqual([]);
  });
});

describe("comparison hydrograph", () => {
  it("draws each scenario at its own dates, also over another period", () => {
    // A kept 1, 3, 4 Jan; B kept 2 and 4 Jan; C ran a later period.
    const { labels, series } = comparisonHydrograph([
      { name: "A", hydrograph: { dates: ["2000-01-01", "2000-01-03", "2000-01-04"], simulated: [1, 3, 4], observed: [10, null, 40] } },
      { name: "B", hydrograph: { dates: ["2000-01-02", "2000-01-04"], simulated: [20, 40], observed: [20, 41] } },
      { name: "C", hydrograph: { dates: ["2001-04-05"], simulated: [7], observed: [] } },
    ]);
    expect(labels).toEqual(["2000-01-01", "2000-01-02", "2000-01-03", "2000-01-04", "2001-04-05"]);
    const byName = Object.fromEntries(series.map((s) => [s.name, s]));
    expect(byName.A.values).toEqual([1, NaN, 3, 4, NaN]);
    expect(byName.B.values).toEqual([NaN, 20, NaN, 40, NaN]);
    expect(byName.C.values).toEqual([NaN, NaN, NaN, NaN, 7]);
    expect(byName.A.joined).toBe(true);
    // The observation of each date from the first scenario that kept it; a kept gap stays a gap.
    expect(series[0].name).toBe("Observed");
    expect(byName.Observed.values).toEqual([10, 20, NaN, 40, NaN]);
    expect(byName.Observed.joined).toBeUndefined();
  });

  it("names the dates each line is drawn at", () => {
    const { labels, series } = comparisonHydrograph([
      { name: "A", hydrograph: { dates: ["2000-01-01", "2000-01-03", "2000-01-04"], simulated: [1, 5, 4], observed: [10, null, 40] } },
      { name: "C", hydrograph: { dates: ["2001-04-05", "2001-04-07"], simulated: [7, 7], observed: [] } },
    ]);
    expect(drawnDates(labels, series)).toEqual([
      { name: "Observed", first: "2000-01-01", last: "2000-01-04", peak: "2000-01-04", points: 2 },
      { name: "A", first: "2000-01-01", last: "2000-01-04", peak: "2000-01-03", points: 3 },
      { name: "C", first: "2001-04-05", last: "2001-04-07", peak: "2001-04-05", points: 2 },
    ]);
    expect(drawnDates(["x"], [{ name: "E", values: [Number.NaN] }])).toEqual([{ name: "E", first: null, last: null, peak: null, points: 0 }]);
  });

  it("takes each date's observation from the first scenario that kept it, also from a list out of order", () => {
    // B lists its dates backwards; A is listed first, so 2 Jan's observation is A's (5), not B's (9).
    const { labels, series } = comparisonHydrograph([
      { name: "A", hydrograph: { dates: ["2000-01-02"], simulated: [50], observed: [5] } },
      { name: "B", hydrograph: { dates: ["2000-01-03", "2000-01-02", "2000-01-01"], simulated: [3, 2, 1], observed: [30, 9, 1] } },
    ]);
    expect(labels).toEqual(["2000-01-01", "2000-01-02", "2000-01-03"]);
    expect(series.map((s) => [s.name, s.values])).toEqual([
      ["Observed", [1, 5, 30]],
      ["A", [NaN, 50, NaN]],
      ["B", [1, 2, 3]],
    ]);
  });

  it("numbers the steps when no scenario has dates", () => {
    const { labels, series } = comparisonHydrograph([{ name: "A", hydrograph: { dates: [], simulated: [1, 2], observed: [] } }]);
    expect(labels).toEqual(["0", "1"]);
    expect(series).toEqual([{ name: "A", values: [1, 2] }]);
  });
});

describe("merged dates", () => {
  it.each([
    [
      // A and B overlap on 3 and 5 Jan, C keeps every other day of theirs, D ran a later period.
      "overlapping lists and one over another period",
      [
        ["2000-01-01", "2000-01-03", "2000-01-05"],
        ["2000-01-02", "2000-01-03", "2000-01-05", "2000-01-06"],
        ["2000-01-01", "2000-01-06"],
        ["2005-07-01", "2005-07-02"],
      ],
      ["2000-01-01", "2000-01-02", "2000-01-03", "2000-01-05", "2000-01-06", "2005-07-01", "2005-07-02"],
      [
        [0, 2, 3],
        [1, 2, 3, 4],
        [0, 4],
        [5, 6],
      ],
    ],
    ["a list out of order and an empty one", [["2000-01-03", "2000-01-01"], [], ["2000-01-02"]], ["2000-01-01", "2000-01-02", "2000-01-03"], [[2, 0], [], [1]]],
    ["a date kept twice by one list", [["2000-01-01", "2000-01-01", "2000-01-02"]], ["2000-01-01", "2000-01-02"], [[0, 0, 1]]],
    ["no lists", [], [], []],
    // Dates with times, and a date no calendar has, are merged as texts.
    [
      "dates with times",
      [["2000-01-01 12:00", "2000-01-02 00:00"], ["2000-01-01 06:00"]],
      ["2000-01-01 06:00", "2000-01-01 12:00", "2000-01-02 00:00"],
      [[1, 2], [0]],
    ],
    ["a year with a letter", [["20x0-01-01", "2000-01-01"]], ["2000-01-01", "20x0-01-01"], [[1, 0]]],
    ["a month 13", [["2000-13-01"], ["2001-01-01", "2000-12-31"]], ["2000-12-31", "2000-13-01", "2001-01-01"], [[1], [2, 0]]],
    ["the last and first days of a year", [["1999-12-31", "2000-01-01"], ["2000-01-01"]], ["1999-12-31", "2000-01-01"], [[0, 1], [1]]],
  ])("%s", (_, lists, labels, at) => {
    const merged = mergeDates(lists);
    expect(merged.labels).toEqual(labels);
    expect(merged.at.map((a) => [...a])).toEqual(at);
  });

  it("agrees with sorting every date and looking each one up, for twenty lists thinned on their own", () => {
    const day = (n: number) => new Date(Date.UTC(1954, 0, 1) + n * 86_400_000).toISOString().slice(0, 10);
    const lists = Array.from({ length: 20 }, (_, k) => Array.from({ length: 800 }, (_, i) => day(Math.round((i * 20818) / 799) + (i > 0 && i < 799 ? k : 0))));
    const labels = [...new Set(lists.flat())].sort();
    const merged = mergeDates(lists);
    expect(merged.labels).toEqual(labels);
    merged.at.forEach((a, k) => expect([...a].map((i) => merged.labels[i])).toEqual(lists[k]));
  });
});

describe("batch compare offer", () => {
  const job = (status: string, id: string) => ({ job_id: id, scenario_id: id, scenario_name: id, status }) as unknown as NonNullable<BatchView["jobs"]>[number];
  it.each([
    ["complete", ["complete"], true],
    ["complete_with_errors", ["complete", "failed"], true],
    ["complete_with_errors", ["failed"], false],
    ["running", ["complete", "pending"], false],
  ])("a %s batch with jobs %j offers Compare results: %s", (status, jobs, offered) => {
    const b = { batch_id: "b", status, jobs: (jobs as string[]).map((s, i) => job(s, `s${i}`)) } as unknown as BatchView;
    expect(offersCompare(b)).toBe(offered);
  });
});

describe("bar groups", () => {
  it("keeps the efficiencies on one chart and gives each other score its own", () => {
    expect(barGroups(["NSE", "KGE", "RMSE"], catalogue)).toEqual([["NSE", "KGE"], ["RMSE"]]);
    expect(barGroups(["RMSE", "R2", "PBIAS", "NSE"], catalogue)).toEqual([["RMSE"], ["R2", "NSE"], ["PBIAS"]]);
    expect(barGroups([], catalogue)).toEqual([]);
  });
});

describe("rankScore with the catalogue's directions", () => {
  it("counts a peak error by its size: 20 % under and 20 % over rank alike", () => {
    expect(rankScore({ PEAK_ERROR: -20 }, ["PEAK_ERROR"], catalogue)).toBeCloseTo(-0.2);
    expect(rankScore({ PEAK_ERROR: 20 }, ["PEAK_ERROR"], catalogue)).toBeCloseTo(-0.2);
  });
});
