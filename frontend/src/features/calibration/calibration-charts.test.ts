import { describe, expect, it } from "vitest";
import {
  clippedNote,
  convergencePoints,
  formatChartNumber,
  isBetterObjective,
  iterationAxis,
  objectiveAxis,
  parameterPoints,
  parameterSeries,
} from "./calibration-charts";
import servedCatalogue from "../../../../tests/data/metric-catalog.json?raw";
import type { MetricCatalogue } from "@/lib/metric-catalogue";
import { niceTicks } from "@/lib/chart-kit";

// The server's answer to GET /api/results/metric-catalog.
const catalogue: MetricCatalogue = JSON.parse(servedCatalogue);

describe("niceTicks", () => {
  it.each([
    [0, 1, 5, [0, 0.5, 1]],
    [0, 10, 5, [0, 5, 10]],
    [3, 3, 5, [2.6, 2.8, 3, 3.2, 3.4]],
    [0, 0, 5, [-1, 0, 1]],
    [NaN, 1, 5, [0, 1]],
    [0.1, 0.3, 5, [0.1, 0.15, 0.2, 0.25, 0.3]],
  ])("(%s, %s, %s)", (lo, hi, n, ticks) => {
    expect(niceTicks(lo, hi, n)).toEqual(ticks);
  });
});

describe("isBetterObjective", () => {
  it.each([
    ["PBIAS", -3, 5, true],
    ["pbias", 5, -3, false],
    ["RMSE", 1.5, 2, true],
    ["MAE", -1, 0, true],
    ["PEAK_ERROR", -1, 2, true],
    ["VOLUME_ERROR", 3, -2, false],
    ["NSE", 0.9, 0.8, true],
    ["multi", 0.1, 0.2, false],
    [undefined, 2, 1, true],
    // Error sums a stored session may name, outside the catalogue.
    ["MSE", 1, 2, true],
    ["abserr", 3, 2, false],
  ])("%s: %s beats %s is %s", (name, a, b, expected) => {
    expect(isBetterObjective(name, a, b, catalogue)).toBe(expected);
  });
});

it.each([
  [NaN, "—"],
  [undefined, "—"],
  [-1234.5, "-1235"],
  [12.345, "12.3"],
  [1.2345, "1.23"],
  [0.12345, "0.123"],
])("formatChartNumber(%s) = %s", (v, text) => {
  expect(formatChartNumber(v)).toBe(text);
});

describe("iterationAxis", () => {
  it.each([
    [[], [0, 1], [0, 1]],
    [[4, 4], [3, 5], [4]],
    [
      [1, 50],
      [1, 50],
      [1, 10, 20, 30, 40, 50],
    ],
    [
      [0, 100],
      [0, 100],
      [0, 20, 40, 60, 80, 100],
    ],
    [
      [3, 100],
      [3, 100],
      [3, 20, 40, 60, 80, 100],
    ],
    [
      [18, 100],
      [18, 100],
      [20, 40, 60, 80, 100],
    ],
    [
      [1, 2],
      [1, 2],
      [1, 2],
    ],
  ])("%j", (its, domain, ticks) => {
    expect(iterationAxis(its)).toEqual({ domain, ticks });
  });
});

describe("the convergence chart", () => {
  it("keeps the good runs readable and cuts off a late outlier, but not an early one", () => {
    const scores = [0.8, 0.81, 0.82, 0.83, 0.84, 0.85, 0.86, 0.87, 0.88, 0.9];
    const late = [...scores, -40].map((v, i) => ({ iteration: i + 1, objective_value: v }));
    const pts = convergencePoints(late, "NSE", catalogue);
    const axis = objectiveAxis(
      pts.map((p) => p.objective),
      pts.map((p) => p.best),
    );
    expect(axis.domain[0]).toBeGreaterThan(0.7);
    expect(axis.domain[1]).toBeLessThan(1);
    expect(pts.filter((p) => p.objective < axis.domain[0] || p.objective > axis.domain[1])).toHaveLength(1);

    const early = [-40, ...scores].map((v, i) => ({ iteration: i + 1, objective_value: v }));
    const ep = convergencePoints(early, "NSE", catalogue);
    const eAxis = objectiveAxis(
      ep.map((p) => p.objective),
      ep.map((p) => p.best),
    );
    expect(eAxis.domain[0]).toBeLessThanOrEqual(-40);
  });

  it("follows the best by the objective's direction and skips unscored runs", () => {
    const h = [5, null, -3, 4, -2].map((v, i) => ({ iteration: i, objective_value: v }));
    expect(convergencePoints(h, "PBIAS", catalogue).map((p) => p.best)).toEqual([5, -3, -3, -2]);
    expect(convergencePoints(h, "RMSE", catalogue).map((p) => p.best)).toEqual([5, -3, -3, -3]);
    expect(convergencePoints(h, "NSE", catalogue).map((p) => p.best)).toEqual([5, 5, 5, 5]);
  });

  it("pads a flat or empty axis", () => {
    expect(objectiveAxis([], [])).toEqual({ domain: [0, 1], ticks: [0, 0.5, 1] });
    expect(objectiveAxis([0, 0], [0]).domain).toEqual([-0.05, 0.05]);
  });

  it.each([
    [0, null],
    [1, "1 run scored outside this range and is cut off, so the runs near the best stay readable."],
    [3, "3 runs scored outside this range and are cut off, so the runs near the best stay readable."],
  ])("note for %s clipped runs", (n, text) => {
    expect(clippedNote(n)).toBe(text);
  });
});

describe("the parameter-evolution chart", () => {
  const history = [
    { iteration: 1, objective_value: 0.5, parameters: { "X::A": 1, "X::B": 2, "Y::A": 3, "Y::B": 4, Z: 7 } },
    { iteration: 2, objective_value: 0.7, parameters: { "X::A": 3, "X::B": 6, "Y::A": 5, "Y::B": 4, Z: 7 } },
    { iteration: 3, objective_value: 0.6, parameters: { "X::A": 2, "X::B": 4, "Y::A": 4, "Y::B": null, Z: 7 } },
  ];

  it("shows a grouped parameter once and every other key on its own", () => {
    const s = parameterSeries(history, ["X"]);
    expect(s.map((x) => [x.key, x.label, x.min, x.max])).toEqual([
      ["X::A", "X (all classes)", 1, 3],
      ["Y::A", "Y::A", 3, 5],
      ["Y::B", "Y::B", 4, 5],
      ["Z", "Z", 7, 8],
    ]);
  });

  it("plots the best set so far or every tried set as fractions of the range", () => {
    const s = parameterSeries(history, ["X"]);
    const best = parameterPoints(history, s, "NSE", "best", catalogue);
    expect(best.map((p) => p.p0)).toEqual([0, 1, 1]);
    expect(best[2].raw0).toBe(3);
    const tried = parameterPoints(history, s, "NSE", "tried", catalogue);
    expect(tried.map((p) => p.p0)).toEqual([0, 1, 0.5]);
    expect(tried.map((p) => p.p2)).toEqual([0, 0, null]);
    expect(tried.map((p) => p.p3)).toEqual([0, 0, 0]);
  });
});
