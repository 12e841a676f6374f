// The scenarios journey with the real Raven 4.12 on a copy of the Salmon GR4J
// model, in headless Chromium against a real quillmoor-api: a warming
// scenario, a 3 × 3 stress test and an 8-member ensemble made in the dialog
// and run from the batch panel, each finished batch opening its own view
// (stress grid, spread, comparison), the views read against what Raven wrote
// on disk, and the stress test deleted with its run folders.
import assert from "node:assert/strict";
import { existsSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { cleanupTempDirs, openBrowser } from "./harness.mjs";
import { SALMON, choose, openDialog as openDialogAt, save, startBatchFromLauncher, startSalmonProject, toast } from "./scenario-steps.mjs";

const RAVEN = process.env.QM_REAL_RAVEN;
const skip = !SALMON
  ? "needs ../shared beside the clone (its Salmon_GR4J model); QM_SHARED_DIR names another"
  : !RAVEN || !existsSync(RAVEN)
    ? "needs the real Raven 4.12: set QM_REAL_RAVEN (eval \"$(scripts/build-engines.sh --env)\")"
    : false;

// Real Salmon runs take about a second; a batch is noticed at the page's next poll.
const BATCH_MS = 120_000;

let j;
// One browser for the whole journey, as a user would keep the window open.
let browser;
let page;
const openDialog = (page) => openDialogAt(page, j.stack.pageOrigin, j.project.id);
const ensemblePage = () => j.url(`/project/${j.project.id}/ensemble`);
const MINUS = "\u2212";
const escape = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");

/** A number as the page writes it: U+2212 for minus, thousands commas, a trailing % or unit. */
const readNumber = (text) => Number(text.replace(MINUS, "-").replace(/,/g, "").replace(/[^\d.+-].*$/, ""));

/** The simulated and observed flow of a Hydrographs.csv that Raven wrote, by date. */
function readHydrographs(outputDir) {
  const lines = readFileSync(join(outputDir, "Hydrographs.csv"), "utf8").trim().split(/\r?\n/);
  const head = lines[0].split(",");
  const sim = head.findIndex((h) => h.endsWith("[m3/s]") && !h.includes("(observed)"));
  const obs = head.findIndex((h) => h.includes("(observed)"));
  assert.ok(sim > 0 && obs > 0, `columns of ${outputDir}/Hydrographs.csv`);
  const rows = lines.slice(1).map((l) => l.split(","));
  const value = (t) => (t === undefined || t.trim() === "" || t.trim() === "---" ? null : Number(t));
  return { dates: rows.map((r) => r[1]), sim: rows.map((r) => value(r[sim])), obs: rows.map((r) => value(r[obs])) };
}

/** Mean simulated flow of a run, without Raven's initial state (its first row). */
function meanFlow(outputDir) {
  const v = readHydrographs(outputDir).sim.slice(1).filter((x) => x !== null);
  return v.reduce((a, x) => a + x, 0) / v.length;
}

/** Raven's own scores of a run against the observed flow, from its Diagnostics.csv. */
function ravenDiagnostics(outputDir) {
  const [head, row] = readFileSync(join(outputDir, "Diagnostics.csv"), "utf8").trim().split(/\r?\n/).map((l) => l.split(","));
  return { NSE: Number(row[head.indexOf("DIAG_NASH_SUTCLIFFE")]), RMSE: Number(row[head.indexOf("DIAG_RMSE")]) };
}

/** The p-quantile of values, interpolating linearly between the closest ranks. */
function quantile(values, p) {
  const s = [...values].sort((a, b) => a - b);
  const h = p * (s.length - 1);
  const i = Math.floor(h);
  return s[i] + (h - i) * (s[Math.min(i + 1, s.length - 1)] - s[i]);
}

const percentChange = (v, base) => ((v - base) / Math.abs(base)) * 100;
const scenarios = async (pred) => (await j.list()).filter(pred);
const stressRuns = () => scenarios((s) => typeof s.parameters?.stress_group === "string");
const members = () => scenarios((s) => typeof s.parameters?.ensemble_group === "string");

before(async () => {
  if (skip) return;
  j = await startSalmonProject(RAVEN, "qm-e2e-real-");
  assert.equal(j.baseline.status, "completed", `the baseline run with the real Raven: ${JSON.stringify(j.baseline)}`);
  browser = await openBrowser();
  page = browser.page;
});

after(async () => {
  const errors = browser?.errors.map(String) ?? [];
  await browser?.close();
  await j?.stack.stop();
  cleanupTempDirs();
  assert.deepEqual(errors, [], "no uncaught page errors");
});

describe("scenarios with the real Raven", { skip }, () => {
  it("creates a warming scenario in the dialog", async () => {
    const dialog = await openDialog(page);
    await dialog.getByLabel("Name").fill("Warm");
    await dialog.getByLabel("Temperature change").fill("2");
    const body = await save(page, dialog);
    assert.deepEqual(body.parameters, { temperature_delta: 2, precipitation_factor: 1, pet_factor: 1, start_year: 2030, end_year: 2050 });
    await toast(page, "Scenario created");
  });

  it("runs a 3 × 3 stress test from the batch panel and reads its grid against the baseline", async () => {
    const dialog = await openDialog(page);
    await dialog.getByLabel("Name").fill("Heat");
    await dialog.getByRole("radio", { name: "Stress test grid" }).click();
    await dialog.getByLabel("Temperature changes").fill("0, 1, 2");
    await dialog.getByLabel("Precipitation factors").fill("0.9, 1, 1.1");
    await save(page, dialog, "Create runs");
    await toast(page, "Created a stress test of 8 runs");
    // The dialog leaves its runs selected in the batch panel.
    await page.getByTestId("run-launcher").getByText("8 of 9 selected.").waitFor();
    const runs = await stressRuns();
    await startBatchFromLauncher(page, runs.map((s) => s.name), 4);
    await page.waitForURL(/view=stress/, { timeout: BATCH_MS });

    const grid = page.getByRole("grid", { name: "Mean flow change for each temperature and precipitation change" });
    await grid.waitFor();
    await page.getByTestId("stress-summary").getByText("8 of 8 runs complete.").waitFor();
    assert.equal(await grid.getByRole("gridcell").count(), 9);
    const base = meanFlow(join(j.modelDir, "output"));
    const baseCell = grid.locator("[data-baseline]");
    assert.match(await baseCell.getAttribute("aria-label"), /^0 °C, 0% precipitation: Baseline, /);
    assert.ok(Math.abs(readNumber((await baseCell.getAttribute("aria-label")).split(", ").pop()) - base) <= base * 0.005, "the baseline cell shows the project run's mean flow");

    const tLabel = (t) => (t === 0 ? "0 °C" : `+${t} °C`);
    const fLabel = (f) => (f === 1 ? "0%" : f > 1 ? `+${Math.round((f - 1) * 100)}%` : `${MINUS}${Math.round((1 - f) * 100)}%`);
    const changes = new Map();
    for (const s of await stressRuns()) {
      const { temperature_delta: t, precipitation_factor: f } = s.parameters;
      assert.equal(s.last_run_status, "complete", s.name);
      const mean = meanFlow(s.last_output_path);
      const label = await grid.getByRole("gridcell", { name: new RegExp(`^${escape(`${tLabel(t)}, ${fLabel(f)} precipitation: `)}`) }).getAttribute("aria-label");
      const [, changeText, valueText] = label.match(/: ([^,]+), (.+)$/);
      const expected = percentChange(mean, base);
      changes.set(`${t}:${f}`, expected);
      // The cell's change and mean flow are those of the run's own Hydrographs.csv.
      if (Math.abs(expected) < 0.5) assert.equal(changeText, "±0%", label);
      else assert.ok(Math.abs(readNumber(changeText) - expected) <= (Math.abs(expected) < 10 ? 0.05 : 0.5), `${label}: expected ${expected.toFixed(2)}%`);
      assert.ok(Math.abs(readNumber(valueText) - mean) <= mean * 0.005, `${label}: expected mean ${mean}`);
    }
    // The forcing changes reached Raven: wetter runs carry more water, drier ones less.
    for (const t of [0, 1, 2]) assert.ok(changes.get(`${t}:0.9`) < -5 && changes.get(`${t}:1.1`) > 5, `precipitation changes flow at +${t} °C`);
    assert.ok(changes.get("2:1") < changes.get("1:1"), "warmer runs lose more water");

    await choose(page, page, "Flow indicator", "Half-volume date");
    const timing = page.getByRole("grid", { name: "Half-volume date change for each temperature and precipitation change" });
    assert.match(await timing.getByRole("gridcell", { name: /^\+2 °C, 0% precipitation: / }).getAttribute("aria-label"), /: \d+ d earlier, /, "snow melts earlier in a warmer climate");
  });

  it("runs the 8-member ensemble from the batch panel and shows its band", async () => {
    const dialog = await openDialog(page);
    await choose(dialog, page, "Type", "Parameter ensemble");
    await dialog.getByLabel("Name").fill("Spread");
    await dialog.getByRole("checkbox", { name: "Vary GR4J_X3" }).click();
    await dialog.getByRole("checkbox", { name: "Vary MELT_FACTOR" }).click();
    const body = await save(page, dialog);
    assert.equal(body.parameters.num_samples, 8);
    await toast(page, "Created 8 ensemble members");
    const launcher = page.getByTestId("run-launcher");
    await launcher.getByText(/^8 of 17 selected\.$/).waitFor();
    const spreadAnswer = page.waitForResponse((r) => r.url().endsWith("/api/scenarios/ensemble-spread") && r.request().method() === "POST", { timeout: BATCH_MS });
    await startBatchFromLauncher(page, (await members()).map((s) => s.name), 4);
    await page.waitForURL(/view=spread/, { timeout: BATCH_MS });

    const region = page.getByRole("region", { name: "Ensemble spread" });
    const description = region.getByText(/^Median with central 50% and 90% bands from 8 scenario hydrographs at gr4j-salmon · mean standard deviation [\d.]+ m³\/s\.$/);
    await description.waitFor();
    const figure = page.getByRole("figure", { name: "Ensemble median and prediction bands" });
    await figure.waitFor();
    for (const name of ["Ensemble median", "Ensemble mean", "50% band", "90% band"]) await figure.locator(".recharts-legend-item", { hasText: name }).waitFor();
    const areas = await figure.locator(".recharts-area-area").evaluateAll((ps) => ps.map((p) => p.getAttribute("d") ?? ""));
    assert.equal(areas.filter((d) => d.length > 100).length, 2, "both bands are drawn");

    // The band is that of the members' own hydrographs, date by date, from
    // the first simulated day (Raven's first row is the initial state).
    const answer = await (await spreadAnswer).json();
    const runs = (await members()).map((s) => readHydrographs(s.last_output_path)).map((h) => ({ ...h, dates: h.dates.slice(1), sim: h.sim.slice(1) }));
    assert.equal(answer.n_ensemble, 8);
    assert.equal(answer.timestamps.length, runs[0].dates.length);
    let width = 0;
    for (let k = 0; k < answer.timestamps.length; k += 7) {
      assert.ok(answer.timestamps[k].startsWith(runs[0].dates[k]), `date ${k}`);
      const v = runs.map((r) => r.sim[k]);
      const near = (a, b, what) => assert.ok(Math.abs(a - b) <= 1e-6 * Math.max(1, Math.abs(b)), `${what} on ${runs[0].dates[k]}: ${a} vs ${b}`);
      near(answer.median[k], quantile(v, 0.5), "median");
      near(answer.intervals["0.9"].lower[k], quantile(v, 0.05), "90% band low");
      near(answer.intervals["0.9"].upper[k], quantile(v, 0.95), "90% band high");
      near(answer.intervals["0.5"].lower[k], quantile(v, 0.25), "50% band low");
      width += answer.intervals["0.9"].upper[k] - answer.intervals["0.9"].lower[k];
    }
    assert.ok(width > 0, "the members differ");
    // The spread's size in the description: the members' standard deviation, averaged over the days.
    let stdSum = 0;
    for (let k = 0; k < runs[0].dates.length; k++) {
      const v = runs.map((r) => r.sim[k]);
      const mean = v.reduce((a, x) => a + x, 0) / v.length;
      stdSum += Math.sqrt(v.reduce((a, x) => a + (x - mean) ** 2, 0) / v.length);
    }
    const shown = readNumber((await description.innerText()).split("mean standard deviation ")[1]);
    assert.ok(Math.abs(shown - stdSum / runs[0].dates.length) <= 0.0006, `mean standard deviation ${shown} vs ${stdSum / runs[0].dates.length}`);
  });

  it("runs the warming scenario from the batch panel and compares it, and the members, with observed flow", async () => {
    await page.goto(ensemblePage());
    const compared = page.waitForResponse((r) => r.url().includes("/api/scenarios/compare") && r.request().method() === "POST", { timeout: BATCH_MS });
    await startBatchFromLauncher(page, ["Warm"], 4);
    await page.waitForURL(/view=comparison/, { timeout: BATCH_MS });
    const result = page.getByTestId("comparison-result");
    await result.getByText("1 scenario with completed runs.").waitFor();
    // Its climate is changed: no fit scores, the flows against the baseline.
    await result.getByText("Warm changes the climate, land use or water use, so it isn't expected to match the historical observations and has no fit scores. See how its flows change under Flow changes.").waitFor();
    const [warm] = await scenarios((s) => s.name === "Warm");
    const mean = meanFlow(warm.last_output_path);
    const base = meanFlow(join(j.modelDir, "output"));
    const row = page.getByTestId("flow-changes").locator("tbody tr", { hasText: "Mean flow" });
    const [baseText, warmText] = await row.locator("td").evaluateAll((tds) => tds.slice(1).map((td) => td.innerText));
    assert.ok(Math.abs(readNumber(baseText) - base) <= base * 0.005, `baseline mean ${baseText} vs ${base}`);
    const [value, change] = warmText.split("\n");
    assert.ok(Math.abs(readNumber(value) - mean) <= mean * 0.005, `Warm mean ${value} vs ${mean}`);
    assert.ok(Math.abs(readNumber(change) - percentChange(mean, base)) <= 0.05, `Warm change ${change} vs ${percentChange(mean, base)}`);
    await result.getByRole("radio", { name: "Hydrograph" }).click();
    const hydro = page.getByRole("figure", { name: "Scenario hydrograph comparison" });
    for (const name of ["Observed", "Warm"]) await hydro.locator(".recharts-legend-item", { hasText: name }).waitFor();
    // The observed line is the gauge's flow that Raven wrote beside the run, day by day.
    const { hydrograph } = (await (await compared).json()).scenarios[0];
    const written = readHydrographs(warm.last_output_path);
    const observedOn = new Map(written.dates.map((d, i) => [d, written.obs[i]]));
    hydrograph.dates.forEach((d, i) => {
      const o = observedOn.get(d.slice(0, 10));
      assert.ok(o === null ? hydrograph.observed[i] === null : Math.abs(hydrograph.observed[i] - o) < 1e-6, `observed flow on ${d}: ${hydrograph.observed[i]} vs ${o}`);
    });
    assert.ok(hydrograph.observed.filter((v) => v !== null).length > 500, "the comparison draws the observations");
    // The line is drawn at the run's own dates: from its first step (Raven's
    // initial row left out) to its last, with its highest flow on the day Raven wrote it.
    const drawn = JSON.parse(await hydro.getAttribute("data-drawn-dates"));
    const line = drawn.find((d) => d.name === "Warm");
    const steps = written.dates.slice(1);
    const flows = written.sim.slice(1);
    const highest = flows.reduce((k, v, i) => (v !== null && (k < 0 || v > flows[k]) ? i : k), -1);
    assert.equal(line.first.slice(0, 10), steps[0], "the first drawn date");
    assert.equal(line.last.slice(0, 10), steps.at(-1), "the last drawn date");
    assert.equal(line.peak.slice(0, 10), steps[highest], `the peak of ${flows[highest]} is drawn on its day`);
    assert.ok(line.points > 500 && line.points <= hydrograph.dates.length, `${line.points} points drawn`);

    // The members keep the model's inputs: their scores are Raven's own against the observations.
    await page.getByRole("tab", { name: "Scenarios" }).click();
    await page.getByRole("checkbox", { name: "Select Warm" }).check();
    await page.getByRole("checkbox", { name: "Select all of Spread" }).check();
    await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Compare" }).click();
    await page.waitForURL(/view=comparison/);
    await result.getByText("9 scenarios with completed runs.").waitFor();
    await result.getByRole("radio", { name: "Table" }).click();
    const table = page.getByTestId("metric-table");
    const heads = await table.locator("thead th").allInnerTexts();
    const col = (code) => heads.findIndex((h) => h.trim() === code);
    for (const s of [warm, ...(await members())]) {
      const cells = await table.locator("tbody tr", { has: page.getByText(s.name, { exact: true }) }).locator("td").allInnerTexts();
      if (s === warm) {
        assert.equal(cells[col("NSE")].trim(), "—", "a warmed climate has no fit score");
        continue;
      }
      const raven = ravenDiagnostics(s.last_output_path);
      assert.ok(Math.abs(readNumber(cells[col("NSE")]) - raven.NSE) <= 0.0006, `${s.name} NSE ${cells[col("NSE")]} vs Raven's ${raven.NSE}`);
      assert.ok(Math.abs(readNumber(cells[col("RMSE")]) - raven.RMSE) <= 0.0006, `${s.name} RMSE ${cells[col("RMSE")]} vs Raven's ${raven.RMSE}`);
    }
  });

  it("deletes the stress test with its run folders and keeps the other runs", async () => {
    const runs = await stressRuns();
    const folders = runs.map((s) => dirname(s.last_output_path));
    for (const f of folders) assert.ok(existsSync(join(f, "output", "Hydrographs.csv")), f);
    const kept = (await scenarios((s) => !s.parameters?.stress_group)).map((s) => s.last_output_path);
    const group = runs[0].parameters.stress_group;
    await page.goto(`${ensemblePage()}?view=stress`);
    await page.getByRole("grid", { name: "Mean flow change for each temperature and precipitation change" }).waitFor();
    await page.getByRole("button", { name: "Delete", exact: true }).click();
    await page.getByText("Its 8 runs and their outputs are deleted. The project’s own run is kept.").waitFor();
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await toast(page, "Stress test deleted", "Deleted 8 stress-test runs");
    await page.getByText("No stress tests yet").waitFor();
    await page.getByRole("tab", { name: "Scenarios" }).click();
    await page.getByText("Parameter ensemble · 8 members · 8 complete").waitFor();
    assert.equal(await page.getByText(/^Stress test · /).count(), 0);
    for (const f of folders) assert.ok(!existsSync(f), `${f} is gone`);
    for (const f of kept) assert.ok(existsSync(join(f, "Hydrographs.csv")), `${f} is kept`);
    assert.ok(existsSync(join(j.modelDir, "output", "Hydrographs.csv")), "the project's own run is kept");
    assert.equal((await stressRuns()).length, 0);
    await assert.rejects(j.call("GET", `/api/scenarios/stress-tests/${group}?project_id=${j.project.id}`), /404.*Stress test not found\./);
  });
});
