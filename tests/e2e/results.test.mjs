// The Results page in headless Chromium against a real quillmoor-api: the
// Salmon GR4J model with the outputs of a real Raven run in its output
// folder and two completed run records, and a synthetic 100-year run of 12
// gauges for re-pairing and for the drawing and zooming budget.
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, openBrowser, repoRoot, screenshotDir, startStack, tempDir } from "./harness.mjs";

// The recorded Raven outputs live in ../shared beside the clone (or QM_SHARED_DIR);
// without them the Salmon journey is skipped, unless QM_REQUIRE_SHARED=1 says it must run.
const SHARED = process.env.QM_SHARED_DIR || join(repoRoot, "..", "shared");
const fixture = (...p) => join(SHARED, "fixtures", "raven", ...p);
const sharedMissing = existsSync(fixture("outputs", "Salmon_GR4J")) ? false : `needs ${fixture()} (set QM_SHARED_DIR)`;
if (sharedMissing && process.env.QM_REQUIRE_SHARED === "1") throw new Error(sharedMissing);

let stack;
let shots;
let salmon;
let gauges;
const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
// The page's number format at its default precision; a value that rounds to zero loses its sign.
const fmt = (v) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(4).replace(/^-(0\.0+)$/, "$1") : "—");

function writable(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    chmodSync(p, statSync(p).isDirectory() ? 0o755 : 0o644);
    if (statSync(p).isDirectory()) writable(p);
  }
  chmodSync(dir, 0o755);
}

/** A model folder with a finished run's output, opened as a project. */
async function openModel(name, fill) {
  const dir = join(tempDir("qm-e2e-results-"), name);
  fill(dir);
  writable(dir);
  return call("POST", "/api/projects/open-folder", { path: dir });
}

/** The run records a finished run leaves, newest first. */
function writeRuns(projectId, runs) {
  const dir = join(stack.dataDir, "registry", projectId);
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, "runs.json"), JSON.stringify(runs, null, 2));
}

const run = (projectId, n, completedAt, kge, x1) => ({
  execution_id: `00000000-0000-4000-8000-00000000000${n}`,
  project_id: projectId,
  status: "completed",
  created_at: completedAt,
  started_at: completedAt,
  completed_at: completedAt,
  progress: 100,
  message: "Simulation completed",
  error: null,
  phase: null,
  metrics: { KGE: kge },
  parameters: [
    { key: "GR4J_X1", name: "GR4J_X1", class_name: "DEFAULT", value: x1 },
    { key: "GR4J_X4", name: "GR4J_X4", class_name: "DEFAULT", value: 1.2 },
  ],
});

/** 100 years of daily flows for 12 gauges, observed and simulated. */
function syntheticHydrographs(gaugeCount, years) {
  const head = ["time", "date", "hour", "precip [mm/day]"];
  for (let g = 1; g <= gaugeCount; g++) head.push(`sub${g} [m3/s]`, `sub${g} (observed) [m3/s]`);
  const lines = [head.join(",")];
  const start = Date.UTC(1920, 0, 1);
  const days = Math.round(years * 365.25);
  for (let i = 0; i < days; i++) {
    const date = new Date(start + i * 86_400_000).toISOString().slice(0, 10);
    const row = [i, date, "00:00:00.00", (5 + 5 * Math.sin(i / 3)).toFixed(2)];
    for (let g = 1; g <= gaugeCount; g++) {
      const base = 20 * g + 15 * Math.sin((2 * Math.PI * i) / 365.25 + g) + 6 * Math.sin(i / (7 + g));
      row.push((base * 1.05 + 2 * Math.cos(i / 5)).toFixed(3), (base + 3 * Math.sin(i * 1.7 + g)).toFixed(3));
    }
    lines.push(row.join(","));
  }
  return lines.join("\n") + "\n";
}

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  if (!sharedMissing) {
    salmon = await openModel("Salmon_GR4J", (dir) => {
      cpSync(fixture("models", "Salmon_GR4J"), dir, { recursive: true });
      cpSync(fixture("outputs", "Salmon_GR4J"), join(dir, "output"), { recursive: true });
    });
    writeRuns(salmon.id, [run(salmon.id, 2, "2026-12-15T10:30:00Z", 0.43484879359769424, 0.6), run(salmon.id, 1, "2026-12-14T09:00:00Z", 0.41, 0.529)]);
  }
  gauges = await openModel("Twelve_Gauges", (dir) => {
    mkdirSync(join(dir, "output"), { recursive: true });
    writeFileSync(join(dir, "twelve.rvi"), ":StartDate 1920-01-01 00:00:00\n:Duration 36525\n:TimeStep 1.0\n");
    writeFileSync(join(dir, "output", "Hydrographs.csv"), syntheticHydrographs(12, 100));
  });
  // The latest run failed after one that completed two days earlier.
  const now = Date.now();
  writeRuns(gauges.id, [
    { ...run(gauges.id, 4, new Date(now - 3_600_000).toISOString(), 0.5, 0.6), status: "failed", error: "Raven exited with status 1" },
    run(gauges.id, 3, new Date(now - 2 * 86_400_000).toISOString(), 0.5, 0.6),
  ]);
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

async function withPage(options, fn) {
  const b = await openBrowser(options);
  try {
    await fn(b.page, b.context);
    assert.deepEqual(b.errors.map(String), [], "no uncaught page errors");
  } finally {
    await b.close();
  }
}

async function chooseKind(page, label) {
  await page.getByTestId("chart-kind-button").click();
  await page.getByRole("menuitemradio", { name: new RegExp(`^${label}`) }).click();
}

const KINDS = [
  ["Hydrograph", "hydrograph", "hydrograph-chart"],
  ["Flow duration", "fdc", "fdc-chart"],
  ["Observed vs simulated", "scatter", "scatter-chart"],
  ["Residuals", "residuals", "residuals-chart"],
  ["Monthly", "monthly", "monthly-chart"],
  ["Storage", "storage", null],
  ["Water balance", "water-balance", "water-balance-chart"],
  ["Snowpack", "snowpack", null],
  ["Forcings", "watershed-forcings", null],
  ["Custom", "explore", "custom-chart"],
];

describe("results page", () => {
  it("reads the Salmon run: hydrographs, every chart, Fit, files and diagnostics, with the API's numbers", { skip: sharedMissing }, async () => {
    const base = `/api/results/${salmon.id}`;
    const metrics = await call("GET", `${base}/metrics`);
    const monthly = await call("GET", `${base}/monthly-bias`);
    const balance = await call("GET", `${base}/water-balance`);
    const files = await call("GET", `${base}/files`);
    const diagnosis = await call("POST", "/api/diagnostics/diagnose", { project_id: salmon.id });
    const pair = metrics.pair_metrics[0];
    const value = (key) => pair.metrics.find((m) => m.name === key).value;

    await withPage({}, async (page) => {
      await page.goto(url(`/project/${salmon.id}/results`));
      const summary = page.getByTestId("summary-line");
      await summary.waitFor();
      // The gauge is named as Raven names its column.
      assert.equal(await summary.innerText(), `gr4j-salmon: NSE ${fmt(value("NSE"))} · KGE ${fmt(value("KGE"))} · PBIAS ${fmt(value("PBIAS"))}`);
      // The two flows are chosen, not the precipitation.
      assert.equal(await page.getByTestId("series-button").innerText(), "gr4j-salmon (observed), gr4j-salmon");
      const chart = page.getByTestId("hydrograph-chart");
      await chart.locator(".recharts-line path").first().waitFor();
      assert.equal(await chart.locator(".recharts-line").count(), 2);
      // The chart made out of sight before the first one is gone with it.
      assert.equal(await page.locator(".recharts-line").count(), 2);
      assert.equal(await page.getByTestId("dates-button").innerText(), "Whole run");

      // Rate of change renames the axis; a threshold reports its shares.
      await page.getByTestId("view-button").click();
      await page.getByRole("menuitemradio", { name: /Rate of change/ }).click();
      await page.getByLabel("Threshold line").click();
      await page.getByLabel("Threshold value").fill("100");
      assert.match(await page.getByTestId("threshold-stats").innerText(), /^gr4j-salmon \d+\.\d% above · \d+\.\d% below/);
      await page.keyboard.press("Escape");
      assert.match(await chart.innerText(), /Δ m³\/s/);
      await page.getByTestId("view-button").click();
      await page.getByRole("menuitemradio", { name: /^Raw/ }).click();
      await page.getByLabel("Threshold line").click();
      await page.keyboard.press("Escape");

      // Dragging across the chart narrows the dates; a double click restores the whole run.
      const box = await chart.boundingBox();
      await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.5, box.y + box.height / 2, { steps: 6 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector("[data-testid=dates-button]")?.textContent !== "Whole run");
      assert.match(await page.getByTestId("dates-button").innerText(), / – /);
      await chart.dblclick();
      await page.waitForFunction(() => document.querySelector("[data-testid=dates-button]")?.textContent === "Whole run");

      // The chart's drawing is saved under the kind's name.
      await page.getByTestId("export-button").click();
      const [svg] = await Promise.all([page.waitForEvent("download"), page.getByRole("menuitem", { name: /SVG image/ }).click()]);
      assert.equal(svg.suggestedFilename(), "hydrograph.svg");
      assert.match(readFileSync(await svg.path(), "utf8"), /^<svg[^>]*xmlns="http:\/\/www\.w3\.org\/2000\/svg"/);

      for (const [label, id, testId] of KINDS) {
        await chooseKind(page, label);
        if (testId) await page.getByTestId(testId).waitFor();
        await page.waitForTimeout(300);
        await page.screenshot({ path: join(shots, `results-${id}-light.png`) });
        if (id === "monthly") {
          const rows = await page.getByTestId("monthly-chart").locator("tbody tr").allInnerTexts();
          const m = monthly.months[3];
          assert.equal(rows.length, 12);
          assert.equal(rows[3].split("\t").join(" "), `Apr ${fmt(m.observed_mean)} ${fmt(m.simulated_mean)} ${fmt(m.pbias)} ${m.n}`);
        }
        if (id === "water-balance") {
          const rows = await page.getByTestId("water-balance-chart").locator("tbody tr").allInnerTexts();
          assert.deepEqual(
            rows.map((r) => r.split("\t").join(" ")),
            [
              `Cum. in ${fmt(balance.closure.cum_inputs_final)} mm`,
              `Cum. out ${fmt(balance.closure.cum_outflow_final)} mm`,
              `ET ${fmt(balance.closure.cum_losses_final)} mm`,
              `Δstorage ${fmt(balance.closure.storage_delta)} mm`,
            ],
          );
        }
        if (id === "storage") await page.getByText("No storage series").waitFor();
        if (id === "snowpack") await page.getByText("No snowpack data").waitFor();
        if (id === "watershed-forcings") await page.getByText("No watershed forcings").waitFor();
        if (id === "fdc") assert.equal(await page.getByTestId("fdc-chart").locator(".recharts-line").count(), 2);
      }

      // Fit: every score of the pair as the API gave it, by period and over runs.
      await page.goto(url(`/project/${salmon.id}/results/fit`));
      const row = page.getByTestId("pair-table").locator("tbody tr").first();
      await row.waitFor();
      for (const key of ["NSE", "KGE", "PBIAS", "R2", "PEAK_ERROR", "VOLUME_ERROR", "LOG_NSE"])
        assert.equal(await row.locator(`[data-metric=${key}]`).innerText(), fmt(value(key)), key);
      assert.equal(
        await page
          .getByTestId("scores-by-period")
          .locator("tbody tr")
          .first()
          .innerText()
          .then((t) => t.split("\t").join(" ")),
        `All dates ${fmt(value("NSE"))} ${fmt(value("KGE"))} ${fmt(value("PBIAS"))}`,
      );
      await page
        .getByTestId("fit-panel")
        .getByText(/^MB error/)
        .waitFor();
      assert.match(
        await page.getByTestId("fit-panel").innerText(),
        new RegExp(`MB error ${fmt(balance.closure.mb_error_final).replace("-", "\\-")} mm · Δstorage`),
      );
      const history = page.getByTestId("fit-history").locator("tbody tr");
      await history.first().waitFor();
      assert.equal(await history.count(), 2);
      assert.match(
        await history.first().innerText(),
        new RegExp(`${fmt(0.43484879359769424)}\\s+\\+${fmt(0.43484879359769424 - 0.41)}\\s+GR4J_X1 \\(DEFAULT\\) 0\\.5290→0\\.6000`),
      );
      await page.getByTestId("fit-scatter").getByTestId("fit-scatter-points").waitFor();
      await page.screenshot({ path: join(shots, "results-fit-light.png"), fullPage: true });

      // Output files: the listing, a preview with its table, and a download.
      await page.goto(url(`/project/${salmon.id}/results/files`));
      const items = page.getByTestId("output-file");
      await items.first().waitFor();
      assert.equal(await items.count(), files.length);
      const hydro = files.find((f) => f.filename === "Hydrographs.csv");
      assert.match(await items.filter({ hasText: "Hydrographs.csv" }).innerText(), new RegExp(`${(hydro.size / 1024).toFixed(1)} KB`));
      await items.filter({ hasText: "Hydrographs.csv" }).getByRole("button", { name: "View" }).click();
      const dialog = page.getByTestId("file-preview");
      await dialog.getByTestId("file-source").waitFor();
      assert.match(await dialog.getByTestId("file-stats").innerText(), /^20,821 lines · 945\.2 KB · [\d,]+ characters$/);
      assert.match(await dialog.getByTestId("file-source").innerText(), /Preview truncated\. Download the file for the full contents\./);
      await dialog.getByRole("tab", { name: "Table" }).click();
      assert.match(await dialog.innerText(), /Showing first 200 of 20820 rows\./);
      await page.screenshot({ path: join(shots, "results-file-preview-light.png") });
      const [download] = await Promise.all([page.waitForEvent("download"), dialog.getByRole("button", { name: "Download" }).click()]);
      assert.equal(download.suggestedFilename(), "Hydrographs.csv");
      assert.equal(statSync(await download.path()).size, hydro.size);
      await dialog.getByRole("button", { name: "Close" }).first().click();
      await page.screenshot({ path: join(shots, "results-files-light.png"), fullPage: true });

      // Diagnostics: the notices leave Raven's file to the checks; the checks read the diagnosis.
      await page.goto(url(`/project/${salmon.id}/results/diagnostics`));
      const last = page.getByTestId("last-run-checks");
      await last.waitFor();
      const rows = await last.getByTestId("check-row").allInnerTexts();
      assert.match(
        rows[0],
        new RegExp(`^Raven reported ${diagnosis.raven_log.warning_count} warnings\\n${diagnosis.raven_log.advisory_count} advisories as well`),
      );
      assert.match(rows[4], /The water balance closes\nLargest mass-balance error 0\.000 mm/);
      assert.match(await last.innerText(), /1 check needs attention\./);
      assert.match(await page.getByTestId("model-files-checks").innerText(), /0 errors · 0 warnings · 1 note/);
      await last.getByRole("button", { name: "View log" }).click();
      await page.getByTestId("file-preview").getByText("Raven_errors.txt").first().waitFor();
      await page.keyboard.press("Escape");
      await page.screenshot({ path: join(shots, "results-diagnostics-light.png"), fullPage: true });
    });

    if (process.env.QUILLMOOR_E2E_SCREENSHOTS) {
      await withPage({ colorScheme: "dark" }, async (page) => {
        await page.goto(url(`/project/${salmon.id}/results`));
        await page.getByTestId("hydrograph-chart").locator(".recharts-line path").first().waitFor();
        for (const [label, id] of KINDS) {
          await chooseKind(page, label);
          await page.waitForTimeout(400);
          await page.screenshot({ path: join(shots, `results-${id}-dark.png`) });
        }
        for (const view of ["fit", "files", "diagnostics"]) {
          await page.goto(url(`/project/${salmon.id}/results/${view}`));
          await page.waitForTimeout(1200);
          await page.screenshot({ path: join(shots, `results-${view}-dark.png`), fullPage: true });
        }
      });
    }
  });

  it("says when the performance metrics cannot be read", { skip: sharedMissing }, async () => {
    await withPage({}, async (page) => {
      await page.route(`**/api/results/${salmon.id}/metrics**`, (route) =>
        route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ detail: "Diagnostics.csv is unreadable" }) }),
      );
      await page.goto(url(`/project/${salmon.id}/results/fit`));
      await page.getByText("Could not load performance metrics: Diagnostics.csv is unreadable").waitFor();
    });
  });

  it("draws 100 years of 12 gauges, traces a zoom, and re-pairs a gauge", async () => {
    await withPage({}, async (page, context) => {
      const cdp = await context.newCDPSession(page);
      const events = [];
      cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
      await page.goto(url(`/project/${gauges.id}/results`));
      const chart = page.getByTestId("hydrograph-chart");
      // The chart opens on the first three gauged pairs; every series is one click away.
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=hydrograph-chart] .recharts-line path").length >= 6, null, { timeout: 30_000 });
      const draw = await page.evaluate(() => {
        // The page's own request, or the worker's, which the page's timeline holds as a measure.
        const res = performance.getEntriesByType("resource").find((r) => r.name.endsWith("/hydrographs"));
        const answer = performance.getEntriesByType("measure").find((m) => m.name.endsWith("/hydrographs"));
        const end = res ? res.responseEnd : answer.startTime + answer.duration;
        return { total: performance.now(), afterData: performance.now() - end };
      });
      assert.equal(await page.getByTestId("series-button").innerText(), "6 series");
      await page.getByTestId("series-button").click();
      const boxes = page.getByTestId("series-popover").getByRole("checkbox", { name: /^sub\d+ / });
      for (let i = 0; i < (await boxes.count()); i++) await boxes.nth(i).check();
      await page.keyboard.press("Escape");
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=hydrograph-chart] .recharts-line path").length >= 24, null, { timeout: 30_000 });
      assert.equal(
        await page
          .getByTestId("failed-run-banner")
          .innerText()
          .then((t) => t.replace(/\s*Go to Run$/, "")),
        "The latest run failed, so these results are from the last successful run (2 days ago).",
      );
      // Figures for the record, not a pass mark: the machine decides them.
      console.log(
        `hydrograph of 12 gauges × 100 years (3 pairs shown): drawn ${draw.afterData.toFixed(0)} ms after its data arrived, ${draw.total.toFixed(0)} ms after navigation`,
      );

      // Zoom by a drag while Chromium traces the renderer's main thread.
      await cdp.send("Tracing.start", { categories: "toplevel,devtools.timeline,disabled-by-default-devtools.timeline", transferMode: "ReportEvents" });
      const box = await chart.boundingBox();
      await page.mouse.move(box.x + box.width * 0.3, box.y + box.height / 2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.45, box.y + box.height / 2, { steps: 8 });
      await page.mouse.up();
      await page.waitForFunction(() => document.querySelector("[data-testid=dates-button]")?.textContent !== "Whole run");
      await page.waitForTimeout(500);
      const done = new Promise((res) => cdp.once("Tracing.tracingComplete", res));
      await cdp.send("Tracing.end");
      await done;
      const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
      const tasks = events
        .filter((e) => e.name === "RunTask" && e.ph === "X" && (!main || (e.pid === main.pid && e.tid === main.tid)))
        .map((e) => e.dur / 1000);
      const longest = Math.max(0, ...tasks);
      console.log(`zoom: ${tasks.length} main-thread tasks, longest ${longest.toFixed(1)} ms`);
      assert.ok(tasks.length > 0, "the trace holds the renderer's tasks");

      // Re-pair the first gauge with the second gauge's simulation: the scores follow the API.
      await page.goto(url(`/project/${gauges.id}/results/fit`));
      const first = page.getByTestId("pair-table").locator("tr[data-pair=obs-sim-0]");
      await first.waitFor();
      const before = await first.locator("[data-metric=NSE]").innerText();
      await page.getByRole("combobox", { name: "Simulated series for sub1 (observed) [m3/s]" }).click();
      await page.getByRole("option", { name: "sub2", exact: true }).click();
      await first.getByText("Manual").waitFor();
      const after = await call("GET", `/api/results/${gauges.id}/metrics`);
      const repaired = after.pair_metrics.find((p) => p.pair_id === "obs-sim-0");
      assert.equal(repaired.simulated_column, "sub2 [m3/s]");
      const nse = fmt(repaired.metrics.find((m) => m.name === "NSE").value);
      assert.notEqual(nse, before);
      assert.equal(await first.locator("[data-metric=NSE]").innerText(), nse);
      await page.screenshot({ path: join(shots, "results-fit-repaired-light.png"), fullPage: true });
    });
  });
});
