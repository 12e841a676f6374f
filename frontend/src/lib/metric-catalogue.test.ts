import { describe, expect, it } from "vitest";
import servedCatalogue from "../../../tests/data/metric-catalog.json?raw";
import { objectiveOptions } from "./calibration-setup";
import { findMetric, higherIsBetter, isBetterMetricValue, metricLabel, metricOptions, type MetricCatalogue } from "./metric-catalogue";

// The server's answer to GET /api/results/metric-catalog (the API test checks it is).
const catalogue: MetricCatalogue = JSON.parse(servedCatalogue);

describe("the metric catalogue", () => {
  it("the served entries have the shape the interface reads them with", () => {
    expect(catalogue.length).toBeGreaterThan(0);
    for (const m of catalogue) {
      expect(Object.keys(m).sort()).toEqual(["bootstrap", "direction", "label", "name", "per_run", "raven_column", "unit"]);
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
    ["MULTI", 1, 0, undefined],
    [undefined, 1, 0, undefined],
  ])("%s: %s beats %s is %s", (name, a, b, expected) => {
    expect(isBetterMetricValue(catalogue, name, a, b)).toBe(expected);
  });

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

  it("names and orients a metric by its served facts", () => {
    expect(metricLabel(catalogue, "R2")).toBe("Coefficient of determination");
    expect(metricLabel(catalogue, "FOO")).toBe("FOO");
    expect([higherIsBetter(catalogue, "R2"), higherIsBetter(catalogue, "PBIAS"), higherIsBetter(catalogue, "RMSE")]).toEqual([true, false, false]);
    expect(findMetric(catalogue, "peak_error")?.direction).toBe("zero");
  });
});
