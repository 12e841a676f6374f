import { describe, expect, it } from "vitest";
import {
  csvDelimiter,
  flattenForCsv,
  histogramBins,
  intervalFromResult,
  pairValues,
  parseCustomValues,
  resultCsv,
  resultRowItems,
  seriesFromSelection,
} from "./analysis-kit";

describe("analysis kit parsers", () => {
  it("reads typed values and dates them a year apart from 2000", () => {
    expect(parseCustomValues("1, 2\n3  x 4 12abc -5e-1")).toEqual({
      label: "Custom data",
      values: [1, 2, 3, 4, 12, -0.5],
      timestamps: ["2000-01-01", "2001-01-01", "2002-01-01", "2003-01-01", "2004-01-01", "2005-01-01"],
    });
    // Raven's blank is no value, and the years close up behind it.
    expect(parseCustomValues("5 -1.2345 -1.23450000001 6")).toEqual({ label: "Custom data", values: [5, 6], timestamps: ["2000-01-01", "2001-01-01"] });
    expect(parseCustomValues("").values).toEqual([]);
  });

  it("makes series from a selection", () => {
    expect(seriesFromSelection({ kind: "series", series: { label: "Q", values: [1, "x", 3, NaN, 5], timestamps: ["d0", "d1", "", "d3"] } })).toEqual({
      label: "Q",
      values: [1, 3, 5],
      timestamps: ["d0", "2", "4"],
    });
    // Model output loses its first row, the initial state, and its blanks with their dates.
    expect(
      seriesFromSelection({ kind: "series", series: { label: "S", source: "results", values: [0, 4, -1.2345, 6], timestamps: ["a", "b", "c", "d"] } }),
    ).toEqual({ label: "S", values: [4, 6], timestamps: ["b", "d"] });
    // The catalogue names model output by its file.
    expect(seriesFromSelection({ kind: "series", series: { label: "S", source: "Hydrographs.csv", values: [0, 4], timestamps: ["a", "b"] } })).toEqual({
      label: "S",
      values: [4],
      timestamps: ["b"],
    });
    expect(seriesFromSelection({ kind: "series", series: { label: "D", source: "data", values: [0, 4], timestamps: ["a", "b"] } })?.values).toEqual([0, 4]);
    expect(
      seriesFromSelection({
        kind: "pair",
        pair: { label: "P", observed_values: [null, 3, 4], simulated_values: [2, -1.2345, 5], timestamps: ["t0", "t1", "t2"] },
      }),
    ).toEqual({ label: "P", values: [5], timestamps: ["t2"] });
    expect(seriesFromSelection(null)).toBeUndefined();
  });

  it("bins values: equal values in the first bin, the largest in the last", () => {
    const equal = histogramBins([5, 5, 5, 5, 5]);
    expect(equal.counts[0]).toBe(5);
    expect(equal.categories[0]).toBe("5.0–5.1");
    const spread = histogramBins([0, 6, 12]);
    expect(spread.counts).toHaveLength(12);
    expect([spread.counts[0], spread.counts[6], spread.counts[11]]).toEqual([1, 1, 1]);
    expect(spread.categories[11]).toBe("11.0–12.0");
    expect(histogramBins([])).toEqual({ categories: [], counts: [] });
  });

  it("keeps the rows of a pair where both sides hold a value", () => {
    expect(pairValues({ observed_values: [1, null, 3, -1.2345, 5], simulated_values: [2, 2, Number.NaN, 4, 6, 7], timestamps: ["a", "b", "c", "d"] })).toEqual({
      observed: [1, 5],
      simulated: [2, 6],
      timestamps: ["a", "4"],
    });
  });

  it("summarises scalar entries and leaves out objects and omitted keys", () => {
    const items = resultRowItems(
      {
        p_value: 0.0123456,
        n: 1200,
        trend: "increasing",
        details: { a: 1 },
        confidence_interval: [0.1, 0.2],
        ok: false,
        names: ["a", "b", "c", "d", "e", "f", "g"],
        many: [1, 2, 3, 4, 5, 6, 7, 8, 9],
        none: null,
        skip: 1,
      },
      ["skip"],
      "en-US",
    );
    expect(items).toEqual([
      ["P value", "0.0123"],
      ["N", "1,200"],
      ["Trend", "increasing"],
      ["Confidence interval", "[0.1000, 0.2000]"],
      ["Ok", "No"],
      ["Names", "a, b, c, d, e, f"],
      ["Many", "9 values"],
    ]);
  });

  it.each([
    [
      { lower_bound: 1, upper_bound: 3, mean: 2, confidence_level: 0.9 },
      { lower: 1, upper: 3, estimate: 2, label: "Estimate (90% CI)" },
    ],
    [
      { ci_lower: 0.2, lower_bound: 9, ci_upper: 0.8, point_estimate: 0.5, mean: 7, metric: "NSE", confidence_level: 0.949 },
      { lower: 0.2, upper: 0.8, estimate: 0.5, label: "NSE (95% CI)" },
    ],
    [
      { ci_lower: null, lower_bound: 1, ci_upper: 3, bootstrap_mean: 2, metric: 4 },
      { lower: 1, upper: 3, estimate: 2, label: "Estimate" },
    ],
    [{ ci_lower: 1, ci_upper: "4", point_estimate: 2 }, undefined],
    [{ ci_lower: 1, ci_upper: 2 }, undefined],
    [[1, 2, 3], undefined],
  ])("reads the interval of %j", (record, interval) => {
    expect(intervalFromResult(record)).toEqual(interval);
  });

  it("flattens a result into one row per leaf", () => {
    expect(flattenForCsv({ n: 3, ok: true, none: null, fit: { name: "gev", params: [1, 0.5] }, fits: [{ id: "a" }] })).toEqual([
      ["n", "3"],
      ["ok", "true"],
      ["fit.name", "gev"],
      ["fit.params", "1.000000;0.500000"],
      ["fits", '[{"id":"a"}]'],
    ]);
  });

  it("writes results as quoted CSV in the given delimiter", () => {
    expect(resultCsv({ a: 1, b: { c: [1, 2] }, d: null }, ";")).toBe('"key";"value"\n"a";"1"\n"b.c";"1.000000;2.000000"');
  });

  it("defuses text cells that a spreadsheet would run, and leaves numbers alone", () => {
    const csv = resultCsv({ f: "=SUM(A1)", p: "+1", m: "-x", at: "@me", q: 'say "hi"', neg: -2, negs: [-1], list: ["=x"] });
    expect(csv.split("\n").slice(1)).toEqual([
      '"f";"\'=SUM(A1)"'.replaceAll(";", ","),
      '"p","\'+1"',
      '"m","\'-x"',
      '"at","\'@me"',
      '"q","say ""hi"""',
      '"neg","-2"',
      '"negs","-1.000000"',
      '"list","[""=x""]"',
    ]);
  });

  it.each([
    ["comma", ","],
    ["semicolon", ";"],
    ["tab", "\t"],
    ["space", " "],
    ["pipe", ","],
    [undefined, ","],
    ["toString", ","],
  ])("the delimiter preference %s is %j", (pref, ch) => {
    expect(csvDelimiter(pref)).toBe(ch);
  });
});
