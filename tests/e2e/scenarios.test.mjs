// The scenarios page and the run launcher's Scenarios form in headless
// Chromium against a real quillmoor-api and the Raven stand-in, on a copy of
// the Salmon GR4J model: every kind of the new-scenario dialog with its
// checks, a batch started from the launcher and followed to its stress-test
// grid, the stress test deleted, and the comparison and spread views.
import assert from "node:assert/strict";
import { cpSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, cleanupTempDirs, tempDir, withPage } from "./harness.mjs";
import { SALMON, choose, openDialog as openDialogAt, save, startBatchFromLauncher, startSalmonProject, toast, waitFor } from "./scenario-steps.mjs";

let stack;
let project;
let modelDir;
let call;
let url;
let list;
/** Each stand-in run waits this long before it ends; batch jobs copy the setting with the model. */
const setRunDelay = (ms) => writeFileSync(join(modelDir, "raven_standin.json"), JSON.stringify({ delay_ms: ms }));
const openDialog = (page, projectId = project.id) => openDialogAt(page, stack.pageOrigin, projectId);

before(async () => {
  if (!SALMON) return;
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  // The baseline: the project's own latest run.
  ({ stack, project, modelDir, call, url, list } = await startSalmonProject(RAVEN_STANDIN, "qm-e2e-scen-"));
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("scenarios", { skip: !SALMON && "needs ../shared beside the clone (its Salmon_GR4J model); QM_SHARED_DIR names another" }, () => {
  it("creates a scenario of every kind in the dialog, refusing bad entries before anything is sent", async () => {
    await withPage(async (page) => {
      let creates = 0;
      page.on("request", (r) => r.url().endsWith("/api/scenarios/create") && creates++);
      await page.goto(url(`/project/${project.id}/ensemble`));
      await page.getByText("No scenarios yet").waitFor();
      let dialog = await openDialog(page);
      await dialog.getByText("A climate, land use or parameter variation of the model, to run and compare with the baseline.").waitFor();
      assert.ok(await dialog.getByRole("button", { name: "Save scenario" }).isDisabled(), "a blank name saves nothing");

      // Climate, same every month, from a preset.
      await dialog.getByLabel("Name").fill("Warm");
      await dialog.getByRole("button", { name: "Presets" }).click();
      await page.getByRole("menuitem", { name: "Mild (+1.5 °C, +5 % precipitation)" }).click();
      await dialog.getByText("+1.5 °C added to every day.").waitFor();
      await dialog.getByLabel("Evaporation factor").fill("3");
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Evaporation factor should be between 0.5 and 2.0").waitFor();
      assert.equal(creates, 0);
      await dialog.getByLabel("Evaporation factor").fill("1");
      let body = await save(page, dialog);
      assert.deepEqual(body, {
        name: "Warm",
        description: "",
        scenario_type: "climate_change",
        parameters: { temperature_delta: 1.5, precipitation_factor: 1.05, pet_factor: 1, start_year: 2030, end_year: 2050 },
        base_project_id: project.id,
      });
      await toast(page, "Scenario created", "Your scenario was saved successfully");

      // A 3 × 3 stress test; its runs come back selected with the batch named after it.
      dialog = await openDialog(page);
      assert.equal(await dialog.getByLabel("Name").inputValue(), "", "the form is reset after a create");
      await dialog.getByLabel("Name").fill("Heat");
      await dialog.getByRole("radio", { name: "Stress test grid" }).click();
      await dialog.getByLabel("Temperature changes").fill(`2, 0, 1 2`);
      await dialog.getByLabel("Precipitation factors").fill("1.1;0.9 1");
      await dialog.getByText("3 × 3 grid: 8 runs (the no-change cell is the project’s own latest run). Each run changes every day by the same amount.").waitFor();
      assert.ok(await dialog.getByRole("button", { name: "Save and apply" }).isDisabled());
      body = await save(page, dialog, "Create runs");
      assert.deepEqual(body.parameters.stress_grid, { temperature_deltas: [0, 1, 2], precipitation_factors: [0.9, 1, 1.1] });
      await toast(page, "Created a stress test of 8 runs");
      const launcher = page.getByTestId("run-launcher");
      await launcher.getByText("8 of 9 selected.").waitFor();
      assert.equal(await launcher.getByLabel("Name").inputValue(), "Stress test: Heat");

      // Land use: the preset sets the shares, the target classes come from the model.
      dialog = await openDialog(page);
      await choose(dialog, page, "Type", "Land use change");
      await dialog.getByLabel("Name").fill("Town");
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Set at least one land-use change").waitFor();
      await dialog.getByRole("button", { name: "Presets" }).click();
      await page.getByRole("menuitem", { name: "Urban development" }).click();
      await dialog.getByText("−20%").waitFor();
      await choose(dialog, page, "Urban area target class", "LU_ALL");
      // A refusal is one sentence, and the form stays as it was.
      await page.route("**/api/scenarios/create", (r) => r.fulfill({ status: 400, contentType: "application/json", body: JSON.stringify({ detail: "Not now." }) }), { times: 1 });
      body = await save(page, dialog);
      assert.deepEqual(body.parameters, {
        urbanization_percent: 30,
        deforestation_percent: 20,
        agriculture_change_percent: 10,
        urbanization_target: "LU_ALL",
      });
      await toast(page, "Failed to create scenario", "Not now.");
      await dialog.getByText("Failed to create scenario. Please try again.").waitFor();
      assert.equal(await dialog.getByLabel("Name").inputValue(), "Town", "a refused create keeps the form");
      await save(page, dialog);
      await toast(page, "Scenario created");
      const town = (await list()).find((s) => s.name === "Town");
      assert.equal(town.parameters.land_use_percent_changes.urbanization_target, "LU_ALL");

      // Parameters: a multiplier.
      dialog = await openDialog(page);
      await choose(dialog, page, "Type", "Parameters");
      await dialog.getByLabel("Name").fill("Melt");
      await dialog.getByLabel("Filter parameters").fill("melt");
      await dialog.getByRole("checkbox", { name: "Change MELT_FACTOR" }).click();
      await dialog.getByLabel("Value of MELT_FACTOR").fill("0");
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Multipliers should be above 0.").waitFor();
      await dialog.getByLabel("Value of MELT_FACTOR").fill("1.2");
      body = await save(page, dialog);
      assert.deepEqual(body.parameters, { parameter_changes: { MELT_FACTOR: 1.2 }, parameter_mode: "multiplier" });
      await toast(page, "Scenario created");

      // Water use: a withdrawal row is there, at the model's only subbasin.
      dialog = await openDialog(page);
      await choose(dialog, page, "Type", "Water use");
      await dialog.getByLabel("Name").fill("Town supply");
      await dialog.getByTestId("flow-row").first().waitFor();
      await dialog.getByLabel("Withdrawal flow").fill("2.5");
      await dialog.getByRole("button", { name: "Add minimum flow" }).click();
      await dialog.getByRole("button", { name: "Add minimum flow" }).click();
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Keep one minimum flow per subbasin.").waitFor();
      await dialog.getByRole("button", { name: "Remove minimum flow" }).first().click();
      await dialog.getByRole("button", { name: "Remove minimum flow" }).first().click();
      await dialog.getByRole("button", { name: "Remove withdrawal" }).click();
      assert.equal(await dialog.getByTestId("flow-row").count(), 1, "removing the last withdrawal leaves a new one");
      await dialog.getByLabel("Withdrawal flow").fill("2.5");
      body = await save(page, dialog);
      assert.deepEqual(body.parameters, { withdrawals: [{ subbasin: "1", value: 2.5 }] });
      await toast(page, "Scenario created");

      // Period & inputs: switching the period on fills the simulation's days.
      dialog = await openDialog(page);
      await choose(dialog, page, "Type", "Period & inputs");
      await dialog.getByLabel("Name").fill("Early years");
      await dialog.getByText(/^The model runs \d{4}-\d\d-\d\d to \d{4}-\d\d-\d\d\./).waitFor();
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Change the period or add a file to replace.").waitFor();
      await dialog.getByRole("switch", { name: "Change the period" }).click();
      assert.equal(await dialog.getByLabel("First day").inputValue(), "1954-01-01");
      await dialog.getByLabel("Last day").fill("1960-12-31");
      body = await save(page, dialog);
      assert.deepEqual(body.parameters, { period_start: "1954-01-01", period_end: "1960-12-31" });
      await toast(page, "Scenario created");

      // A parameter ensemble of 8 members.
      dialog = await openDialog(page);
      await choose(dialog, page, "Type", "Parameter ensemble");
      await dialog.getByLabel("Name").fill("Spread");
      await dialog.getByRole("button", { name: "Save scenario" }).click();
      await dialog.getByText("Select at least one parameter to vary").waitFor();
      await dialog.getByRole("checkbox", { name: "Vary MELT_FACTOR" }).click();
      body = await save(page, dialog);
      assert.deepEqual(Object.keys(body.parameters), ["parameters", "ranges", "sampling_method", "num_samples"]);
      assert.equal(body.parameters.num_samples, 8);
      await toast(page, "Created 8 ensemble members", "Latin Hypercube members are ready for batch runs.");
      await page.keyboard.press("Escape");

      // The list groups the stress test and the ensemble.
      await page.getByTestId("run-launcher").waitFor({ state: "hidden" });
      await page.getByRole("button", { name: "Refresh" }).click();
      await page.getByText("Stress test · 8 runs · 0 complete").waitFor();
      await page.getByText("Parameter ensemble · 8 members · 0 complete").waitFor();
      const stored = await list();
      assert.equal(stored.length, 5 + 8 + 8);
    });
  });

  it("notes that Raven reports no demand at an ungauged subbasin", async () => {
    const dir = join(tempDir("qm-e2e-scen-ungauged-"), "Salmon_GR4J");
    cpSync(modelDir, dir, { recursive: true });
    const rvh = join(dir, "raven-gr4j-salmon.rvh");
    writeFileSync(rvh, readFileSync(rvh, "utf8").replace(/(\n\s+1,\s+gr4j-salmon,\s+-1,\s+NONE,\s+_AUTO,\s+)1/, (_, row) => `${row}0`));
    const other = await call("POST", "/api/projects/open-folder", { path: dir });
    assert.equal((await call("GET", `/api/scenarios/model-inputs?project_id=${other.id}`)).subbasins[0].gauged, false);
    await withPage(async (page) => {
      const dialog = await openDialog(page, other.id);
      await choose(dialog, page, "Type", "Water use");
      await dialog.getByTestId("gauge-note").waitFor();
      await dialog.getByRole("button", { name: "Add minimum flow" }).click();
      assert.equal(await dialog.getByTestId("gauge-note").count(), 1, "only withdrawals carry the note");
    });
  });

  it("reads and writes a scenario period in the day-first date format", async () => {
    const dir = join(tempDir("qm-e2e-scen-dayfirst-"), "Salmon_GR4J");
    cpSync(modelDir, dir, { recursive: true });
    const other = await call("POST", "/api/projects/open-folder", { path: dir });
    await call("PUT", "/api/settings/preferences", { data_formats: { date_format: "DD/MM/YYYY", timestamp_format: "24h" } });
    try {
      await withPage(async (page) => {
        const dialog = await openDialog(page, other.id);
        await choose(dialog, page, "Type", "Period & inputs");
        await dialog.getByLabel("Name").fill("Day first");
        await dialog.getByText(/^The model runs 01\/01\/1954 to \d\d\/\d\d\/\d{4}\./).waitFor();
        await dialog.getByRole("switch", { name: "Change the period" }).click();
        const first = dialog.getByLabel("First day");
        assert.equal(await first.inputValue(), "01/01/1954");
        // Cleared to retype: the old day is not sent in its place.
        await first.fill("");
        await dialog.getByRole("button", { name: "Save scenario" }).click();
        await dialog.getByText("Give the period a first and a last day.").waitFor();
        await first.fill("15/03/19");
        await dialog.getByText("Enter the day as DD/MM/YYYY.").waitFor();
        await first.fill("15/03/1955");
        await dialog.getByText("Enter the day as DD/MM/YYYY.").waitFor({ state: "detached" });
        await dialog.getByLabel("Last day").fill("31/12/1960");
        const body = await save(page, dialog);
        assert.deepEqual(body.parameters, { period_start: "1955-03-15", period_end: "1960-12-31" });
        await toast(page, "Scenario created");
      });
      const stored = (await call("GET", `/api/scenarios/list?project_id=${other.id}`)).find((s) => s.name === "Day first");
      assert.equal(stored?.parameters?.period_start, "1955-03-15");
      assert.equal(stored?.parameters?.period_end, "1960-12-31");
    } finally {
      await call("PUT", "/api/settings/preferences", { data_formats: { date_format: "YYYY-MM-DD", timestamp_format: "24h" } });
    }
  });

  it("runs the stress test from the launcher, opens its grid when the batch ends, then deletes it", async () => {
    // Slow enough that the batch is still running when the page first lists it.
    setRunDelay(1500);
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/ensemble?view=batches`));
      await page.getByText("No batch runs yet").waitFor();
      await page.goto(url(`/project/${project.id}/ensemble`));
      const stress = (await list()).filter((s) => s.parameters?.stress_group);
      await startBatchFromLauncher(page, stress.map((s) => s.name), 4);
      // The finished batch opens its stress test.
      await page.waitForURL(/view=stress/, { timeout: 120_000 });
      const grid = page.getByRole("grid", { name: "Mean flow change for each temperature and precipitation change" });
      await grid.waitFor();
      await page.getByTestId("stress-summary").getByText("8 of 8 runs complete.").waitFor();
      assert.equal(await grid.getByRole("gridcell").count(), 9);
      assert.match(await grid.locator("[data-baseline]").innerText(), /^Baseline\n/);
      assert.match(await grid.getByRole("gridcell", { name: /^\+2 °C, \+10% precipitation: / }).getAttribute("aria-label"), /: (±0%|[+−][\d.]+%)/);
      await choose(page, page, "Flow indicator", "Half-volume date");
      await page.getByRole("grid", { name: "Half-volume date change for each temperature and precipitation change" }).waitFor();

      await page.getByRole("button", { name: "Delete", exact: true }).click();
      await page.getByText("Its 8 runs and their outputs are deleted. The project’s own run is kept.").waitFor();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await toast(page, "Stress test deleted", "Deleted 8 stress-test runs");
      await page.getByText("No stress tests yet").waitFor();
      assert.equal((await list()).filter((s) => s.parameters?.stress_group).length, 0);
    });
  });

  it("shows the comparison and the spread of the selected runs", async (t) => {
    const probe = await fetch(`${stack.apiOrigin}/api/scenarios/compare`, { method: "POST", headers: { "X-Quillmoor-Token": stack.token } });
    if (probe.status === 404 || probe.status === 405) return t.skip("the API has no comparison route");
    setRunDelay(0);
    const ids = (await list()).filter((s) => s.name === "Warm" || s.name === "Melt").map((s) => s.id);
    const batch = await call("POST", "/api/scenarios/batch/create", { name: "Pair", scenario_ids: ids, max_concurrent: 2 });
    await waitFor(async () => (await call("GET", `/api/scenarios/batch/${batch.batch_id}`)).status !== "running", "the pair batch", 120_000);
    const names = (await list()).filter((s) => ids.includes(s.id) && s.last_run_status === "complete").map((s) => s.name);
    assert.equal(names.length, 2);
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/ensemble`));
      for (const n of names) await page.getByRole("checkbox", { name: `Select ${n}` }).check();
      await page.getByRole("toolbar", { name: "Selection" }).getByRole("button", { name: "Compare" }).click();
      await page.waitForURL(/view=comparison/);
      const result = page.getByTestId("comparison-result");
      await result.waitFor({ timeout: 30_000 });
      await result.getByText("2 scenarios with completed runs.").waitFor();
      await result.getByRole("radio", { name: "Table" }).click();
      assert.equal(await page.getByTestId("metric-table").locator("tbody tr").count(), 2);
      await page.getByTestId("flow-changes").waitFor();

      await page.getByRole("tab", { name: "Spread" }).click();
      await page.waitForURL(/view=spread/);
      await page.getByRole("region", { name: "Ensemble spread" }).getByText(/^Median with central 50% and 90% bands from 2 scenario hydrographs/).waitFor();
      await page.getByRole("figure", { name: "Ensemble median and prediction bands" }).waitFor();
    });
  });
});
