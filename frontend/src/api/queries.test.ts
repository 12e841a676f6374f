import { QueryClient, skipToken } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  calibrationQueries,
  dataQueries,
  diagnosticsQueries,
  executionQueries,
  modelQueries,
  projectQueries,
  reportingQueries,
  resultsQueries,
  scenarioQueries,
  sensitivityQueries,
  settingsQueries,
  templateQueries,
} from ".";

interface Sent {
  method: string;
  url: string;
  body?: unknown;
}

function recordRequests(answer: unknown = []): Sent[] {
  // A list is an answer every read here accepts, except where a case gives its own.
  const sent: Sent[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    sent.push({ method: init.method ?? "GET", url, ...(init.body ? { body: JSON.parse(String(init.body)) } : {}) });
    return new Response(JSON.stringify(answer), { status: 200 });
  });
  return sent;
}

afterEach(() => {
  vi.unstubAllGlobals();
});

const API = "http://127.0.0.1:8000";

describe("query factories", () => {
  // The keys that views of several areas share, with the request that fills each.
  it.each([
    [projectQueries.list(), ["projects"], "GET /api/projects"],
    [projectQueries.detail("p 1"), ["project", "p 1"], "GET /api/projects/p%201"],
    [projectQueries.preferences("p1"), ["project-preferences", "p1"], "GET /api/projects/p1/preferences"],
    [projectQueries.outputOptions("p1"), ["output-options", "p1"], "GET /api/projects/p1/output-options"],
    [projectQueries.importInventory("p1"), ["project-import-inventory", "p1"], "GET /api/projects/p1/import-inventory"],
    [templateQueries.list(), ["templates"], "GET /api/templates/list", { templates: [] }],
    [projectQueries.analysisSeries("p1"), ["analysis-series", "p1"], "GET /api/projects/p1/analysis-series"],
    [modelQueries.files("p1"), ["model-files", "p1"], "GET /api/models/p1/files"],
    [executionQueries.projectRuns("p1"), ["executions", "p1"], "GET /api/execution/project/p1"],
    [diagnosticsQueries.preflight("p1"), ["backend-preflight", "p1"], "POST /api/diagnostics/validate"],
    [calibrationQueries.sessions("p1"), ["calibration-sessions", "p1"], "GET /api/calibration/projects/p1/sessions", { sessions: [] }],
    [calibrationQueries.pairs("p1"), ["calibration-pairs", "p1"], "GET /api/calibration/projects/p1/pairs"],
    [calibrationQueries.rvpParameters("p1"), ["calibration-rvp-parameters", "p1"], "GET /api/calibration/projects/p1/parameters"],
    [
      calibrationQueries.observedPreview("p1", { pair_id: "pair-1", observed_file: "obs.csv", observation_type: "discharge", subbasin_id: "2" }),
      ["calibration-observed-preview", "p1", "pair-1", "obs.csv"],
      "GET /api/calibration/projects/p1/observed-data?observed_file=obs.csv&observed_variable=discharge&calibration_pair_id=pair-1&subbasin_id=2",
    ],
    [sensitivityQueries.latest("p1"), ["sensitivity-latest", "p1"], "GET /api/calibration/projects/p1/sensitivity", { sensitivity: null }],
    [sensitivityQueries.pairs("p1"), ["sensitivity-pairs", "p1"], "GET /api/calibration/projects/p1/pairs"],
    [
      sensitivityQueries.observedPreview("p1", { pair_id: "pair-2", observation_type: "HYDROGRAPH", subbasin_id: 2 }),
      ["sensitivity-observed-preview", "p1", "pair-2"],
      "GET /api/calibration/projects/p1/observed-data?observed_variable=HYDROGRAPH&calibration_pair_id=pair-2&subbasin_id=2",
    ],
    [calibrationQueries.status("c1"), ["calibration-status", "c1"], "GET /api/calibration/c1/status"],
    [calibrationQueries.history("c1"), ["calibration-history", "c1"], "GET /api/calibration/c1/history"],
    [dataQueries.catalog("p1"), ["data-catalog", "p1"], "GET /api/data/p1/catalog"],
    [dataQueries.files("p1"), ["data-files", "p1"], "GET /api/data/p1/files"],
    [resultsQueries.runHistory("p1"), ["run-history", "p1"], "GET /api/results/p1/run-history?limit=10"],
    [resultsQueries.runHistory("p1", 5), ["run-history", "p1", 5], "GET /api/results/p1/run-history?limit=5"],
    [resultsQueries.integrity("p1"), ["output-integrity", "p1"], "GET /api/results/p1/integrity"],
    [resultsQueries.evaluationPeriods("p1"), ["evaluation-periods", "p1"], "GET /api/results/p1/evaluation-periods"],
    [resultsQueries.metrics("p1"), ["performance-metrics", "p1", "ALL"], "GET /api/results/p1/metrics"],
    [resultsQueries.metrics("p1", "CALIBRATION"), ["performance-metrics", "p1", "CALIBRATION"], "GET /api/results/p1/metrics?period=CALIBRATION"],
    [resultsQueries.monthlyBias("p1"), ["monthly-bias", "p1", null], "GET /api/results/p1/monthly-bias"],
    [resultsQueries.monthlyBias("p1", "obs-sim-1"), ["monthly-bias", "p1", "obs-sim-1"], "GET /api/results/p1/monthly-bias?pair_id=obs-sim-1"],
    [resultsQueries.flowDuration("p1"), ["flow-duration", "p1"], "GET /api/results/p1/flow-duration"],
    [resultsQueries.flowDuration("p1", "obs-sim-2"), ["flow-duration", "p1", "obs-sim-2"], "GET /api/results/p1/flow-duration?pair_id=obs-sim-2"],
    [resultsQueries.residuals("p1", "obs-sim-2"), ["residuals", "p1", "obs-sim-2"], "GET /api/results/p1/residuals?pair_id=obs-sim-2"],
    [resultsQueries.outputFile("p1", "a b.csv"), ["output-file", "p1", "a b.csv"], "GET /api/results/p1/files/a%20b.csv"],
    [
      reportingQueries.preview({ project_id: "p1", sections: ["overview"], options: { include_charts: true, include_tables: false, chart_colors: [] } }),
      ["report-preview", { project_id: "p1", sections: ["overview"], options: { include_charts: true, include_tables: false, chart_colors: [] } }],
      "POST /api/reporting/preview",
    ],
    [reportingQueries.list("p 1"), ["report-list", "p 1"], "GET /api/reporting/list?project_id=p+1"],
    [scenarioQueries.list("p1"), ["scenarios", "p1"], "GET /api/scenarios/list?project_id=p1"],
    [scenarioQueries.batches("p1"), ["scenario-batches", "p1"], "GET /api/scenarios/batch/list?project_id=p1"],
    [settingsQueries.current(), ["settings"], "GET /api/settings"],
    [settingsQueries.defaults(), ["settings", "defaults"], "GET /api/settings/defaults"],
  ])("%# %j is filled by %s", async (options, key, request, answer?: unknown) => {
    expect(options.queryKey).toEqual(key);
    const sent = recordRequests(answer);
    await new QueryClient().fetchQuery(options as Parameters<QueryClient["fetchQuery"]>[0]);
    expect(sent.map((s) => `${s.method} ${s.url.replace(API, "")}`)).toEqual([request]);
  });

  it("the template list keeps entries with an id", async () => {
    recordRequests({ templates: [{ id: "hbv", name: "HBV", description: "d" }, { name: "no id" }, { id: "bare" }], count: 3 });
    expect(await new QueryClient().fetchQuery(templateQueries.list())).toEqual([
      { id: "hbv", name: "HBV", description: "d" },
      { id: "bare", name: "", description: "" },
    ]);
  });

  it("the pre-run check asks for the lenient check of the project", async () => {
    const sent = recordRequests({});
    await new QueryClient().fetchQuery(diagnosticsQueries.preflight("p1"));
    expect(sent[0].body).toEqual({ project_id: "p1", strict: false });
  });

  it("project preferences wait without a project id", () => {
    expect(projectQueries.preferences(undefined).queryFn).toBe(skipToken);
    expect(projectQueries.preferences(null).queryKey).toEqual(["project-preferences", null]);
  });

  it("invalidating the settings reaches the defaults too, and the projects list does not", async () => {
    const client = new QueryClient();
    client.setQueryData(settingsQueries.current().queryKey, {});
    client.setQueryData(settingsQueries.defaults().queryKey, {});
    client.setQueryData(projectQueries.list().queryKey, []);
    await client.invalidateQueries({ queryKey: settingsQueries.all(), refetchType: "none" });
    const invalidated = (key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated;
    expect([settingsQueries.current(), settingsQueries.defaults(), projectQueries.list()].map((o) => invalidated(o.queryKey))).toEqual([
      true,
      true,
      false,
    ]);
  });
  it("a finished run marks every read of its project's output stale, and no other project's", async () => {
    const client = new QueryClient();
    const reads = [
      resultsQueries.hydrographs("p1").queryKey,
      resultsQueries.metrics("p1", "CALIBRATION").queryKey,
      resultsQueries.runHistory("p1", 10).queryKey,
      resultsQueries.integrity("p1").queryKey,
      resultsQueries.evaluationPeriods("p1").queryKey,
      resultsQueries.outputFiles("p1").queryKey,
      resultsQueries.outputFile("p1", "Hydrographs.csv").queryKey,
      resultsQueries.seriesCatalog("p1").queryKey,
      resultsQueries.flowDuration("p1").queryKey,
      resultsQueries.residuals("p1").queryKey,
      resultsQueries.waterBalance("p1").queryKey,
      resultsQueries.waterBalance("p1", 1536).queryKey,
      resultsQueries.monthlyBias("p1", "pair-2").queryKey,
      projectQueries.analysisSeries("p1").queryKey,
    ];
    const untouched = [
      resultsQueries.hydrographs("p2").queryKey,
      modelQueries.files("p1").queryKey,
      projectQueries.detail("p1").queryKey,
      resultsQueries.metricCatalogue().queryKey,
    ];
    for (const key of [...reads, ...untouched]) client.setQueryData(key, {});
    await client.invalidateQueries({ ...resultsQueries.ofProject("p1"), refetchType: "none" });
    const invalidated = (key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated;
    expect(reads.filter((k) => !invalidated(k))).toEqual([]);
    expect(untouched.filter((k) => invalidated(k))).toEqual([]);
  });
});
