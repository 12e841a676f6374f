import { QueryClient, QueryObserver, skipToken } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  calibrationQueries,
  dataQueries,
  diagnosticsQueries,
  executionQueries,
  modelQueries,
  monitoringQueries,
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
    [projectQueries.list(), ["projects", "list"], "GET /api/projects"],
    [projectQueries.detail("p 1"), ["projects", "detail", "p 1"], "GET /api/projects/p%201"],
    [projectQueries.preferences("p1"), ["projects", "preferences", "p1"], "GET /api/projects/p1/preferences"],
    [projectQueries.outputOptions("p1"), ["projects", "output-options", "p1"], "GET /api/projects/p1/output-options"],
    [projectQueries.importInventory("p1"), ["projects", "import-inventory", "p1"], "GET /api/projects/p1/import-inventory"],
    [templateQueries.list(), ["templates", "list"], "GET /api/templates/list", { templates: [] }],
    [resultsQueries.seriesCatalog("p1"), ["results", "series-catalog", "p1"], "GET /api/results/p1/series-catalog"],
    [modelQueries.files("p1"), ["models", "files", "p1"], "GET /api/models/p1/files"],
    [modelQueries.facts("p1"), ["models", "files", "p1", "facts"], "GET /api/models/p1/facts"],
    [executionQueries.projectRuns("p1"), ["executions", "list", "p1"], "GET /api/execution/project/p1"],
    [diagnosticsQueries.preflight("p1"), ["diagnostics", "preflight", "p1"], "POST /api/diagnostics/validate"],
    [calibrationQueries.sessions("p1"), ["calibration", "sessions", "p1"], "GET /api/calibration/projects/p1/sessions", { sessions: [] }],
    [calibrationQueries.pairs("p1"), ["calibration", "pairs", "p1"], "GET /api/calibration/projects/p1/pairs"],
    [calibrationQueries.rvpParameters("p1"), ["calibration", "rvp-parameters", "p1"], "GET /api/calibration/projects/p1/parameters"],
    [
      calibrationQueries.observedPreview("p1", { pair_id: "pair-1", observed_file: "obs.csv", observation_type: "discharge", subbasin_id: "2" }),
      ["calibration", "observed-preview", "p1", "pair-1", "obs.csv"],
      "GET /api/calibration/projects/p1/observed-data?observed_file=obs.csv&observed_variable=discharge&calibration_pair_id=pair-1&subbasin_id=2",
    ],
    [sensitivityQueries.latest("p1"), ["sensitivity", "latest", "p1"], "GET /api/calibration/projects/p1/sensitivity", { sensitivity: null }],
    [sensitivityQueries.pairs("p1"), ["sensitivity", "pairs", "p1"], "GET /api/calibration/projects/p1/pairs"],
    [calibrationQueries.status("c1"), ["calibration", "status", "c1"], "GET /api/calibration/c1/status"],
    [calibrationQueries.history("c1"), ["calibration", "history", "c1"], "GET /api/calibration/c1/history"],
    [dataQueries.catalog("p1"), ["data", "catalog", "p1"], "GET /api/data/p1/catalog"],
    [dataQueries.files("p1"), ["data", "files", "p1"], "GET /api/data/p1/files", { files: [] }],
    [resultsQueries.runHistory("p1"), ["results", "run-history", "p1"], "GET /api/results/p1/run-history?limit=10"],
    [resultsQueries.runHistory("p1", 5), ["results", "run-history", "p1", 5], "GET /api/results/p1/run-history?limit=5"],
    [resultsQueries.integrity("p1"), ["results", "integrity", "p1"], "GET /api/results/p1/integrity"],
    [resultsQueries.evaluationPeriods("p1"), ["results", "evaluation-periods", "p1"], "GET /api/results/p1/evaluation-periods"],
    [resultsQueries.metrics("p1"), ["results", "metrics", "p1", "ALL"], "GET /api/results/p1/metrics"],
    [resultsQueries.metrics("p1", "CALIBRATION"), ["results", "metrics", "p1", "CALIBRATION"], "GET /api/results/p1/metrics?period=CALIBRATION"],
    [resultsQueries.monthlyBias("p1"), ["results", "monthly-bias", "p1", null], "GET /api/results/p1/monthly-bias"],
    [resultsQueries.monthlyBias("p1", "obs-sim-1"), ["results", "monthly-bias", "p1", "obs-sim-1"], "GET /api/results/p1/monthly-bias?pair_id=obs-sim-1"],
    [resultsQueries.flowDuration("p1"), ["results", "flow-duration", "p1"], "GET /api/results/p1/flow-duration"],
    [resultsQueries.flowDuration("p1", "obs-sim-2"), ["results", "flow-duration", "p1", "obs-sim-2"], "GET /api/results/p1/flow-duration?pair_id=obs-sim-2"],
    [resultsQueries.residuals("p1", "obs-sim-2"), ["results", "residuals", "p1", "obs-sim-2"], "GET /api/results/p1/residuals?pair_id=obs-sim-2"],
    [resultsQueries.outputFile("p1", "a b.csv"), ["results", "output-file", "p1", "a b.csv"], "GET /api/results/p1/files/a%20b.csv"],
    [
      reportingQueries.preview({ project_id: "p1", sections: ["overview"], options: { include_charts: true, include_tables: false, chart_colors: [] } }),
      ["reports", "preview", { project_id: "p1", sections: ["overview"], options: { include_charts: true, include_tables: false, chart_colors: [] } }],
      "POST /api/reporting/preview",
    ],
    [reportingQueries.list("p 1"), ["reports", "list", "p 1"], "GET /api/reporting/list?project_id=p+1"],
    [scenarioQueries.list("p1"), ["scenarios", "list", "p1"], "GET /api/scenarios/list?project_id=p1"],
    [scenarioQueries.batches("p1"), ["scenarios", "batches", "p1"], "GET /api/scenarios/batch/list?project_id=p1"],
    [
      scenarioQueries.compare("p1", ["s1", "s2"], ["NSE"], "G1", ["2026-01-01T00:00:00Z", null]),
      ["scenarios", "compare", "p1", ["s1", "s2"], ["NSE"], "G1", ["2026-01-01T00:00:00Z", null]],
      "POST /api/scenarios/compare?scenario_ids%5B%5D=s1&scenario_ids%5B%5D=s2&metrics%5B%5D=NSE&gauge=G1",
    ],
    [
      scenarioQueries.ensembleSpread("p1", ["s1", "s2"], null, [null, null]),
      ["scenarios", "ensemble-spread", "p1", ["s1", "s2"], null, [null, null]],
      "POST /api/scenarios/ensemble-spread",
    ],
    [settingsQueries.current(), ["settings", "current"], "GET /api/settings"],
    [settingsQueries.defaults(), ["settings", "defaults"], "GET /api/settings/defaults"],
  ])("%# %j is filled by %s", async (options, key, request, answer?: unknown) => {
    expect(options.queryKey).toEqual(key);
    const sent = recordRequests(answer);
    await new QueryClient().fetchQuery(options as Parameters<QueryClient["fetchQuery"]>[0]);
    expect(sent.map((s) => `${s.method} ${s.url.replace(API, "")}`)).toEqual([request]);
  });

  it("the stored sensitivity result and the running analysis's progress come from one request, each view its own part", async () => {
    const running = { summary: "s", started_at: "t", runs_done: 2, runs_planned: 9, stopping: false };
    const sent = recordRequests({ sensitivity: { summary: "done" }, running });
    const client = new QueryClient();
    const latest = new QueryObserver(client, sensitivityQueries.latest("p1"));
    const progress = new QueryObserver(client, sensitivityQueries.running("p1"));
    const seen = [latest, progress].map((o) => new Promise((res) => o.subscribe((r) => r.isSuccess && res(r.data))));
    expect(await Promise.all(seen)).toEqual([{ summary: "done" }, running]);
    expect(sent.map((s) => s.url.replace(API, ""))).toEqual(["/api/calibration/projects/p1/sensitivity"]);
    // An answer without either part reads as none of each.
    recordRequests({});
    expect(await new QueryClient().fetchQuery(sensitivityQueries.latest("p1"))).toEqual({ sensitivity: null, running: null });
  });

  it("the template list is the answer's templates in its order", async () => {
    const hbv = {
      id: "hbv",
      name: "HBV",
      description: "d",
      model_type: "HBV-EC",
      evaporation: "",
      soil_model: "",
      snow_balance: "",
      infiltration: "",
      percolation: "",
      baseflow: "",
    };
    recordRequests({ templates: [hbv, { ...hbv, id: "gr4j" }], count: 2 });
    expect((await new QueryClient().fetchQuery(templateQueries.list())).map((t) => t.id)).toEqual(["hbv", "gr4j"]);
  });

  it("the imported data files are the names the answer's files member holds", async () => {
    recordRequests({ files: ["flow.csv", "model/forcing.rvt"] });
    expect(await new QueryClient().fetchQuery(dataQueries.files("p1"))).toEqual(["flow.csv", "model/forcing.rvt"]);
  });

  it("the System page's log read asks for 8 lines, and a refused read is an empty list", async () => {
    const sent = recordRequests({ logs: [] });
    expect(await new QueryClient().fetchQuery(monitoringQueries.logs(8))).toEqual({ logs: [] });
    expect(sent.map((s) => s.url.replace(API, ""))).toEqual(["/api/monitoring/logs?limit=8"]);
    vi.stubGlobal("fetch", async () => new Response(JSON.stringify({ detail: "Forbidden" }), { status: 403 }));
    expect(await new QueryClient().fetchQuery(monitoringQueries.logs(8))).toEqual({ logs: [] });
  });

  it("the pre-run check asks for the lenient check of the project", async () => {
    const sent = recordRequests({});
    await new QueryClient().fetchQuery(diagnosticsQueries.preflight("p1"));
    expect(sent[0].body).toEqual({ project_id: "p1", strict: false });
  });

  it("a pair's observed-data preview is read again once an import gives the pair another file", async () => {
    // Both setup forms (calibration, sensitivity) read this one entry.
    const sent = recordRequests({ available: true, count: 3 });
    const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity } } });
    const pair = { pair_id: "pair-1", observation_type: "HYDROGRAPH", subbasin_id: 2 };
    await client.fetchQuery(calibrationQueries.observedPreview("p1", { ...pair, observed_file: "obs.csv" }));
    await client.fetchQuery(calibrationQueries.observedPreview("p1", { ...pair, observed_file: "obs.csv" }));
    await client.fetchQuery(calibrationQueries.observedPreview("p1", { ...pair, observed_file: "obs_imported.rvt" }));
    expect(sent.map((r) => new URL(r.url).searchParams.get("observed_file"))).toEqual(["obs.csv", "obs_imported.rvt"]);
    expect("observedPreview" in sensitivityQueries).toBe(false);
  });

  it("project preferences wait without a project id", () => {
    expect(projectQueries.preferences(undefined).queryFn).toBe(skipToken);
    expect(projectQueries.preferences(null).queryKey).toEqual(["projects", "preferences", null]);
  });

  it("invalidating the settings reaches the defaults too, and the projects list does not", async () => {
    const client = new QueryClient();
    client.setQueryData(settingsQueries.current().queryKey as readonly unknown[], {});
    client.setQueryData(settingsQueries.defaults().queryKey, { preferences: {} });
    client.setQueryData(projectQueries.list().queryKey, []);
    await client.invalidateQueries({ queryKey: settingsQueries.all(), refetchType: "none" });
    const invalidated = (key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated;
    expect([settingsQueries.current(), settingsQueries.defaults(), projectQueries.list()].map((o) => invalidated(o.queryKey))).toEqual([true, true, false]);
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
    ];
    const untouched = [
      resultsQueries.hydrographs("p2").queryKey,
      modelQueries.files("p1").queryKey,
      projectQueries.detail("p1").queryKey,
      resultsQueries.metricCatalogue().queryKey,
    ];
    // The answers do not matter here, only which entries are marked.
    for (const key of [...reads, ...untouched] as (readonly unknown[])[]) client.setQueryData(key, {});
    await client.invalidateQueries({ ...resultsQueries.ofProject("p1"), refetchType: "none" });
    const invalidated = (key: readonly unknown[]) => client.getQueryState(key)?.isInvalidated;
    expect(reads.filter((k) => !invalidated(k))).toEqual([]);
    expect(untouched.filter((k) => invalidated(k))).toEqual([]);
  });
});

describe("the tree of query keys", () => {
  // A sample of each area's reads; each area's keys begin with its all() and no other area's do.
  const areas = [
    [
      "projects",
      projectQueries.all(),
      [projectQueries.list(), projectQueries.detail("p1"), projectQueries.preferences("p1"), projectQueries.outputOptions("p1")],
    ],
    [
      "models",
      modelQueries.all(),
      [modelQueries.files("p1"), modelQueries.facts("p1"), modelQueries.file("p1", "a.rvi"), modelQueries.redirected("p1", ["sub/a.rvt"])],
    ],
    ["results", resultsQueries.all(), [resultsQueries.hydrographs("p1"), resultsQueries.metrics("p1", "CALIBRATION"), resultsQueries.runHistory("p1", 5)]],
    ["scenarios", scenarioQueries.all(), [scenarioQueries.list("p1"), scenarioQueries.batches("p1"), scenarioQueries.stressTest("p1", "g", null)]],
    ["calibration", calibrationQueries.all(), [calibrationQueries.sessions("p1"), calibrationQueries.launchPreview("p1"), calibrationQueries.status("c1")]],
    ["sensitivity", sensitivityQueries.all(), [sensitivityQueries.latest("p1"), sensitivityQueries.pairs("p1")]],
    ["data", dataQueries.all(), [dataQueries.catalog("p1"), dataQueries.preview("p1", "obs.csv")]],
    ["executions", executionQueries.all(), [executionQueries.projectRuns("p1"), executionQueries.status("e1"), executionQueries.logs("e1")]],
    ["diagnostics", diagnosticsQueries.all(), [diagnosticsQueries.preflight("p1")]],
    ["monitoring", monitoringQueries.all(), [monitoringQueries.status(), monitoringQueries.logs(50)]],
    ["reports", reportingQueries.all(), [reportingQueries.list("p1")]],
    ["settings", settingsQueries.all(), [settingsQueries.current(), settingsQueries.defaults()]],
    ["templates", templateQueries.all(), [templateQueries.list()]],
  ] as const;

  it.each(areas.map(([name, all]) => [name, all]))("invalidating %s's all() reaches its own reads only", async (name, all) => {
    const client = new QueryClient();
    for (const [, , reads] of areas) for (const o of reads) client.setQueryData(o.queryKey, {});
    await client.invalidateQueries({ queryKey: all, refetchType: "none" });
    const stale = areas.flatMap(([area, , reads]) => reads.filter((o) => client.getQueryState(o.queryKey)?.isInvalidated).map(() => area));
    expect(new Set(stale)).toEqual(new Set([name]));
    expect(stale.length).toBe(areas.find(([area]) => area === name)![2].length);
  });

  it.each([
    // A read's key reaches its variants and none of its siblings.
    [
      "a project's file list and the model's facts",
      modelQueries.files("p1").queryKey,
      [modelQueries.files("p1"), modelQueries.facts("p1")],
      [modelQueries.files("p2"), modelQueries.facts("p2"), modelQueries.file("p1", "a.rvh"), modelQueries.redirected("p1", ["sub/a.rvt"])],
    ],
    [
      "every file read of a project",
      modelQueries.fileReads("p1"),
      [modelQueries.file("p1", "a.rvi"), modelQueries.file("p1", "b.rvp")],
      [modelQueries.files("p1"), modelQueries.file("p2", "a.rvi")],
    ],
    [
      "every period's scores",
      resultsQueries.allMetrics("p1"),
      [resultsQueries.metrics("p1"), resultsQueries.metrics("p1", "VALIDATION")],
      [resultsQueries.monthlyBias("p1"), resultsQueries.metrics("p2")],
    ],
    [
      "every stress-test grid",
      scenarioQueries.stressTestGrids("p1").queryKey,
      [scenarioQueries.stressTest("p1", "g1"), scenarioQueries.stressTest("p1", "g2", "gauge 2")],
      [scenarioQueries.stressTests("p1")],
    ],
    ["the project list", projectQueries.lists(), [projectQueries.list()], [projectQueries.detail("p1")]],
    ["the current settings", settingsQueries.current().queryKey, [settingsQueries.current()], [settingsQueries.defaults()]],
  ] as const)("%s", async (_, key, reached, untouched) => {
    const client = new QueryClient();
    for (const o of [...reached, ...untouched]) client.setQueryData(o.queryKey, {});
    await client.invalidateQueries({ queryKey: key, refetchType: "none" });
    const invalidated = (o: { queryKey: readonly unknown[] }) => client.getQueryState(o.queryKey)?.isInvalidated;
    expect([reached.map(invalidated), untouched.map(invalidated)]).toEqual([reached.map(() => true), untouched.map(() => false)]);
  });
});
