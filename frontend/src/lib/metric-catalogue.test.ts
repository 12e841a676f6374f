import { describe, expect, it } from "vitest";
import servedCatalogue from "../../../tests/data/metric-catalog.json?raw";
import { objectiveOptions } from "./calibration-setup";
import {
  bootstrapMetricNames,
  findMetric,
  higherIsBetter,
  improved,
  metricHeading,
  metricLabel,
  metricOptions,
  metricScale,
  type MetricCatalogue,
} from "./metric-catalogue";

// The server's answer to GET /api/results/metric-catalog (the API test checks it is).
const catalogue: MetricCatalogue = JSON.parse(servedCatalogue);

describe("the metric catalogue", () => {
  it("the served entries have the shape the interface reads them with", () => {
    expect(catalogue.length).toBeGreaterThan(0);
    for (const m of catalogue) {
      expect(Object.keys(m).sort()).toEqual(["bootstrap", "direction", "label", "name", "per_run", "raven_column", "unit"]);
      expect(typeof m.bootstrap).toBe("boolean");
      expect([typeof m.name, typeof m.label, typeof m.unit, typeof m.per_run]).toEqual(["string", "string", "string", "boolean"]);
      expect(["higher", "lower", "zero"]).toContain(m.direction);
    }
  });

  it.each([
    ["nse", 0.9, 0.8, true],
    ["KGE", 0.1, 0.2, false],
    ["RMSE", 1.5, 2, true],
    ["MAE", 3, 2, false],
    ["PBIAS", -3, 5, true],
    ["VOLUME_ERROR", 4, -2, false],
    ["PEAK_ERROR", 2, -2, false],
    ["R2", 0.5, 0.5, false],
    // Within rounding of the baseline is no improvement, as the server counts it.
    ["NSE", 0.5 + 1e-13, 0.5, false],
    ["RMSE", 2 - 1e-13, 2, false],
    ["MULTI", 1, 0, undefined],
    [undefined, 1, 0, undefined],
  ])("%s: %s improves on %s is %s", (name, a, b, expected) => {
    expect(improved(catalogue, name, a, b)).toBe(expected);
  });

  // Each served metric's display scale: the flow errors by their served unit,
  // the efficiencies and the percent bias by their bounds, the rest none.
  it.each([
    ["NSE", { kind: "efficiency", floor: -1, good: 0.75, fair: 0.5 }],
    ["kge", { kind: "efficiency", floor: -1, good: 0.75, fair: 0.5 }],
    ["R2", { kind: "efficiency", floor: 0, good: 0.75, fair: 0.5 }],
    ["RMSE", { kind: "flow-share", good: 0.5, fair: 1 }],
    ["MAE", { kind: "flow-share", good: 0.5, fair: 1 }],
    ["PBIAS", { kind: "percent", span: 50, good: 10, fair: 25 }],
    ["LOG_NSE", undefined],
    ["PEAK_ERROR", undefined],
    ["VOLUME_ERROR", undefined],
    ["FOO", undefined],
  ])("%s is drawn on the scale %j", (name, scale) => expect(metricScale(catalogue, name)).toEqual(scale));

  it("a metric the catalogue serves in the flow's units is read against the mean observed flow, one it does not hold has no scale", () => {
    const withNew: MetricCatalogue = [...catalogue, { name: "MAXE", label: "Largest error", direction: "lower", unit: "flow", per_run: true }];
    expect(metricScale(withNew, "MAXE")?.kind).toBe("flow-share");
    expect(metricScale([], "NSE")).toBeUndefined();
  });

  it.each([
    ["PEAK_ERROR", "Peak"],
    ["volume_error", "Vol"],
    ["NSE", "NSE"],
    ["LOG_NSE", "LOG_NSE"],
  ])("%s is headed %s over a column of scores", (name, heading) => expect(metricHeading(name)).toBe(heading));

  it("offers only what a run computes, in catalogue order, MAE never", () => {
    const offered = metricOptions(catalogue);
    expect(offered.map((o) => o.value)).toEqual(catalogue.filter((m) => m.per_run).map((m) => m.name));
    expect(offered.map((o) => o.value)).not.toContain("MAE");
    expect(offered.find((o) => o.value === "NSE")?.label).toBe("NSE");
    expect(offered.find((o) => o.value === "PBIAS")?.label).toBe("PBIAS (closest to 0)");
    expect(objectiveOptions(catalogue).at(-1)).toEqual({ value: "multi", label: "Multi (NSE + KGE)" });
    // Before the answer nothing but the mean of NSE and KGE is offered.
    expect(objectiveOptions([])).toEqual([{ value: "multi", label: "Multi (NSE + KGE)" }]);
  });

  it("the bootstrap offers the metrics the catalogue marks, in its order, and without marks the four it computes", () => {
    const marked = catalogue.map((m) => ({ ...m, bootstrap: ["NSE", "KGE", "PBIAS", "RMSE"].includes(m.name) }));
    expect(bootstrapMetricNames(marked)).toEqual(["NSE", "KGE", "PBIAS", "RMSE"]);
    const unmarked = catalogue.map(({ bootstrap: _, ...m }) => m);
    expect(bootstrapMetricNames(unmarked)).toEqual(["NSE", "KGE", "RMSE", "PBIAS"]);
    expect(bootstrapMetricNames([])).toEqual(["NSE", "KGE", "RMSE", "PBIAS"]);
  });

  it("names and orients a metric by its served facts", () => {
    expect(metricLabel(catalogue, "R2")).toBe("Coefficient of determination");
    expect(metricLabel(catalogue, "FOO")).toBe("FOO");
    expect([higherIsBetter(catalogue, "R2"), higherIsBetter(catalogue, "PBIAS"), higherIsBetter(catalogue, "RMSE")]).toEqual([true, false, false]);
    expect(findMetric(catalogue, "peak_error")?.direction).toBe("zero");
  });
});
