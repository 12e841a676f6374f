// The run launcher's sensitivity form and the Sensitivity page in headless
// Chromium against a real quillmoor-api and the Raven stand-in, on a copy of
// the Salmon GR4J model: a nominal-range analysis set up and started from the
// launcher, followed to its ranking and exported; then a Sobol analysis
// stopped midway, and a Morris one whose page is reloaded while it runs and
// which shows its result when it ends.
import assert from "node:assert/strict";
import { cpSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, repoRoot, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

const SHARED = [process.env.QM_SHARED_DIR, resolve(repoRoot, "../shared"), resolve(repoRoot, "../../shared")].find(
  (d) => d && existsSync(join(d, "fixtures", "raven", "models", "Salmon_GR4J")),
);

let stack;
let shots;
let project;
let modelDir;
let invocations;
let routeExists = false;
const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitFor(fn, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** Each stand-in run waits this long before it ends, and logs itself; trials copy the setting with the model. */
const setRunDelay = (ms) => writeFileSync(join(modelDir, "raven_standin.json"), JSON.stringify({ delay_ms: ms, invocation_log: invocations }));
const ravenRuns = () => (existsSync(invocations) ? readFileSync(invocations, "utf8").split("\n").filter(Boolean).length : 0);

before(async () => {
  if (!SHARED) return;
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  await call("PUT", "/api/settings/preferences", { data_formats: { csv_delimiter: "semicolon" } });
  const dir = tempDir("qm-e2e-sens-");
  modelDir = join(dir, "Salmon_GR4J");
  invocations = join(dir, "raven-runs.jsonl");
  cpSync(join(SHARED, "fixtures", "raven", "models", "Salmon_GR4J"), modelDir, { recursive: true });
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
  // The observed/simulated pair comes from a first run's hydrographs.
  const run = await call("POST", "/api/execution", { project_id: project.id, force: true });
  await waitFor(async () => ["completed", "failed"].includes((await call("GET", `/api/execution/${run.execution_id}`)).status), "the first run");
  const r = await fetch(`${stack.apiOrigin}/api/calibration/projects/${project.id}/sensitivity`, { headers: { "X-Quillmoor-Token": stack.token } });
  routeExists = r.ok;
  if (!routeExists) console.log("skipping: the API has no sensitivity routes");
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/** Waits for a toast with this title not seen before, checks its text and marks it seen. */
async function toast(page, title, description) {
  const t = page.locator("[data-sonner-toast]:not([data-seen])").filter({ hasText: title }).first();
  await t.waitFor({ timeout: 60_000 });
  if (description !== undefined) assert.ok((await t.innerText()).includes(description), `toast "${title}" says "${description}"`);
  await t.evaluate((el) => el.setAttribute("data-seen", ""));
}

/** Light and dark pictures of what the page shows now. */
async function shoot(page, name) {
  await page.mouse.move(0, 0);
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.classList.toggle("dark", s === "dark"), scheme);
    await page.screenshot({ path: join(shots, `sensitivity-${name}-${scheme}.png`) });
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

async function download(page, name) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name, exact: true }).click()]);
  return { name: file.suggestedFilename(), text: readFileSync(await file.path(), "utf8") };
}

const footer = (page) => page.getByTestId("launcher-footer");
const runButton = (page) => footer(page).getByRole("button", { name: "Run analysis" });
const hint = (page, text) => footer(page).getByText(text, { exact: true }).waitFor();
const stateRow = (page) => page.locator('[data-row="State"]');
const summary = (page) => page.getByRole("region", { name: "Analysis" }).locator("p").first();
const rankingNames = async (page) => page.getByTestId("sensitivity-ranking").locator("tbody tr td:nth-child(2)").allInnerTexts();

/** In the open launcher: the method, then exactly these parameters. */
async function chooseSetup(page, method, names) {
  const form = page.getByTestId("sensitivity-setup");
  await form.getByText(/selected\. Ranges start from the model’s suggested values\.$/).waitFor();
  await form.getByRole("radio", { name: method, exact: true }).click();
  await form.getByRole("button", { name: "Clear", exact: true }).click();
  await form.getByText("Pick the parameters to perturb.").waitFor();
  for (const name of names) await form.getByRole("checkbox", { name, exact: true }).click();
  return form;
}

describe("sensitivity", { skip: !SHARED && "needs ../shared beside the clone (its Salmon_GR4J model); QM_SHARED_DIR names another" }, () => {
  it("sets up a nominal-range analysis in the launcher, follows it to its ranking and exports it", async (t) => {
    if (!routeExists) return t.skip("no sensitivity routes");
    setRunDelay(0);
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/sensitivity`));
      await page.getByText("No sensitivity analysis yet").waitFor();
      await page.getByText("Start one from the Run menu to rank which parameters move the fit most.").waitFor();
      await page.getByRole("button", { name: "Set up sensitivity" }).click();

      const form = page.getByTestId("sensitivity-setup");
      await form.getByText("Re-runs Raven while perturbing parameters, scored against gr4j-salmon (observed) [m3/s] vs gr4j-salmon [m3/s].").waitFor();
      // The first four parameters by name start selected, at their suggested ranges.
      await form.getByText("4 selected. Ranges start from the model’s suggested values.").waitFor();
      await hint(page, "About 9 Raven evaluations with the current settings.");
      assert.equal(await form.getByTestId("ranges").locator("[data-range]").count(), 4);

      await chooseSetup(page, "Morris", ["GR4J_X2"]);
      await hint(page, "Select at least 2 parameters for Morris.");
      assert.ok(await runButton(page).isDisabled());
      for (const name of ["MELT_FACTOR", "GR4J_X4", "AIRSNOW_COEFF", "AVG_ANNUAL_SNOW"]) await form.getByRole("checkbox", { name, exact: true }).click();
      await hint(page, "About 60 Raven evaluations with the current settings.");
      await form.getByLabel("Trajectories").fill("2");
      await hint(page, "About 12 Raven evaluations with the current settings.");
      await form.getByRole("radio", { name: "Nominal range", exact: true }).click();
      await hint(page, "About 11 Raven evaluations with the current settings.");
      const x4 = form.locator('[data-range="GR4J_X4"]');
      assert.equal(await x4.innerText(), "GR4J_X4\nSuggested 0.536 – 1.61");

      // A nominal outside its range is refused in the form, and nothing is sent.
      let sentStarts = 0;
      page.on("request", (r) => r.url().endsWith("/api/calibration/sensitivity") && sentStarts++);
      await form.getByLabel("Nominal for GR4J_X4").fill("9");
      await runButton(page).click();
      await form.getByText("GR4J_X4: nominal must be between min (0.536) and max (1.61).").waitFor();
      await form.getByRole("button", { name: "Reset to suggested" }).click();
      assert.equal(await form.getByLabel("Nominal for GR4J_X4").inputValue(), "1.072");
      await form.getByLabel("Min for GR4J_X2").fill("-10");
      await form.getByLabel("Max for GR4J_X2").fill("2");
      await shoot(page, "launcher");
      assert.equal(sentStarts, 0);

      const sent = page.waitForRequest((r) => r.url().endsWith("/api/calibration/sensitivity"));
      await runButton(page).click();
      const body = JSON.parse((await sent).postData());
      assert.deepEqual(Object.keys(body), [
        "project_id",
        "method",
        "n_samples",
        "objective_function",
        "method_settings",
        "parameters",
        "calibration_pair_id",
        "observed_variable",
        "subbasin_id",
        "simulated_column",
      ]);
      assert.deepEqual(
        { method: body.method, n: body.n_samples, settings: body.method_settings, pair: body.calibration_pair_id, x2: body.parameters[0] },
        { method: "nominal_range", n: 1, settings: { swing_mode: "bounds", swing_percent: 20 }, pair: "pair-0", x2: { name: "GR4J_X2", min_value: -10, max_value: 2, default_value: -3.396 } },
      );
      assert.deepEqual(
        body.parameters.map((p) => p.name),
        ["GR4J_X2", "MELT_FACTOR", "GR4J_X4", "AIRSNOW_COEFF", "AVG_ANNUAL_SNOW"],
      );

      // The page follows the job; the results column lists it while it runs.
      await page.waitForURL(/\/sensitivity$/);
      assert.equal(await summary(page).innerText(), "Nominal range · NSE · 5 parameters");
      await stateRow(page).getByText("Completed").or(stateRow(page).getByText("Running")).waitFor();
      await toast(page, "Sensitivity analysis finished", "Nominal range · NSE · 5 parameters");
      await stateRow(page).getByText("Completed").waitFor();
      assert.match(await page.getByTestId("sensitivity-state").innerText(), /^Finished \d+ seconds? ago$/);

      const results = page.getByTestId("sensitivity-results");
      assert.match(await page.getByRole("region", { name: "Results" }).innerText(), /11 model evaluations · nominal objective -?\d+\.\d{4}/);
      assert.deepEqual(await page.getByTestId("sensitivity-ranking").locator("thead th").allInnerTexts(), ["Rank", "Parameter", "|Δ obj|", "Rel. swing", "Obj low", "Obj high"]);
      // Melt drives the stand-in's flow most; it reads neither snow parameter, so they swing by nothing and
      // come last in their own order.
      const names = await rankingNames(page);
      assert.deepEqual(names, ["MELT_FACTOR", "GR4J_X4", "GR4J_X2", "AIRSNOW_COEFF", "AVG_ANNUAL_SNOW"]);
      for (const r of await page.getByTestId("sensitivity-ranking").locator("tbody tr").all()) {
        const cells = await r.locator("td").allInnerTexts();
        if (cells[1].startsWith("A")) assert.equal(cells[2], "0.0000");
      }
      assert.equal(await results.getByTestId("sensitivity-chart").locator(".recharts-bar").count(), 1);
      await results.scrollIntoViewIfNeeded();
      await shoot(page, "results");

      const json = await download(page, "JSON");
      assert.equal(json.name, "sensitivity-nominalrange.json");
      const doc = JSON.parse(json.text);
      assert.equal(doc.method, "NominalRange");
      assert.equal(doc.rankings.MELT_FACTOR, 1);
      const csv = await download(page, "CSV");
      assert.equal(csv.name, "sensitivity-nominalrange.csv");
      const lines = csv.text.split("\n");
      assert.equal(lines[0], '"key";"value"');
      assert.ok(lines.includes('"rankings.MELT_FACTOR";"1"'), "the ranking in the user's delimiter");
      assert.ok(lines.includes('"n_samples";"11"'));

      // The server keeps the same result as the project's latest, and a reload shows it again.
      const latest = (await call("GET", `/api/calibration/projects/${project.id}/sensitivity`)).sensitivity;
      assert.equal(latest.summary, "Nominal range · NSE · 5 parameters");
      assert.deepEqual(latest.results, doc);
      await page.reload();
      await stateRow(page).getByText("Completed").waitFor();
      assert.deepEqual(await rankingNames(page), names);
    });
  });

  it("stops a Sobol analysis midway, and after a reload during a Morris one shows its result when it ends", async (t) => {
    if (!routeExists) return t.skip("no sensitivity routes");
    setRunDelay(400);
    await withPage(async (page) => {
      // A fresh browser holds no job: the stored latest result stands in.
      await page.goto(url(`/project/${project.id}/sensitivity`));
      await stateRow(page).getByText("Completed").waitFor();
      assert.equal(await summary(page).innerText(), "Nominal range · NSE · 5 parameters");

      await page.getByRole("button", { name: "New analysis" }).click();
      const form = await chooseSetup(page, "Sobol", ["GR4J_X2", "MELT_FACTOR"]);
      await form.getByLabel("Base samples").fill("4");
      await hint(page, "About 16 Raven evaluations with the current settings.");
      const before = ravenRuns();
      await runButton(page).click();
      await page.waitForURL(/\/sensitivity$/);
      await stateRow(page).getByText("Running").waitFor();
      assert.match(await page.getByTestId("sensitivity-state").innerText(), /^Started \d+ seconds? ago · (about 16 model runs|\d+ of 16 model runs done)$/);
      // The form's estimate and the server's progress both count the 4 x (2 + 2) trials the design runs.
      await page.getByTestId("sensitivity-state").getByText(/· [1-9]\d* of 16 model runs done$/).waitFor();
      const card = page.getByTestId("activity-card").filter({ hasText: "Sensitivity analysis" });
      assert.equal(await card.locator("p").innerText(), "Sobol · NSE · 2 parameters · about 16 runs");

      await waitFor(() => ravenRuns() >= before + 2, "two trials of the Sobol analysis");
      // The stop request is held back until the page has shown that it is stopping.
      let release;
      const held = new Promise((r) => (release = r));
      await page.route("**/api/calibration/sensitivity/cancel", async (route) => {
        await held;
        await route.continue();
      });
      await page.getByRole("button", { name: "Stop", exact: true }).click();
      assert.ok(await page.getByRole("button", { name: "Stopping…" }).isDisabled());
      await stateRow(page).getByText("Stopping: the current Raven run is ended and the rest are skipped").waitFor();
      release();
      await toast(page, "Sensitivity analysis stopped", "The previous results are kept.");
      await stateRow(page).getByText("Completed").waitFor();
      assert.equal(await summary(page).innerText(), "Nominal range · NSE · 5 parameters");
      assert.ok(ravenRuns() < before + 24, "the stop ended the analysis early");
      assert.equal(await card.count(), 0);
      assert.equal((await call("GET", `/api/calibration/projects/${project.id}/sensitivity`)).sensitivity.summary, "Nominal range · NSE · 5 parameters");

      // A reload while a Morris analysis runs loses the browser's job, not the analysis.
      await page.getByRole("button", { name: "New analysis" }).click();
      await chooseSetup(page, "Morris", ["GR4J_X2", "MELT_FACTOR"]);
      await page.getByTestId("sensitivity-setup").getByLabel("Trajectories").fill("2");
      await page.getByRole("combobox", { name: "Objective" }).click();
      await page.getByRole("option", { name: "KGE", exact: true }).click();
      await hint(page, "About 6 Raven evaluations with the current settings.");
      setRunDelay(1500);
      const started = ravenRuns();
      await runButton(page).click();
      await stateRow(page).getByText("Running").waitFor();
      await shoot(page, "running");
      await waitFor(() => ravenRuns() > started, "the first trial of the Morris analysis");
      await page.reload();
      // The open request was cut, but the server's progress shows the analysis that goes on.
      await stateRow(page).getByText("Running").waitFor();
      assert.equal(await summary(page).innerText(), "Morris · KGE · 2 parameters");
      assert.match(await page.getByTestId("sensitivity-state").innerText(), /· \d of 6 model runs done$/);
      assert.ok(ravenRuns() < started + 6, "the analysis still runs");
      await page.getByRole("region", { name: "Analysis" }).getByText("Morris · KGE · 2 parameters", { exact: true }).waitFor({ timeout: 60_000 });
      await stateRow(page).getByText("Completed").waitFor();
      assert.deepEqual(await page.getByTestId("sensitivity-ranking").locator("thead th").allInnerTexts(), ["Rank", "Parameter", "μ*", "μ", "σ"]);
      assert.match(await page.getByRole("region", { name: "Results" }).innerText(), /6 model evaluations/);
      assert.equal(ravenRuns(), started + 6);
    });
  });
});
