// A three-gauge model with observation weights (tests/data/multigauge) in
// headless Chromium: the scores shown follow the gauge picked (not the first),
// a stopped run leaves the last successful run's scores in place, and the
// next run's scores reach the open page without a reload. The runs use the
// real Raven when QM_REAL_RAVEN names it; the stop uses the stand-in's hang.
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

const REAL_RAVEN = process.env.QM_REAL_RAVEN && existsSync(process.env.QM_REAL_RAVEN) ? process.env.QM_REAL_RAVEN : undefined;
const RAVEN = REAL_RAVEN ?? RAVEN_STANDIN;

let stack;
let project;
let modelDir;
const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
// The page's number format at its default precision; a value that rounds to zero loses its sign.
const fmt = (v) => (typeof v === "number" && Number.isFinite(v) ? v.toFixed(4).replace(/^-(0\.0+)$/, "$1") : "—");
const metric = (pair, name) => pair.metrics.find((m) => m.name === name)?.value;
const RUN_TIMEOUT = { timeout: 90_000 };

/** The API's scores of the Upstream gauge, as the summary above the chart writes them. */
async function upstreamSummary() {
  const report = await call("GET", `/api/results/${project.id}/metrics`);
  const up = report.pair_metrics.find((p) => p.observed_label.startsWith("Upstream"));
  assert.ok(up, "the API scores the Upstream gauge");
  assert.notEqual(report.pair_metrics[0].pair_id, up.pair_id, "Upstream is not the first gauge");
  return { pair: up, text: `Upstream: NSE ${fmt(metric(up, "NSE"))} · KGE ${fmt(metric(up, "KGE"))} · PBIAS ${fmt(metric(up, "PBIAS"))} · 2 more in Fit` };
}

async function runToEnd(expected) {
  const queued = await call("POST", "/api/execution", { project_id: project.id, force: true });
  const deadline = Date.now() + 90_000;
  for (;;) {
    const run = await call("GET", `/api/execution/${queued.execution_id}`);
    if (["completed", "failed", "cancelled"].includes(run.status)) {
      assert.equal(run.status, expected, JSON.stringify(run));
      return run;
    }
    if (Date.now() > deadline) throw new Error("the run did not end");
    await new Promise((r) => setTimeout(r, 100));
  }
}

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  modelDir = join(tempDir("qm-e2e-multigauge-"), "Multigauge");
  cpSync(join(repoRoot, "tests", "data", "multigauge"), modelDir, { recursive: true });
  chmodSync(modelDir, 0o755);
  for (const f of readdirSync(modelDir)) chmodSync(join(modelDir, f), 0o644);
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN });
  await runToEnd("completed");
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("results of a model with several gauges", () => {
  it("follows the gauge picked, keeps the last good scores after a stop and shows the next run without a reload", async () => {
    await withPage({}, async (page) => {
      await page.goto(url(`/project/${project.id}/results`));
      const summary = page.getByTestId("summary-line");
      await summary.waitFor();

      // Pick the second gauge: the summary is that gauge's, as the API scores it.
      const first = await upstreamSummary();
      await page.getByRole("combobox", { name: "Gauge" }).click();
      // The outlet's station, named on its .rvt observation line, stands beside Raven's name.
      await page.getByRole("option", { name: "Irondequoit — Irondequoit Outlet", exact: true }).waitFor();
      await page.getByRole("option", { name: "Upstream", exact: true }).click();
      await page.waitForFunction((t) => document.querySelector("[data-testid=summary-line]")?.textContent === t, first.text);
      assert.equal(await page.getByTestId("series-button").innerText(), "Upstream (observed), Upstream");
      await page.getByTestId("series-button").click();
      await page.getByText(/^Irondequoit \(observed\) — Irondequoit Outlet · /).waitFor();
      await page.keyboard.press("Escape");
      // The other pair charts follow the same gauge.
      await page.getByTestId("chart-kind-button").click();
      await page.getByRole("menuitemradio", { name: /^Residuals/ }).click();
      await page.getByTestId("residuals-chart").waitFor();
      const residuals = await call("GET", `/api/results/${project.id}/residuals?pair_id=${first.pair.pair_id}`);
      assert.equal(await page.getByRole("combobox", { name: "Gauge" }).innerText(), "Upstream");
      assert.ok(residuals.residuals.length > 300);
      await page.getByTestId("chart-kind-button").click();
      await page.getByRole("menuitemradio", { name: /^Hydrograph/ }).click();
      assert.equal(await summary.innerText(), first.text);

      // The latest-run card names the gauge its KGE belongs to.
      const history = await call("GET", `/api/results/${project.id}/run-history?limit=1`);
      const report = await call("GET", `/api/results/${project.id}/metrics`);
      const scored = report.pair_metrics.find((p) => p.pair_id === report.default_pair_id);
      assert.equal(history.runs[0].kge.toFixed(2), metric(scored, "KGE").toFixed(2));
      await page.getByTestId("latest-run-gauge").getByText(scored.observed_label.replace(/ \(observed\).*$/, "")).waitFor();

      // A stopped run: the page keeps the completed run's scores, and says so.
      await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
      writeFileSync(join(modelDir, "raven_standin.json"), JSON.stringify({ mode: "hang" }));
      await page.getByTestId("run-button").click();
      const stop = page.getByRole("button", { name: "Stop the run" });
      await stop.waitFor(RUN_TIMEOUT);
      await page.waitForTimeout(500);
      await stop.click();
      await page.getByTestId("failed-run-banner").getByText(/^The latest run was cancelled, so these results are from the last successful run/).waitFor(RUN_TIMEOUT);
      assert.equal(await summary.innerText(), first.text);
      assert.equal((await upstreamSummary()).text, first.text, "the API still scores the completed run");
      // The results column names the stop and the run whose fit it shows, not a blank KGE of the stopped run.
      await page.getByTestId("latest-run-title").getByText("Last run stopped", { exact: true }).waitFor(RUN_TIMEOUT);
      await page.getByTestId("results-panel").getByText(/^Fit of the last completed run/).waitFor();

      // The next run, with a changed parameter: its scores reach the open page.
      const rvp = join(modelDir, "Multigauge.rvp");
      writeFileSync(rvp, readFileSync(rvp, "utf8").replace("[DEFAULT],    2.09,", "[DEFAULT],    1.20,"));
      writeFileSync(join(modelDir, "raven_standin.json"), JSON.stringify({ mode: [] }));
      await call("PUT", "/api/settings/raven", { executable_path: RAVEN });
      await page.getByTestId("run-button").click();
      await page.getByTestId("failed-run-banner").waitFor({ state: "detached", ...RUN_TIMEOUT });
      // The banner goes when the run starts; its scores exist once it has completed.
      const deadline = Date.now() + RUN_TIMEOUT.timeout;
      for (;;) {
        const latest = await call("GET", `/api/results/${project.id}/run-history?limit=1`);
        if (latest.runs[0]?.execution_id !== history.runs[0].execution_id) break;
        assert.ok(Date.now() < deadline, "the next run completes");
        await new Promise((r) => setTimeout(r, 100));
      }
      const second = await upstreamSummary();
      assert.notEqual(second.text, first.text, "the new run scores differently");
      await page.waitForFunction((t) => document.querySelector("[data-testid=summary-line]")?.textContent === t, second.text, RUN_TIMEOUT);
    });
  });

  it("scores by period and the scatter of the Fit view follow its gauge picker and name the gauge", async () => {
    await withPage({}, async (page) => {
      const { pair } = await upstreamSummary();
      await page.goto(url(`/project/${project.id}/results/fit`));
      const scores = page.getByTestId("scores-by-period");
      await scores.waitFor();
      await page.getByTestId("fit-view").getByRole("combobox", { name: "Gauge" }).click();
      await page.getByRole("option", { name: "Upstream", exact: true }).click();
      await page.getByTestId("fit-scatter-panel").getByText(/^Upstream\. Each time step/).waitFor();
      await scores.getByText(/^For Upstream\./).waitFor();
      const allDates = scores.getByRole("row").filter({ hasText: "All dates" });
      await page.waitForFunction(
        ([nse]) => [...document.querySelectorAll("[data-testid=scores-by-period] tr")].some((r) => r.textContent.startsWith("All dates") && r.textContent.includes(nse)),
        [fmt(metric(pair, "NSE"))],
      );
      assert.match(await allDates.innerText(), new RegExp(fmt(metric(pair, "NSE")).replace(".", "\\.")));

      // Typing on the closed picker picks the gauge whose name begins with the letter, and leaves it closed.
      const picker = page.getByTestId("fit-view").getByRole("combobox", { name: "Gauge" });
      await picker.blur();
      await picker.press("i");
      await page.getByTestId("fit-scatter-panel").getByText(/^Irondequoit — Irondequoit Outlet\. Each time step/).waitFor();
      assert.equal(await picker.innerText(), "Irondequoit — Irondequoit Outlet");
      assert.equal(await picker.getAttribute("aria-expanded"), "false");
      assert.equal(await page.getByRole("listbox").count(), 0);
      await scores.getByText(/^For Irondequoit — Irondequoit Outlet\./).waitFor();
    });
  });
});
