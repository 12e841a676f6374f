// The pages that show results, the map and the layout read what they show.
// A model of twelve gauges (each its own forcing file and observation file)
// after a run, and a model whose .rvt redirects to a hundred observation
// files in a sub-folder: each page opens in headless Chromium with few API
// requests; the results pages and the map read no model file's text, the
// layout only the model's own files. The editor still opens a file when asked.
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
const url = (path) => stack.pageOrigin + path;
const PAGES = ["results", "results/fit", "results/diagnostics", "map", "layout"];
// What each page shows once it has what it reads.
const READY = { results: "results-page", "results/fit": "results-page", "results/diagnostics": "results-page", map: "map-canvas", layout: "conceptual-diagram" };
const GAUGES = 12;
const OBSERVATIONS = 100;
const MULTIGAUGE = join(repoRoot, "tests", "data", "multigauge");

function copyMultigauge(name) {
  const dir = join(tempDir("qm-e2e-page-reads-"), name);
  cpSync(MULTIGAUGE, dir, { recursive: true });
  chmodSync(dir, 0o755);
  for (const f of readdirSync(dir)) chmodSync(join(dir, f), 0o644);
  return dir;
}

/**
 * The multigauge model grown to twelve gauged subbasins in a chain, each with
 * a meteorological gauge of its own (its own forcing file) and its own
 * observation file in data_obs/.
 */
function twelveGaugeModel() {
  const dir = copyMultigauge("Twelve");
  for (const ext of ["rvi", "rvh", "rvp", "rvt", "rvc"]) {
    const from = join(dir, `Multigauge.${ext}`);
    writeFileSync(join(dir, `Twelve.${ext}`), readFileSync(from));
    rmSync(from);
  }
  const forcing = readFileSync(join(dir, "MultigaugeForcing.rvt"), "utf8");
  const observed = readFileSync(join(dir, "MultigaugeObserved.rvt"), "utf8");
  const firstRecord = observed.slice(0, observed.indexOf(":EndObservationData") + ":EndObservationData".length);
  rmSync(join(dir, "MultigaugeForcing.rvt"));
  rmSync(join(dir, "MultigaugeObserved.rvt"));
  mkdirSync(join(dir, "data_obs"));
  const subbasins = [];
  const hrus = [];
  const rvt = [];
  for (let k = 1; k <= GAUGES; k++) {
    const lat = (43 + 0.05 * k).toFixed(2);
    const lon = (-81 - 0.05 * k).toFixed(2);
    subbasins.push(`  ${k}, Sub${k}, ${k === 1 ? -1 : k - 1}, NONE, _AUTO, 1`);
    hrus.push(`  ${k}, 50.0, ${170 + k}, ${lat}, ${lon}, ${k}, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0`);
    writeFileSync(join(dir, `Forcing${k}.rvt`), forcing);
    rvt.push(`:Gauge Station${k}`, `  :Latitude ${lat}`, `  :Longitude ${lon}`, `  :Elevation ${170 + k}`, `  :RedirectToFile Forcing${k}.rvt`, ":EndGauge");
    writeFileSync(
      join(dir, "data_obs", `flow_${k}.rvt`),
      `${firstRecord.replace(/^:ObservationData HYDROGRAPH 1 m3\/s.*$/m, `:ObservationData HYDROGRAPH ${k} m3/s # Station ${k}`)}\n`,
    );
  }
  for (let k = 1; k <= GAUGES; k++) rvt.push(`:RedirectToFile data_obs/flow_${k}.rvt`);
  writeFileSync(
    join(dir, "Twelve.rvh"),
    [
      ":SubBasins",
      "  :Attributes, NAME, DOWNSTREAM_ID, PROFILE, REACH_LENGTH, GAUGED",
      "  :Units, none, none, none, km, none",
      ...subbasins,
      ":EndSubBasins",
      ":HRUs",
      "  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT",
      "  :Units, km2, m, deg, deg, none, none, none, none, none, none, deg, deg",
      ...hrus,
      ":EndHRUs",
      "",
    ].join("\n"),
  );
  writeFileSync(join(dir, "Twelve.rvt"), `${rvt.join("\n")}\n`);
  return dir;
}

/** A model whose .rvt redirects to a hundred observation files in a sub-folder. */
function hundredObservationModel() {
  const dir = copyMultigauge("Multigauge");
  mkdirSync(join(dir, "data_obs"));
  const lines = [];
  for (let i = 1; i <= OBSERVATIONS; i++) {
    writeFileSync(join(dir, "data_obs", `flow_${i}.rvt`), `:ObservationData HYDROGRAPH ${i} m3/s\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndObservationData\n`);
    lines.push(`:RedirectToFile data_obs/flow_${i}.rvt`);
  }
  writeFileSync(join(dir, "Multigauge.rvt"), `${readFileSync(join(dir, "Multigauge.rvt"), "utf8")}\n${lines.join("\n")}\n`);
  return dir;
}

async function runToEnd(projectId) {
  const queued = await apiCall(stack, "POST", "/api/execution", { project_id: projectId, force: true });
  const deadline = Date.now() + 90_000;
  for (;;) {
    const run = await apiCall(stack, "GET", `/api/execution/${queued.execution_id}`);
    if (["completed", "failed", "cancelled"].includes(run.status)) {
      assert.equal(run.status, "completed", JSON.stringify(run));
      return;
    }
    assert.ok(Date.now() < deadline, "the run ends");
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Opens a page of the project and answers the API paths it asked for once it settled, with the longest main-thread task. */
async function pageReads(projectId, route) {
  // The longest main-thread task is printed beside the counts (a figure, not a test: speed goals live in bench/).
  const initScript = () => {
    window.__longest = 0;
    new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__longest = Math.max(window.__longest, e.duration)))).observe({
      type: "longtask",
      buffered: true,
    });
  };
  let asked = [];
  let longest = 0;
  await withPage({ onlyStack: stack, initScript }, async (page) => {
    let last = Date.now();
    page.on("request", (r) => {
      const u = new URL(r.url());
      if (!u.pathname.startsWith("/api/")) return;
      asked.push(`${r.method()} ${decodeURIComponent(u.pathname)}`);
      last = Date.now();
    });
    await page.goto(url(`/project/${projectId}/${route}`));
    // The page has drawn what it shows, and then asked nothing for two seconds.
    await page.locator(`[data-testid=${READY[route]}]`).first().waitFor({ timeout: 30_000 });
    await page.waitForLoadState("networkidle");
    while (Date.now() - last < 2000) await page.waitForTimeout(250);
    longest = await page.evaluate(() => window.__longest);
  });
  if (process.env.QM_E2E_LIST_REQUESTS) console.log(asked.join("\n"));
  return { asked, longest };
}

const textReads = (asked, projectId) => asked.filter((p) => p.startsWith(`GET /api/models/${projectId}/files/`));

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("pages of a twelve-gauge model after a run read what they show", () => {
  let project;
  before(async () => {
    project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: twelveGaugeModel() });
    await runToEnd(project.id);
    const facts = await apiCall(stack, "GET", `/api/models/${project.id}/facts`);
    assert.equal(facts.gauges.length, GAUGES, "the server reads twelve gauges");
    const metrics = await apiCall(stack, "GET", `/api/results/${project.id}/metrics`);
    assert.equal(metrics.pair_metrics.length, GAUGES, "the run scores twelve gauges");
  });

  for (const route of PAGES) {
    it(`${route} sends at most 30 API requests${route === "layout" ? " and reads only the model's own files" : " and no model file's text"}`, async () => {
      const { asked, longest } = await pageReads(project.id, route);
      const texts = textReads(asked, project.id);
      console.log(`twelve gauges, ${route}: ${asked.length} API requests, ${texts.length} model-file texts, longest task ${Math.round(longest)} ms`);
      assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
      // The diagram draws the model's processes and classes from the .rvi and .rvp, which the server's facts leave out.
      const allowed =
        route === "layout" ? new Set(["rvi", "rvp", "rvh", "rvt", "rvc"].map((e) => `GET /api/models/${project.id}/files/Twelve.${e}`)) : new Set();
      assert.deepEqual(
        texts.filter((p) => !allowed.has(p)),
        [],
      );
    });
  }

  it("a gauge's popup on the map reads that gauge's forcing file when it opens, and only that one", async () => {
    await withPage({ onlyStack: stack }, async (page) => {
      const asked = [];
      page.on("request", (r) => {
        const u = new URL(r.url());
        if (u.pathname.startsWith(`/api/models/${project.id}/files/`))
          asked.push(decodeURIComponent(u.pathname.slice(`/api/models/${project.id}/files/`.length)));
      });
      await page.goto(url(`/project/${project.id}/map`));
      await page.locator("path[data-layer=meteo_gauges]").first().waitFor();
      assert.deepEqual(asked, []);
      await page.locator("path[data-layer=meteo_gauges]").first().dispatchEvent("click");
      const popup = page.getByTestId("map-popup").last();
      await popup.getByText(/Forcing time series/i).waitFor();
      const forcing = asked.filter((n) => /^Forcing\d+\.rvt$/.test(n));
      assert.equal(forcing.length, 1, asked.join(", "));
      assert.ok(!asked.some((n) => n.startsWith("data_obs/")), "no observation file");
    });
  });
});

describe("pages of a model with a hundred observation files read none of them", () => {
  let project;
  before(async () => {
    project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: hundredObservationModel() });
  });

  for (const route of PAGES) {
    it(`${route} sends at most 30 API requests and reads none of the observation files`, async () => {
      const { asked, longest } = await pageReads(project.id, route);
      const observationReads = asked.filter((p) => p.includes("/files/data_obs/"));
      console.log(
        `hundred observation files, ${route}: ${asked.length} API requests, ${observationReads.length} observation-file reads, longest task ${Math.round(longest)} ms`,
      );
      assert.deepEqual(observationReads, []);
      assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
    });
  }
});
