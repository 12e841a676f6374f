// What the page-reads test and the pages' benchmark share: the multigauge
// model grown to twelve gauges, each with its own forcing and observation
// file; the multigauge model with a hundred observation files in a
// sub-folder; a run of a model to its end; and a page opened by its address
// in a fresh browser, with the API requests it sent until it settled and its
// longest main-thread task.
import assert from "node:assert/strict";
import { chmodSync, cpSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { apiCall, repoRoot, tempDir, withPage } from "./harness.mjs";

export const GAUGES = 12;
export const OBSERVATIONS = 100;
const MULTIGAUGE = join(repoRoot, "tests", "data", "multigauge");

function copyMultigauge(name) {
  const dir = join(tempDir("qm-e2e-page-models-"), name);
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
export function twelveGaugeModel() {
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
  writeRvh(join(dir, "Twelve.rvh"), subbasins, hrus);
  writeFileSync(join(dir, "Twelve.rvt"), `${rvt.join("\n")}\n`);
  return dir;
}

/** A .rvh of the given subbasin and HRU rows, under the headers both builders' rows follow. */
function writeRvh(path, subbasins, hrus) {
  writeFileSync(
    path,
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
}

export const HOURLY_GAUGES = 4;
export const HOURLY_YEARS = 10;

/**
 * The multigauge model run hourly for ten years (3650 days, 87,600 steps) over
 * a chain of four gauged subbasins: the daily forcing repeated over the ten
 * years, and an hourly observation record of each gauge (the daily record,
 * scaled per gauge, with a daily swing), so that every series of the run and
 * of its observations holds 87,600 values.
 */
export function hourlyModel() {
  const dir = copyMultigauge("Hourly");
  for (const ext of ["rvi", "rvh", "rvp", "rvt", "rvc"]) {
    const from = join(dir, `Multigauge.${ext}`);
    writeFileSync(join(dir, `Hourly.${ext}`), readFileSync(from));
    rmSync(from);
  }
  const days = 365 * HOURLY_YEARS;
  const rvi = readFileSync(join(dir, "Hourly.rvi"), "utf8");
  writeFileSync(join(dir, "Hourly.rvi"), rvi.replace(/^:Duration\s+\S+/m, `:Duration ${days}`).replace(/^:TimeStep\s+\S+/m, ":TimeStep 01:00:00"));
  // The forcing's rows (one a day), repeated to cover the ten years and a day more.
  const forcing = readFileSync(join(dir, "MultigaugeForcing.rvt"), "utf8").split("\n");
  const header = forcing.findIndex((l) => l.startsWith(":Units"));
  const rows = forcing.slice(header + 1).filter((l) => /^\s*[-\d.]/.test(l));
  const forcingRows = Array.from({ length: days + 1 }, (_, d) => rows[d % rows.length]);
  writeFileSync(
    join(dir, "HourlyForcing.rvt"),
    [":MultiData", `2000-01-01 00:00:00 1.0 ${days + 1}`, forcing[2], forcing[3], ...forcingRows, ":EndMultiData", ""].join("\n"),
  );
  rmSync(join(dir, "MultigaugeForcing.rvt"));
  // The outlet's daily record, each day's value held through its hours with a daily swing.
  const observed = readFileSync(join(dir, "MultigaugeObserved.rvt"), "utf8").split("\n");
  const daily = [];
  for (const line of observed.slice(2)) {
    if (line.startsWith(":")) break;
    daily.push(Number(line));
  }
  rmSync(join(dir, "MultigaugeObserved.rvt"));
  mkdirSync(join(dir, "data_obs"));
  const subbasins = [];
  const hrus = [];
  const rvt = [":Gauge Forcing", "  :Latitude 43.0", "  :Longitude -81.0", "  :Elevation 172", "  :RedirectToFile HourlyForcing.rvt", ":EndGauge"];
  const steps = days * 24;
  for (let k = 1; k <= HOURLY_GAUGES; k++) {
    const lat = (43 + 0.05 * k).toFixed(2);
    const lon = (-81 - 0.05 * k).toFixed(2);
    subbasins.push(`  ${k}, Gauge${k}, ${k === 1 ? -1 : k - 1}, NONE, _AUTO, 1`);
    hrus.push(`  ${k}, ${(200 / k).toFixed(1)}, ${170 + 10 * k}, ${lat}, ${lon}, ${k}, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0`);
    const scale = 1 / k;
    const values = new Array(steps);
    for (let i = 0; i < steps; i++) {
      const day = Math.floor(i / 24);
      values[i] = (daily[day % daily.length] * scale * (1 + 0.05 * Math.sin((2 * Math.PI * (i % 24)) / 24))).toFixed(4);
    }
    writeFileSync(
      join(dir, "data_obs", `flow_${k}.rvt`),
      [`:ObservationData HYDROGRAPH ${k} m3/s # Gauge ${k}`, `2000-01-01 00:00:00 01:00:00 ${steps}`, ...values, ":EndObservationData", ""].join("\n"),
    );
    rvt.push(`:RedirectToFile data_obs/flow_${k}.rvt`);
  }
  writeRvh(join(dir, "Hourly.rvh"), subbasins, hrus);
  writeFileSync(join(dir, "Hourly.rvt"), `${rvt.join("\n")}\n`);
  return dir;
}

/** A model whose .rvt redirects to a hundred observation files in a sub-folder. */
export function hundredObservationModel() {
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

/** Runs the project's model (Raven as the stack's settings name it) and waits for the run to complete. */
export async function runToEnd(stack, projectId) {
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

export const PAGES = ["results", "results/fit", "results/diagnostics", "statistics", "map", "layout"];
// What each page shows once it has what it reads.
const READY = {
  results: "results-page",
  "results/fit": "results-page",
  "results/diagnostics": "results-page",
  statistics: "statistics-data",
  map: "map-canvas",
  layout: "conceptual-diagram",
};

// When each page has drawn what it shows of a run: the hydrograph chart's lines
// with no "Drawing…" sign left, the Fit view's scatter and its table of pairs,
// the diagnostics' checks of the last run.
const DRAWN = {
  results: () => document.querySelector('[data-testid="hydrograph-chart"] .recharts-line-curve') && !document.querySelector('[data-testid="chart-drawing"]'),
  "results/fit": () => document.querySelector('[data-testid="fit-scatter-points"]') && document.querySelector('[data-testid="pair-table"] tbody tr'),
  "results/diagnostics": () => document.querySelector('[data-testid="last-run-checks"] [data-testid="check-row"]'),
  statistics: () => document.querySelector('[data-testid="statistics-panel-area"]'),
  map: () => document.querySelector('[data-testid="map-canvas"]'),
  layout: () => document.querySelector('[data-testid="conceptual-diagram"]'),
};

/**
 * Opens a page of the project in a fresh browser and answers the API paths it
 * asked for once it settled, with the longest main-thread task and the longest
 * of those before DOMContentLoaded (the scripts' evaluation). `before(page)`
 * runs before the page is opened, `after(page, what before answered)` once it settled.
 * With `drawn`, also answers `drawnMs`: from the navigation's start to the
 * frame that shows what the page draws of a run (the project must have one).
 */
export async function pageReads(stack, projectId, route, { before, after, drawn } = {}) {
  const initScript = () => {
    window.__tasks = [];
    new PerformanceObserver((l) => l.getEntries().forEach((e) => window.__tasks.push([e.startTime, e.duration]))).observe({
      type: "longtask",
      buffered: true,
    });
  };
  let asked = [];
  let longest = 0;
  let longestAtLoad = 0;
  let drawnMs;
  await withPage({ onlyStack: stack, initScript }, async (page) => {
    let last = Date.now();
    page.on("request", (r) => {
      const u = new URL(r.url());
      if (!u.pathname.startsWith("/api/")) return;
      asked.push(`${r.method()} ${decodeURIComponent(u.pathname)}`);
      last = Date.now();
    });
    const started = await before?.(page);
    await page.goto(`${stack.pageOrigin}/project/${projectId}/${route}`);
    // The page has drawn what it shows, and then asked nothing for two seconds.
    await page.locator(`[data-testid=${READY[route]}]`).first().waitFor({ timeout: 30_000 });
    if (drawn) {
      drawnMs = await page.evaluate(async (test) => {
        const isDrawn = new Function(`return (${test})();`);
        while (!isDrawn()) {
          if (performance.now() > 60_000) throw new Error("the page did not draw within 60 s");
          await new Promise((r) => requestAnimationFrame(r));
        }
        // The frame that shows it.
        await new Promise((r) => requestAnimationFrame(r));
        return performance.now();
      }, DRAWN[route].toString());
    }
    await page.waitForLoadState("networkidle");
    while (Date.now() - last < 2000) await page.waitForTimeout(250);
    // The tasks that start before the document's DOMContentLoaded has run evaluate the interface's scripts, as every page does.
    [longest, longestAtLoad] = await page.evaluate(() => {
      const loaded = performance.getEntriesByType("navigation")[0]?.domContentLoadedEventEnd ?? 0;
      const longestOf = (tasks) => Math.max(0, ...tasks.map(([, duration]) => duration));
      return [longestOf(window.__tasks), longestOf(window.__tasks.filter(([start]) => start < loaded))];
    });
    await after?.(page, started);
  });
  if (process.env.QM_E2E_LIST_REQUESTS) console.log(asked.join("\n"));
  return { asked, longest, longestAtLoad, drawnMs };
}
