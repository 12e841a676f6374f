import { describe, expect, it } from "vitest";
import {
  gaugeScores,
  closureDigest,
  defaultSelection,
  gaugeText,
  seriesText,
  subbasinNamesOf,
  withStations,
  columnRows,
  integrityNotices,
  lastRunDescription,
  lastRunRows,
  metricValue,
  previewLines,
  previewTable,
  reconcileSelection,
  missingOutputText,
  openingSelection,
  plottedPair,
  seriesRole,
  splitTag,
  summaryLine,
  thresholdShares,
  toColumns,
  transformColumns,
  transformedUnit,
  windowColumns,
  windowSize,
} from "./results-view";
import type { HydrographSeries, IntegrityIssue, IntegrityReport, RavenLogSummary, RunDiagnosis } from "@/api";
import { dayOf } from "@/lib/chart-display";

const s = (variable: string, role = "", unit = "", values: (number | null)[] = []): HydrographSeries => ({
  variable,
  role,
  unit,
  source: "",
  timestamps: values.map((_, i) => `2000-01-0${i + 1}`),
  values,
});

/** A diagnosis with nothing found, but for the parts given. */
function diagnosis(d: { raven_log?: Partial<RavenLogSummary>; balance_error?: number; findings?: string[] }): RunDiagnosis {
  return {
    status: "ok",
    error_count: 0,
    warning_count: 0,
    info: [],
    quillmoor_qa: { error_count: 0, warning_count: 0, errors: [], warnings: [] },
    raven_log: d.raven_log ? { message: "", error_count: 0, warning_count: 0, advisory_count: 0, ...d.raven_log } : null,
    hydrograph_analysis: { has_negative_flows: false, has_nan_values: false, extreme_ratio: null, zero_flow_days: null, constant_flow_periods: 0 },
    water_balance_analysis: { has_negative_storage: false, balance_error: d.balance_error ?? null },
    numerical_stability: { has_non_finite_values: false },
    performance_metrics: {},
    storage_analysis: { min_storage: null, max_storage: null, avg_storage: null },
    findings: d.findings ?? [],
    summary: "",
  };
}

/** An integrity report of an output folder with only the given issues and warnings. */
function integrity(issues: Pick<IntegrityIssue, "source" | "message">[], warnings: string[], ready: boolean): IntegrityReport {
  const issue = (i: Pick<IntegrityIssue, "source" | "message">): IntegrityIssue => ({
    severity: "error",
    file: "",
    preview: [],
    entries: [],
    counts: { error: 1, warning: 0, advisory: 0, debug: 0 },
    ...i,
  });
  return {
    project_id: "p1",
    output_dir_exists: true,
    output_dir: "output",
    hydrographs_file: null,
    hydrograph_series_count: 0,
    diagnostics_file: null,
    raven_errors_file: null,
    raven_errors_present: false,
    simulation_complete: null,
    output_file_count: 0,
    output_files: [],
    issues: issues.map(issue),
    warnings,
    ready,
  };
}

describe("series choice", () => {
  it.each([
    [
      "flows before precipitation",
      [s("precip [mm/day]", "forcing"), s("sub1 [m3/s]", "simulated"), s("sub1 (observed) [m3/s]", "observed")],
      ["sub1 (observed) [m3/s]", "sub1 [m3/s]"],
    ],
    ["only forcings: all of them", [s("precip [mm/day]", "forcing"), s("temp [C]", "forcing")], ["precip [mm/day]", "temp [C]"]],
    ["snow is not flow", [s("snowflow depth"), s("precip")], ["snowflow depth"]],
  ])("%s", (_, list, expected) => expect(defaultSelection(list)).toEqual(expected));

  it("keeps surviving names and adds new flow-like series", () => {
    const before = [s("a [m3/s]", "simulated"), s("b [m3/s]", "simulated")];
    const after = [s("a [m3/s]", "simulated"), s("c [m3/s]", "simulated"), s("rain [mm]", "forcing")];
    expect(reconcileSelection(["a [m3/s]", "b [m3/s]"], before, after)).toEqual(["a [m3/s]", "c [m3/s]"]);
  });

  it.each([
    [{ variable: "x", role: "observed" }, "observed"],
    [{ variable: "Gauge obs" }, "observed"],
    [{ variable: "flow [m3/s]", role: "forcing" }, "simulated"],
    [{ variable: "rain" }, "unknown"],
  ])("role of %j is %s", (x, expected) => expect(seriesRole(x)).toBe(expected));
});

describe("subbasin and station names beside the ids", () => {
  // The subbasins as the server reads them: one NAME that only repeats the id, one river name, one NAME equal
  // to the id; and the stations the server read after '#' on the observation lines (the first for a subbasin holds).
  const subbasins = [
    { id: "59", name: "Sub59" },
    { id: "60", name: "Grand_River" },
    { id: "61", name: "61" },
  ];
  const observationFiles = [
    { subbasin_id: "59", name: " Nith River near Canning 02GA010 " },
    { subbasin_id: "59", name: "A second line for 59" },
    { subbasin_id: "60", name: "" },
  ];
  const names = withStations(subbasinNamesOf(subbasins), observationFiles);

  it.each([
    ["Sub59 [m3/s]", "Sub59 — Nith River near Canning 02GA010"],
    ["Sub59 (observed) [m3/s]", "Sub59 (observed) — Nith River near Canning 02GA010"],
    ["Grand_River [m3/s]", "Grand_River"],
    ["Grand_River (observed) [m3/s]", "Grand_River (observed)"],
    // A second observation of a subbasin: Raven's column of the same name, told apart.
    ["Sub59 (observed #2) [m3/s]", "Sub59 (observed #2)"],
    ["ID=60 (observed #2) [m3/s]", "ID=60 (observed #2) — Grand_River"],
    // Output of a run before the subbasin was named: Raven wrote its id.
    ["ID=60 [m3/s]", "ID=60 — Grand_River"],
    ["Sub60 [m3/s]", "Sub60 — Grand_River"],
    ["ID=61 [m3/s]", "ID=61"],
    ["Sub99 [m3/s]", "Sub99"],
    ["precip [mm/day]", "precip"],
  ])("the series %s is shown as %s", (variable, expected) => {
    expect(seriesText(variable, names)).toBe(expected);
    expect(seriesText(variable, undefined)).toBe(variable.replace(/ \[.*\]$/, ""));
  });

  it("names each gauge of the picker by its subbasin and, beside it, the station the .rvt names", () => {
    expect(gaugeText({ subbasin_id: "59", observed_label: "Sub59 (observed) [m3/s]" }, names)).toBe("Subbasin 59 — Nith River near Canning 02GA010");
    expect(gaugeText({ subbasin_id: "60", observed_label: "Grand_River (observed) [m3/s]" }, names)).toBe("Grand_River");
    expect(gaugeText({ subbasin_id: "60", observed_label: "ID=60 (observed) [m3/s]" }, names)).toBe("ID=60 — Grand_River");
    expect(gaugeText({ subbasin_id: "59", observed_label: "Sub59 (observed) [m3/s]" }, undefined)).toBe("Subbasin 59");
    // The second observed column of a gauge.
    expect(gaugeText({ subbasin_id: "60", observed_label: "Grand_River (observed #2) [m3/s]" }, names)).toBe("Grand_River #2");
    expect(gaugeText({ subbasin_id: "59", observed_label: "Sub59 (observed #2) [m3/s]" }, names)).toBe("Subbasin 59 #2");
  });
});

describe("columns and transforms", () => {
  const cols = toColumns([s("a", "x", "m3/s", [1, null, 3, 6]), s("b", "y", "m3/s", [2, 2, 2])]);
  it("joins by position to the shortest series, missing values empty", () => {
    expect(cols).toEqual({
      timestamps: ["2000-01-01", "2000-01-02", "2000-01-03"],
      keys: ["a", "b"],
      columns: [
        [1, null, 3],
        [2, 2, 2],
      ],
    });
    expect(columnRows(cols, [0, 2])).toEqual([
      { timestamp: "2000-01-01", a: 1, b: 2 },
      { timestamp: "2000-01-03", a: 3, b: 2 },
    ]);
  });

  it.each([
    ["cumulative", 7, [1, 1, 4]],
    ["derivative", 7, [null, null]],
    ["moving_average", 2, [1, 1, 3]],
  ] as const)("%s of a", (t, w, expected) => {
    expect(transformColumns(cols, t, w).columns[0]).toEqual(expected);
  });

  it("a moving average takes the available values of the last n rows", () => {
    const c = toColumns([s("a", "", "", [2, 4, null, 8, 10])]);
    expect(transformColumns(c, "moving_average", 3).columns[0]).toEqual([2, 3, 3, 6, 9]);
  });

  it("cumulative stays empty before the first value", () => {
    const gap = toColumns([s("a", "", "", [null, 2, 3])]);
    expect(transformColumns(gap, "cumulative").columns[0]).toEqual([null, 2, 5]);
  });

  it("a window of rows out of time order keeps those inside it, in their order", () => {
    const mixed = { timestamps: ["2000-01-03", "2000-01-01", "2000-01-02", "2000-01-05"], keys: ["a"], columns: [[3, 1, 2, 5]] };
    expect(windowColumns(mixed, "2000-01-02", "2000-01-04", dayOf)).toEqual({ timestamps: ["2000-01-03", "2000-01-02"], keys: ["a"], columns: [[3, 2]] });
    expect(windowColumns(mixed, "2001-01-01", "", dayOf)).toEqual({ timestamps: [], keys: ["a"], columns: [[]] });
    // Hourly rows are windowed by their day.
    const hours = toColumns([{ ...s("a", "", "", [1, 2, 3]), timestamps: ["2000-01-01 22:00:00", "2000-01-01 23:00:00", "2000-01-02 00:00:00"] }]);
    expect(windowColumns(hours, "2000-01-01", "2000-01-01", dayOf).columns).toEqual([[1, 2]]);
  });

  it("columns are the series' own lists when they hold only numbers and gaps", () => {
    const whole = s("a", "", "", [1, null, 3]);
    const cut = toColumns([whole]);
    expect(cut.columns[0]).toBe(whole.values);
    expect(cut.timestamps).toBe(whole.timestamps);
    expect(toColumns([s("a", "", "", [1, Number.NaN as number | null, 3])]).columns[0]).toEqual([1, null, 3]);
  });

  it("a window over every row keeps the same columns; a narrower one cuts them", () => {
    const day = (t: unknown) => String(t);
    expect(windowColumns(cols, "2000-01-01", "2000-01-03", day)).toBe(cols);
    expect(windowColumns(cols, "2000-01-02", "", day)).toEqual({
      timestamps: ["2000-01-02", "2000-01-03"],
      keys: ["a", "b"],
      columns: [
        [null, 3],
        [2, 2],
      ],
    });
  });

  it.each([
    ["0", 1],
    ["abc", 1],
    ["7.9", 7],
    [" 12 ", 12],
  ])("window %j is %s", (text, n) => expect(windowSize(text)).toBe(n));

  it.each([
    ["derivative", "Δ m³/s"],
    ["cumulative", "Σ m³/s"],
    ["moving_average", "m³/s (MA-7)"],
    ["none", "m³/s"],
  ] as const)("%s axis title", (t, expected) => expect(transformedUnit("m³/s", t, 7)).toBe(expected));

  it("threshold shares count strictly above; equal counts as below", () => {
    const c = toColumns([s("a", "", "", [1, 2, 3, 4, null]), s("b", "", "", [null, null, null, null, null])]);
    expect(thresholdShares(c, 2)).toEqual([{ key: "a", above: 50, below: 50 }]);
  });
});

describe("scores of the chosen gauge", () => {
  const nse = (v: number) => [{ name: "NSE", value: v }];
  const report = {
    metrics: nse(0.608),
    default_pair_id: "pair-1",
    pair_metrics: [
      { pair_id: "pair-1", metrics: nse(0.608) },
      { pair_id: "pair-2", metrics: nse(-0.403) },
    ],
  };
  it.each([
    ["pair-2", -0.403],
    ["pair-1", 0.608],
    ["", 0.608],
    ["pair-9", undefined],
  ])("gauge %j reads %j, never the first gauge's scores for another", (pairId, value) => {
    expect(gaugeScores(report, pairId)?.[0]?.value).toBe(value);
  });
  it("reads nothing without an answer", () => expect(gaugeScores(undefined, "pair-1")).toBeUndefined());
});

describe("scores", () => {
  const metrics = [
    { name: "R²", value: 0.7 },
    { name: "LOG NSE", value: 0.2 },
    { name: "NSE", value: 0.5 },
    { name: "KGE", value: null },
    { name: "PBIAS", value: -3.25 },
  ];
  it.each([
    ["R2", 0.7],
    ["LOG_NSE", 0.2],
    ["NSE", 0.2],
    ["KGE", undefined],
    ["PBIAS", -3.25],
  ])("lookup %s", (key, expected) => expect(metricValue(metrics, key)).toBe(expected));

  const fmt = (n: number) => n.toFixed(2);
  it("the summary names the gauge shown, from Raven's column where the subbasin has a name", () => {
    const pairs = [
      { pair_id: "a", subbasin_id: "1", observed_label: "Irondequoit (observed) [m3/s]", metrics: [{ name: "NSE", value: 0.61 }] },
      { pair_id: "b", subbasin_id: "2", observed_label: "Upstream (observed) [m3/s]", metrics: [{ name: "NSE", value: 0.65 }] },
      { pair_id: "c", subbasin_id: "59", observed_label: "Sub59 (observed) [m3/s]", metrics: [{ name: "KGE", value: 0.7 }] },
    ];
    expect(summaryLine(pairs, fmt, pairs[1])).toBe("Upstream: NSE 0.65 · 2 more in Fit");
    expect(summaryLine(pairs, fmt, pairs[2])).toBe("Subbasin 59: KGE 0.70 · 2 more in Fit");
    // The chart's pair follows the series plotted; the picked one wins among several.
    const sel = ["Upstream (observed) [m3/s]", "Upstream [m3/s]"];
    const withSim = pairs.map((p) => ({ ...p, simulated_column: String(p.observed_label).replace(" (observed)", "") }));
    expect(plottedPair(withSim, sel, withSim[0])).toBe(withSim[1]);
    expect(plottedPair(withSim, [...sel, "Irondequoit (observed) [m3/s]", "Irondequoit [m3/s]"], withSim[1])).toBe(withSim[1]);
    expect(plottedPair(withSim, ["Upstream [m3/s]"], withSim[0])).toBeUndefined();
  });

  it("a chart opens on the first few gauged pairs, the picked gauge first", () => {
    const series = ["A", "B", "C", "D", "E"].flatMap((n) => [s(`${n} [m3/s]`, "simulated"), s(`${n} (observed) [m3/s]`, "observed")]);
    const pairs = ["A", "B", "C", "D", "E"].map((n) => ({ pair_id: n, observed_label: `${n} (observed) [m3/s]`, simulated_column: `${n} [m3/s]` }));
    expect(openingSelection(series, pairs, pairs[4])).toEqual([
      "A (observed) [m3/s]",
      "B (observed) [m3/s]",
      "E (observed) [m3/s]",
      "A [m3/s]",
      "B [m3/s]",
      "E [m3/s]",
    ]);
    // Without pairs: at most six flow series.
    expect(
      openingSelection(
        Array.from({ length: 33 }, (_, i) => s(`Sub${i} [m3/s]`, "simulated")),
        [],
      ),
    ).toHaveLength(6);
  });

  it("an empty storage or forcings chart says whether the output file is there", () => {
    expect(missingOutputText(["run1_WatershedStorage.csv"], "WatershedStorage.csv", "Run it")).toBe(
      "run1_WatershedStorage.csv is in the output, but this chart does not draw its columns. Open it under Output files.",
    );
    expect(missingOutputText(["Hydrographs.csv"], "ForcingFunctions.csv", "Run it")).toBe("Run it");
  });

  it.each([
    [
      [
        {
          subbasin_id: "1",
          metrics: [
            { name: "NSE", value: 0.5 },
            { name: "PBIAS", value: 2 },
          ],
        },
      ],
      "Subbasin 1: NSE 0.50 · PBIAS 2.00",
    ],
    [
      [
        { subbasin_id: "Up", metrics: [{ name: "KGE", value: 0.6 }] },
        { subbasin_id: "2", metrics: [] },
        { subbasin_id: "3", metrics: [] },
      ],
      "Up: KGE 0.60 · 2 more in Fit",
    ],
    [[{ subbasin_id: "1", observed_label: "Salmon (observed) [m3/s]", metrics: [{ name: "KGE", value: 1 }] }], "Salmon: KGE 1.00"],
    [[{ subbasin_id: "1", metrics: [{ name: "RMSE", value: 3 }] }], undefined],
  ])("summary line %#", (pairs, expected) =>
    expect(
      summaryLine(
        pairs.map((p) => ({ observed_label: "", ...p })),
        fmt,
      ),
    ).toBe(expected),
  );

  it("closure digest writes the finite terms in order", () => {
    expect(closureDigest({ cum_losses_final: 3, mb_error_final: 0.1, storage_delta: null, cum_inputs_final: 10 }, fmt)).toBe(
      "MB error 0.10 mm · Cum. in 10.00 mm · ET 3.00 mm",
    );
  });
});

describe("file preview", () => {
  it("cuts long files at 2500 lines and splits CRLF", () => {
    const text = Array.from({ length: 3000 }, (_, i) => `l${i}`).join("\r\n");
    const p = previewLines(text);
    expect(p).toMatchObject({ truncated: true });
    expect(p.lines).toHaveLength(2500);
    expect(p.lines[2499]).toBe("l2499");
    expect(previewLines("a\nb\n").lines).toEqual(["a", "b"]);
    expect(previewLines("")).toEqual({ lines: [], truncated: false });
  });

  it("tables take the header, name blank headers and show 200 rows of the total", () => {
    const text = ["a, ,c", ...Array.from({ length: 2999 }, (_, i) => `${i}, x ,y`), ""].join("\n");
    const t = previewTable(text, "csv")!;
    expect(t.header).toEqual(["a", "Column 2", "c"]);
    expect(t.rows).toHaveLength(200);
    expect(t.rows[0]).toEqual(["0", "x", "y"]);
    expect(t.total).toBe(2999);
    expect(previewTable("\n \n", "tsv")).toBeUndefined();
  });
});

describe("run checks", () => {
  it("one error and two advisories; balance −1.5 mm does not close", () => {
    const rows = lastRunRows(
      diagnosis({ raven_log: { error_count: 1, warning_count: 0, advisory_count: 2 }, balance_error: -1.5, findings: ["Peak flow is late"] }),
    );
    expect(rows[0]).toEqual({
      id: "raven",
      state: "bad",
      title: "Raven reported 1 error",
      detail: "2 advisories as well. Each one is listed in the console's Problems tab.",
    });
    expect(rows.find((r) => r.id === "balance")).toMatchObject({
      state: "warn",
      title: "The water balance does not close",
      detail: "Largest mass-balance error -1.500 mm (from WatershedStorage.csv).",
    });
    expect(rows[rows.length - 1]).toMatchObject({ state: "warn", title: "Peak flow is late" });
    expect(lastRunDescription(rows)).toBe("3 checks need attention.");
  });

  it("a clean run passes; 0.8 mm closes; no balance is not checked", () => {
    const ok = lastRunRows(diagnosis({ raven_log: {}, balance_error: 0.8 }));
    expect(ok.every((r) => r.state === "ok")).toBe(true);
    expect(lastRunDescription(ok)).toBe("All checks passed on the output Raven wrote.");
    expect(lastRunRows(diagnosis({})).find((r) => r.id === "balance")?.state).toBe("neutral");
    expect(lastRunDescription(lastRunRows(diagnosis({ raven_log: { warning_count: 2 } })))).toBe("1 check needs attention.");
  });

  it.each([
    ["ERROR : bad thing", "error", "bad thing"],
    ["warning:x", "warning", "x"],
    ["no tag here", undefined, "no tag here"],
  ])("tag of %j", (m, tag, rest) => expect(splitTag(m)).toEqual(tag ? { tag, rest } : { rest }));

  it("notices leave Raven's error file out and fall back to warnings, then to the incomplete notice", () => {
    expect(integrityNotices(integrity([{ source: "raven_errors", message: "x" }], ["w"], false))).toEqual([]);
    expect(integrityNotices(integrity([], ["No hydrograph"], false)).map((n) => [n.severity, n.message])).toEqual([["warning", "No hydrograph"]]);
    expect(integrityNotices(integrity([], [], false)).map((n) => n.message)).toEqual(["Results output discovery is incomplete."]);
    expect(integrityNotices(undefined)).toEqual([]);
  });
});
