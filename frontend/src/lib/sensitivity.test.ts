import { afterEach, describe, expect, it } from "vitest";
import { resultCsv } from "./analysis-kit";
import {
  DEFAULT_SENSITIVITY_SETUP,
  estimateRuns,
  isNewerResult,
  jobFromLatest,
  jobFromRunning,
  runningStateText,
  rankingRows,
  chartRows,
  readStoredJob,
  resultDescription,
  selectionProblem,
  sensitivityRequest,
  setupHint,
  storeJob,
  summaryLine,
  toggleKey,
  type Selection,
  type SensitivitySetup,
} from "./sensitivity";
import { installMemoryStorage } from "./memory-storage";

const setup = (patch: Partial<SensitivitySetup>): SensitivitySetup => ({ ...DEFAULT_SENSITIVITY_SETUP, ...patch });

describe("a running analysis", () => {
  it("reads the server's progress and words the state line", () => {
    expect(jobFromRunning(null)).toBeUndefined();
    const job = jobFromRunning({ summary: "Sobol · NSE · 3 parameters", started_at: "2026-01-01T00:00:00Z", runs_done: 12, runs_planned: 40, stopping: false });
    expect(job).toMatchObject({
      status: "running",
      summary: "Sobol · NSE · 3 parameters",
      runsDone: 12,
      runsPlanned: 40,
      estimatedRuns: 40,
      stopping: false,
      remote: true,
    });
    expect(runningStateText(job!, "2 minutes ago")).toBe("Started 2 minutes ago · 12 of 40 model runs done");
    // Before the first progress arrives, the estimate stands.
    expect(runningStateText({ status: "running", startedAt: "", summary: "", estimatedRuns: 128 }, "just now")).toBe("Started just now · about 128 model runs");
  });
});

describe("sensitivity setup", () => {
  it.each([
    [setup({}), 0, 0],
    [setup({}), 3, 7],
    [setup({ method: "morris" }), 3, 40],
    [setup({ method: "morris", trajectories: "abc" }), 2, 30],
    [setup({ method: "morris", trajectories: "80" }), 2, 150],
    [setup({ method: "morris", trajectories: "1" }), 2, 6],
    // Sobol makes N (k + 2) runs; blank base samples take the most the
    // 2000-run limit allows (400 for three parameters, 166 for ten).
    [setup({ method: "sobol" }), 3, 2000],
    [setup({ method: "sobol" }), 10, 1992],
    [setup({ method: "sobol", baseSamples: "100" }), 3, 500],
    [setup({ method: "sobol", baseSamples: "400" }), 3, 2000],
    [setup({ method: "sobol", baseSamples: "0" }), 3, 20],
  ])("%# estimates %j with %i keys at %i runs", (s, count, runs) => {
    expect(estimateRuns(s, count)).toBe(runs);
  });

  it("words the summary and the hint", () => {
    expect(summaryLine("sobol", "NSE", 3)).toBe("Sobol · NSE · 3 parameters");
    expect(summaryLine("nominal_range", "KGE", 1)).toBe("Nominal range · KGE · 1 parameter");
    const hint = (a: Partial<Parameters<typeof setupHint>[0]>) =>
      setupHint({ running: false, targetAvailable: true, method: "morris", count: 2, estimate: 30, ...a });
    expect(hint({ running: true, targetAvailable: false })).toBe("An analysis is already running. Its results open in Sensitivity.");
    expect(hint({ targetAvailable: false, count: 0 })).toBe("Add an observed/simulated target pair before running sensitivity.");
    expect(hint({ count: 1 })).toBe("Select at least 2 parameters for Morris.");
    expect(hint({ method: "nominal_range", count: 0 })).toBe("Select at least one parameter.");
    expect(hint({})).toBe("About 30 Raven evaluations with the current settings.");
  });

  it("keeps a whole parameter and its classes apart, and resets the toggled key's range", () => {
    const values = { currentValue: 2, suggestedMin: 1, suggestedMax: 3 };
    let sel: Selection = { keys: ["A::[DEFAULT]", "A::SAND", "B"], ranges: { B: { min: "9", max: "10", nominal: "9.5" } } };
    sel = toggleKey(sel, "A", values);
    expect(sel.keys).toEqual(["B", "A"]);
    sel = toggleKey(sel, "A::SAND", { currentValue: 5 });
    expect(sel.keys).toEqual(["B", "A::SAND"]);
    expect(sel.ranges["A::SAND"]).toEqual({ min: "5", max: "5", nominal: "5" });
    sel = toggleKey(sel, "B", { currentValue: 0.5, suggestedMin: 0, suggestedMax: 1 });
    expect(sel.keys).toEqual(["A::SAND"]);
    expect(sel.ranges.B).toEqual({ min: "0", max: "1", nominal: "0.5" });
  });

  it.each([
    ["morris", ["A"], {}, "Select at least 2 parameters for Morris."],
    ["nominal_range", ["A"], {}, "Missing bounds for A."],
    ["nominal_range", ["A"], { A: { min: "", max: "1", nominal: "0.5" } }, "Enter valid numbers for A (min, max, nominal)."],
    ["nominal_range", ["A"], { A: { min: "1", max: "1", nominal: "1" } }, "A: min must be less than max."],
    ["nominal_range", ["A"], { A: { min: "0", max: "1", nominal: "1.5" } }, "A: nominal must be between min (0) and max (1)."],
    ["nominal_range", ["A"], { A: { min: "0", max: "1", nominal: "1" } }, undefined],
  ] as const)("%# %s %j %j: %s", (method, keys, ranges, problem) => {
    expect(selectionProblem(method, keys, ranges)).toBe(problem);
  });

  it("sends the request with its keys in order and the chosen pair", () => {
    const ranges = { A: { min: "0", max: "2", nominal: "1" }, "B::SAND": { min: "-1", max: "1", nominal: "0" } };
    const pair = { pair_id: "p2", observed_file: "obs.rvt", observation_type: "", subbasin_id: 3, simulated_label: "Outlet [m3/s]" };
    const body = sensitivityRequest("proj", setup({ method: "morris", trajectories: "abc", gridLevels: "6" }), ["A", "B::SAND"], ranges, pair);
    expect(body).toEqual({
      project_id: "proj",
      method: "morris",
      n_samples: 10,
      objective_function: "NSE",
      method_settings: { n_levels: 6 },
      parameters: [
        { name: "A", min_value: 0, max_value: 2, default_value: 1 },
        { name: "B::SAND", min_value: -1, max_value: 1, default_value: 0 },
      ],
      calibration_pair_id: "p2",
      observed_file: "obs.rvt",
      observed_variable: "HYDROGRAPH",
      subbasin_id: 3,
      simulated_column: "Outlet [m3/s]",
    });
    expect(Object.keys(body).slice(0, 6)).toEqual(["project_id", "method", "n_samples", "objective_function", "method_settings", "parameters"]);
    const nominal = sensitivityRequest("proj", setup({ swingMode: "percent", swingPercent: "x" }), ["A"], ranges, { pair_id: "p1" });
    expect([nominal.n_samples, nominal.method_settings]).toEqual([1, { swing_mode: "percent", swing_percent: 20 }]);
    expect(sensitivityRequest("proj", setup({ method: "sobol", baseSamples: "80" }), ["A"], ranges, { pair_id: "p1" })).toMatchObject({
      n_samples: 80,
      method_settings: {},
    });
    // Blank: the base samples the estimate counts (2000 / (1 + 2)).
    expect(sensitivityRequest("proj", setup({ method: "sobol" }), ["A"], ranges, { pair_id: "p1" })).toMatchObject({ n_samples: 666 });
    expect(estimateRuns(setup({ method: "sobol" }), 1)).toBe(666 * 3);
  });
});

describe("the browser's record of the latest analysis", () => {
  const store = installMemoryStorage();
  afterEach(() => store.clear());

  it("keeps finished jobs only and forgets on none", () => {
    const done = {
      status: "completed" as const,
      startedAt: "2026-01-01T00:00:00Z",
      finishedAt: "2026-01-01T00:01:00Z",
      summary: "Morris · NSE · 2 parameters",
      estimatedRuns: 30,
      results: { method: "morris" },
    };
    storeJob("p1", done);
    expect(readStoredJob("p1")).toEqual(done);
    storeJob("p1", { ...done, status: "running" });
    expect(readStoredJob("p1")).toEqual(done);
    store.set("tarnlight.sensitivity.p1", JSON.stringify({ ...done, status: "running" }));
    expect(readStoredJob("p1")).toBeUndefined();
    storeJob("p1", done);
    storeJob("p1", undefined);
    expect(store.has("tarnlight.sensitivity.p1")).toBe(false);
  });

  it("reads a stored result as a completed job and tells which is newer", () => {
    const stored = {
      summary: "Sobol · NSE · 3 parameters",
      started_at: "2026-01-01T10:00:00Z",
      finished_at: "2026-01-01T11:00:00Z",
      results: { n_samples: 80 },
    };
    const job = jobFromLatest(stored);
    expect(job).toEqual({
      status: "completed",
      startedAt: stored.started_at,
      finishedAt: stored.finished_at,
      summary: stored.summary,
      estimatedRuns: 80,
      results: stored.results,
    });
    expect(jobFromLatest({ results: {} })?.estimatedRuns).toBe(0);
    expect(jobFromLatest(null)).toBeUndefined();
    expect(isNewerResult(job!, undefined)).toBe(true);
    expect(isNewerResult(job!, { ...job!, finishedAt: "2026-01-01T10:30:00Z" })).toBe(true);
    expect(isNewerResult(job!, { ...job!, finishedAt: "2026-01-01T11:00:00.5Z" })).toBe(false);
  });
});

const sobol = {
  method: "sobol",
  method_key: "sobol",
  objective_function: "NSE",
  parameter_names: ["X1", "X2", "X3"],
  indices: { S1: [0.1, null, 0.6], ST: [0.2, null, 0.7], S1_conf: [[0.05, 0.15], null, [0.5, 0.7]], ST_conf: [[0.1, 0.3], null, null] },
  rankings: { X3: 1, X1: 2, X2: 3 },
  n_samples: 64,
  n_evaluations: 64,
  metadata: { objective_source: "raven", failed_model_runs: 2, warning: "=rough", parameter_modes: {}, base_samples: 8, method_warning: "=rough" },
};

describe("a sensitivity result", () => {
  it("reads the ranking, the chart and the description", () => {
    expect(rankingRows(sobol)).toEqual([
      { rank: 1, name: "X3", cells: [{ value: "0.6000", interval: "0.5000 – 0.7000" }, { value: "0.7000" }] },
      {
        rank: 2,
        name: "X1",
        cells: [
          { value: "0.1000", interval: "0.0500 – 0.1500" },
          { value: "0.2000", interval: "0.1000 – 0.3000" },
        ],
      },
      { rank: 3, name: "X2", cells: [{ value: "—" }, { value: "—" }] },
    ]);
    expect(chartRows(sobol)).toEqual([
      { name: "X1", value: 0.2 },
      { name: "X2", value: 0 },
      { name: "X3", value: 0.7 },
    ]);
    expect(resultDescription(sobol)).toBe("64 model evaluations · 2 failed");
    const nominal = {
      method: "NominalRange",
      parameter_names: ["A", "A"],
      indices: { absolute_swing: [0.5, 0.25] },
      rankings: { A: 1 },
      metadata: { objective_nominal: 0.61234, objective_source: "hydrograph_aligned" },
    };
    expect(rankingRows(nominal)).toEqual([{ rank: 1, name: "A", cells: [{ value: "0.5000" }, { value: "—" }, { value: "—" }, { value: "—" }] }]);
    expect(resultDescription(nominal)).toBe("0 model evaluations · nominal objective 0.6123 · aligned hydrographs");
  });

  it("flattens into the key/value CSV: lists with nulls and interval lists as JSON, text made formula-safe", () => {
    const lines = resultCsv(sobol, ";").split("\n");
    expect(lines).toContain('"indices.S1";"[0.1,null,0.6]"');
    expect(lines).toContain('"indices.S1_conf";"[[0.05,0.15],null,[0.5,0.7]]"');
    expect(lines).toContain('"parameter_names";"[""X1"",""X2"",""X3""]"');
    expect(lines).toContain('"rankings.X3";"1"');
    expect(lines).toContain('"metadata.warning";"\'=rough"');
    expect(lines.some((l) => l.startsWith('"metadata.parameter_modes"'))).toBe(false);
  });
});
