// The Calibration page and the run launcher's calibration form in headless
// Chromium against a real quillmoor-api and the Raven stand-in, on a copy of
// the Irondequoit model with a second gauge: a search started from the
// launcher on the chosen gauge and followed live, stopped, another accepted
// after its write preview, a discard, a reload, an interrupted session after
// a crash, a live channel that fails while the history polling goes on, and
// an Ostrich search (the Ostrich stand-in, set in Settings) started from the
// launcher and followed live to its result.
import assert from "node:assert/strict";
import { cpSync, existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { OSTRICH_STANDIN, RAVEN_STANDIN, apiCall, cleanupTempDirs, screenshotDir, startStack, tempDir, withPage, SHARED_DIR } from "./harness.mjs";

const SHARED = SHARED_DIR;
const skip = SHARED ? false : "needs ../shared beside the clone (its Irondequoit model); QM_SHARED_DIR names another";

let stack;
let shots;
let project;
let modelDir;
const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// A second gauged subbasin upstream of the outlet, with observations of its own.
function addSecondGauge(dir) {
  const rvhPath = join(dir, "Irondequoit.rvh");
  let rvh = readFileSync(rvhPath, "utf8");
  rvh = rvh.replace(":EndSubBasins", "            2,   Upstream,              1,   NONE,       _AUTO,     1\n:EndSubBasins");
  rvh = rvh.replace(":EndHRUs", "            2, 100.0, 172, 43.0, -81.0, 2, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0, 0\n:EndHRUs");
  writeFileSync(rvhPath, rvh);
  const obsPath = join(dir, "IrondequoitObserved.rvt");
  const values = Array.from({ length: 4749 }, (_, i) => (i % 30 < 15 ? "0.5" : "9.0")).join("\n");
  writeFileSync(obsPath, `${readFileSync(obsPath, "utf8")}\n:ObservationData HYDROGRAPH 2 m3/s\n2000-01-01 00:00:00 1.0 4749\n${values}\n:EndObservationData\n`);
}

/** Each Raven run of the stand-in takes at least this long; calibrations copy it when they start. */
const setRunDelay = (ms) => writeFileSync(join(modelDir, "raven_standin.json"), JSON.stringify({ delay_ms: ms }));

async function waitFor(fn, what, ms = 30_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

const status = (id) => call("GET", `/api/calibration/${id}/status`);
const finished = (id) => waitFor(async () => ((await status(id)).status === "running" ? null : status(id)), `session ${id} to end`, 60_000);

before(async () => {
  if (skip) return;
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  modelDir = join(tempDir("qm-e2e-cal-"), "Irondequoit");
  cpSync(join(SHARED, "fixtures", "raven", "models", "Irondequoit"), modelDir, { recursive: true });
  addSecondGauge(modelDir);
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
  const run = await call("POST", "/api/execution", { project_id: project.id, force: true });
  await waitFor(async () => ["completed", "failed"].includes((await call("GET", `/api/execution/${run.execution_id}`)).status), "the first run");
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/** Waits for a toast with this title not seen before, checks its text and marks it seen. */
async function toast(page, title, description) {
  const t = page.locator("[data-sonner-toast]:not([data-seen])").filter({ hasText: title }).first();
  await t.waitFor();
  if (description !== undefined) assert.ok((await t.innerText()).includes(description), `toast "${title}" says "${description}"`);
  await t.evaluate((el) => el.setAttribute("data-seen", ""));
}

const toastCount = (page, title) => page.locator("[data-sonner-toast]").filter({ hasText: title }).count();
const state = (page) => page.getByTestId("calibration-state");
// The form's footer: the launcher's own footer bar where it has one, else the panel's.
const launchFooter = (page) => page.locator('[data-testid="launcher-footer"], [data-testid="calibration-footer"]');
const row = (page, label) => page.locator(`[data-row="${label}"]`);
const evaluations = async (page) => Number((await row(page, "Progress").innerText()).match(/(\d+) evaluations/)[1]);

async function choose(page, trigger, option) {
  await trigger.click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

describe("calibration", { skip }, () => {
  it("starts DDS from the launcher on the chosen gauge, follows it live and stops it", async () => {
    setRunDelay(120);
    await withPage({}, async (page) => {
      await page.goto(url(`/project/${project.id}/calibration`));
      await page.getByText("No calibration to show").waitFor();
      await page.getByText("Start one from the Run menu. Its progress and best parameters appear here.").waitFor();
      await page.getByRole("button", { name: "Set up calibration" }).click();

      const form = page.getByTestId("calibration-setup");
      const footer = launchFooter(page);
      const start = footer.getByRole("button", { name: "Start calibration" });
      const pairField = form.locator('[data-field="Calibration pair"]');
      await pairField.getByText(/^366 observed values vs Irondequoit \[m3\/s\]$/).waitFor();
      assert.equal(await footer.locator("span").innerText(), "Pick at least one parameter to tune.");
      assert.ok(await start.isDisabled());

      // The second gauge: its own count and simulated column.
      await choose(page, form.getByRole("combobox", { name: "Calibration pair" }), /^Upstream/);
      const upstream = (await call("GET", `/api/calibration/projects/${project.id}/pairs`)).pairs[1];
      await pairField.getByText(`${upstream.observed_count} observed values vs ${upstream.simulated_label}`).waitFor();

      for (const name of ["GR4J_X2", "GR4J_X3", "GR4J_X4"]) await form.getByRole("checkbox", { name, exact: true }).click();
      await form.getByText("3 selected to tune.").waitFor();
      const bounds = form.getByTestId("bounds");
      assert.equal(await bounds.getByRole("spinbutton").count(), 6);
      await choose(page, bounds.getByRole("combobox", { name: "Transform for GR4J_X4" }), "Log");

      const iterations = form.getByLabel("Iterations");
      await iterations.fill("1");
      await footer.getByText("Iterations must be a whole number from 2 to 2000.").waitFor();
      assert.ok(await start.isDisabled());
      await iterations.fill("200");
      await choose(page, form.getByRole("combobox", { name: "Algorithm" }), "GA");
      await form.getByPlaceholder("Automatic (10)").waitFor();
      await form.getByLabel("Mutation").fill("2");
      await footer.getByText("Mutation must be a number from 0 to 1.").waitFor();
      await choose(page, form.getByRole("combobox", { name: "Algorithm" }), "DDS");
      await footer.getByText("3 parameters · DDS · up to 200 runs").waitFor();
      await page.screenshot({ path: join(shots, "calibration-launcher-light.png") });

      const sent = page.waitForRequest((r) => r.url().endsWith("/api/calibration/start"));
      await start.click();
      const body = JSON.parse((await sent).postData());
      assert.deepEqual(Object.keys(body), [
        "project_id",
        "parameters",
        "objective_function",
        "algorithm",
        "algorithm_settings",
        "max_iterations",
        "calibration_pair_id",
        "observed_variable",
        "subbasin_id",
        "simulated_column",
      ]);
      assert.deepEqual(body.parameters.map((p) => [p.name, p.transform]), [["GR4J_X2", undefined], ["GR4J_X3", undefined], ["GR4J_X4", "log"]]);
      assert.deepEqual([body.calibration_pair_id, body.algorithm_settings, body.max_iterations, body.objective_function], ["pair-1", { r: 0.2 }, 200, "NSE"]);

      await page.waitForURL(/\/calibration\?session=/);
      const id = new URL(page.url()).searchParams.get("session");
      await toast(page, "Calibration started", "Follow its progress in Calibration.");
      await page.getByTestId("run-launcher").waitFor({ state: "detached" });
      // The state reads "Loading" until the session's status has been read.
      await state(page).filter({ hasText: /^Running$/ }).waitFor();

      // Live: the count grows over the socket, the charts with the history.
      await waitFor(async () => (await evaluations(page)) >= 6, "six evaluations on the page");
      await page.getByTestId("convergence-chart").locator(".recharts-line").first().waitFor();
      await page.getByTestId("parameter-chart").waitFor();
      assert.match(await page.getByTestId("progress-text").innerText(), /^\d+\/200$/);
      assert.equal(await page.getByTestId("recent-iterations").locator("tbody tr").first().locator("td").first().innerText(), String(await evaluations(page)));
      // The session and its summary name the calibrated pair.
      assert.equal((await status(id)).calibration_pair, "pair-1");
      await row(page, "Target").getByText(upstream.label, { exact: true }).waitFor();
      await page.screenshot({ path: join(shots, "calibration-running-light.png"), });

      await page.getByRole("button", { name: "Stop" }).click();
      await state(page).getByText("Stopped").waitFor();
      await toast(page, "Calibration stopped", "Stopped after ");
      const stopped = await status(id);
      assert.equal(stopped.status, "stopped");
      await page.getByRole("alert").filter({ hasText: stopped.message }).waitFor();
      assert.equal(await page.getByTestId("progress-text").innerText(), `${stopped.current_iteration}/200`);
      assert.equal(await page.getByRole("button", { name: "Stop" }).count(), 0);
      await page.getByRole("button", { name: /Review and accept|Review anyway/ }).waitFor();
    });
  });

  it("accepts a finished search after its preview, keeps the shown session over a reload and discards another", async () => {
    // Slow enough that the page is open before the search ends, in a fast
    // build too: the completion toast comes from the change the page sees.
    setRunDelay(200);
    const started = await call("POST", "/api/calibration/start", {
      project_id: project.id,
      parameters: [
        { name: "GR4J_X3", min_value: 10, max_value: 300 },
        { name: "GR4J_X4", min_value: 0.5, max_value: 5 },
      ],
      algorithm: "GA",
      objective_function: "RMSE",
      max_iterations: 16,
    });
    const id = started.calibration_id;
    for (const mode of ["light", "dark"]) {
      await withPage({ colorScheme: mode }, async (page) => {
        if (mode === "dark") {
          // Only the theme differs here: the same accepted session, as a reload of it shows it.
          await page.goto(url(`/project/${project.id}/calibration?session=${id}`));
          await page.getByText(/^Written to Irondequoit\.rvp\.$/).waitFor();
          await page.screenshot({ path: join(shots, "calibration-accepted-dark.png") });
          await page.getByRole("button", { name: "New calibration" }).click();
          await page.getByTestId("calibration-setup").getByRole("checkbox", { name: "GR4J_X3", exact: true }).click();
          await launchFooter(page).getByText("1 parameter · DDS · up to").waitFor();
          await page.screenshot({ path: join(shots, "calibration-launcher-dark.png") });
          return;
        }
        await page.goto(url(`/project/${project.id}/calibration?session=${id}`));
        await state(page).getByText("Completed").waitFor({ timeout: 60_000 });
        await toast(page, "Calibration completed");
        const done = await status(id);
        assert.equal(await page.getByTestId("best-objective").innerText(), done.best_objective.toFixed(4));
        assert.equal(await page.getByTestId("baseline-objective").innerText(), done.baseline_objective.toFixed(4));
        await page.getByText("Not written until you confirm · Irondequoit.rvp.").waitFor();
        await page.getByRole("combobox", { name: "Session" }).waitFor();
        await page.getByRole("radio", { name: "Every run" }).click();
        await page.locator('[data-testid="parameter-chart"][data-mode="tried"]').waitFor();
        await page.getByText("Every candidate the search tried. Hover for real values.").waitFor();
        await page.screenshot({ path: join(shots, "calibration-completed-light.png"), });

        // A reload shows the same session, remembered for this window, and no second notification.
        await page.goto(url(`/project/${project.id}/calibration`));
        await state(page).getByText("Completed").waitFor();
        await page.getByTestId("best-objective").getByText(done.best_objective.toFixed(4)).waitFor();
        await sleep(600);
        assert.equal(await toastCount(page, "Calibration completed"), 0);

        const review = page.getByRole("button", { name: done.improved_over_baseline ? "Review and accept" : "Review anyway" });
        await review.click();
        const preview = page.locator("[data-slot=status-card]").filter({ hasText: "Review calibrated parameter write" });
        await preview.getByText("Confirm before writing calibrated values into the project RVP file.").waitFor();
        await preview.getByText("Calibration apply").waitFor();
        // Each line shows the model's current value beside the value to write.
        for (const [name, v] of Object.entries(done.best_parameters)) {
          const line = preview.getByText(new RegExp(`^-?\\d+\\.\\d{6} → ${v.toFixed(6).replace(".", "\\.")}$`));
          await line.waitFor();
          assert.ok((await line.innerText()).length > 0, name);
        }
        await page.getByRole("button", { name: "Hide preview" }).waitFor();
        await page.screenshot({ path: join(shots, "calibration-preview-light.png") });
        await preview.getByRole("button", { name: "Confirm apply to project RVP" }).click();
        await toast(page, "Accepted calibrated parameters", "Backup saved.");
        await page.getByText(/^Written to Irondequoit\.rvp\.$/).waitFor();
        await page.getByRole("link", { name: "Run model" }).waitFor();
        assert.ok(await page.getByRole("button", { name: "Discard" }).isDisabled());
        const rvp = readFileSync(join(modelDir, "Irondequoit.rvp"), "utf8");
        for (const [name, v] of Object.entries(done.best_parameters)) {
          const table = rvp.split("\n").find((l) => l.includes(":Parameters") && l.includes(name));
          const cols = table.split(",").map((c) => c.trim());
          const values = rvp.split("\n")[rvp.split("\n").indexOf(table) + 2].split(",").map((c) => Number(c.trim()));
          assert.ok(Math.abs(values[cols.indexOf(name)] - v) <= Math.abs(v) * 1e-6, `${name} is in the .rvp`);
        }

        // The older, stopped session: chosen in the selector, then discarded.
        const older = (await call("GET", `/api/calibration/projects/${project.id}/sessions`)).sessions.find((s) => s.status === "stopped");
        await page.getByRole("combobox", { name: "Session" }).click();
        await page.getByRole("option", { name: /stopped$/ }).click();
        await page.waitForURL(new RegExp(`session=${older.calibration_id}`));
        await state(page).getByText("Stopped").waitFor();
        await page.getByRole("button", { name: "Discard" }).click();
        await toast(page, "Calibration results discarded", "Your project RVP file was not changed.");
        await page.getByText("No calibration to show").waitFor();
        assert.equal(new URL(page.url()).searchParams.get("session"), null);
        assert.equal((await call("GET", `/api/calibration/projects/${project.id}/sessions`)).sessions.length, 2);
        await page.screenshot({ path: join(shots, "calibration-empty-light.png") });
      });
    }
  });

  it("shows a session cut off by a crash as interrupted, and keeps polling when the live channel fails", async () => {
    setRunDelay(400);
    const body = { project_id: project.id, parameters: [{ name: "GR4J_X3", min_value: 10, max_value: 300 }], max_iterations: 500 };
    const cut = (await call("POST", "/api/calibration/start", body)).calibration_id;
    await waitFor(async () => (await status(cut)).current_iteration >= 2, "two evaluations before the crash");
    const dataDir = stack.dataDir;
    await stack.kill();
    stack = await startStack({ dataDir });
    await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });

    // The live channel of a calibration fails at once; every other request goes through.
    const failingSocket = () => {
      const Real = window.WebSocket;
      window.WebSocket = new Proxy(Real, {
        construct(target, args) {
          if (!String(args[0]).includes("/api/calibration/")) return new target(...args);
          const fake = { readyState: 3, close() {} };
          setTimeout(() => {
            fake.onerror?.(new Event("error"));
            fake.onclose?.(new Event("close"));
          }, 50);
          return fake;
        },
      });
    };
    await withPage({ initScript: failingSocket }, async (page) => {
      await page.goto(url(`/project/${project.id}/calibration?session=${cut}`));
      await state(page).getByText("Interrupted").waitFor();
      const alert = page.getByRole("alert").filter({ hasText: "The app stopped while this calibration was running. Best parameters so far are kept." });
      await alert.getByRole("button", { name: "New calibration" }).waitFor();
      await page.screenshot({ path: join(shots, "calibration-interrupted-light.png"), });

      const live = (await call("POST", "/api/calibration/start", body)).calibration_id;
      await page.goto(url(`/project/${project.id}/calibration?session=${live}`));
      await state(page).getByText("Running").waitFor();
      await page.getByText("Live calibration updates unavailable. Status polling continues every few seconds.").waitFor();
      const shownProgress = await page.getByTestId("progress-text").innerText();
      const first = await evaluations(page);
      await waitFor(async () => (await evaluations(page)) >= first + 2, "the history poll to bring two more evaluations");
      assert.equal(await page.getByTestId("progress-text").innerText(), shownProgress, "the status shown stays as it was");
      await call("POST", `/api/calibration/${live}/stop`);
      await finished(live);
    });
  });

  it("sets Ostrich in Settings, starts an Ostrich search from the launcher and follows it live to its result", async () => {
    assert.ok(existsSync(OSTRICH_STANDIN), `the Ostrich stand-in is needed at ${OSTRICH_STANDIN} (or set QUILLMOOR_OSTRICH_STANDIN)`);
    setRunDelay(150);
    await withPage({}, async (page) => {
      await page.goto(url(`/project/${project.id}/calibration`));
      const setUp = page.getByRole("button", { name: /^(New calibration|Set up calibration)$/ }).first();
      await setUp.waitFor();

      // Settings → Ostrich: typed, tested, saved.
      await page.keyboard.press("Control+Comma");
      const settings = page.getByTestId("settings-dialog");
      await settings.getByRole("navigation").getByRole("button", { name: "Ostrich", exact: true }).click();
      await settings.getByLabel("Executable path").fill(OSTRICH_STANDIN);
      await settings.getByRole("button", { name: "Test", exact: true }).click();
      await toast(page, "Ostrich verified", "Ostrich is ready for calibration");
      await settings.getByRole("button", { name: "Save", exact: true }).click();
      await toast(page, "Ostrich path saved", "Calibration can now use the Ostrich searches");
      await settings.getByTestId("ostrich-status").filter({ hasText: "Found" }).waitFor();
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });

      // The launcher now offers the Ostrich searches.
      await setUp.click();
      const form = page.getByTestId("calibration-setup");
      const footer = launchFooter(page);
      await form.locator('[data-field="Calibration pair"]').getByText(/observed values vs Irondequoit \[m3\/s\]$/).waitFor();
      await choose(page, form.getByRole("combobox", { name: "Algorithm" }), "Ostrich DDS");
      await form.getByText("Ostrich chooses each parameter set; Quillmoor runs Raven and scores it.").waitFor();
      for (const name of ["GR4J_X3", "GR4J_X4"]) await form.getByRole("checkbox", { name, exact: true }).click();
      await form.getByLabel("Iterations").fill("20");
      await footer.getByText("2 parameters · Ostrich DDS · up to 20 runs").waitFor();
      const sent = page.waitForRequest((r) => r.url().endsWith("/api/calibration/start"));
      await footer.getByRole("button", { name: "Start calibration" }).click();
      const body = JSON.parse((await sent).postData());
      assert.deepEqual([body.algorithm, body.max_iterations, body.calibration_pair_id], ["OSTRICH-DDS", 20, "pair-0"]);

      await page.waitForURL(/\/calibration\?session=/);
      const id = new URL(page.url()).searchParams.get("session");
      await toast(page, "Calibration started", "Follow its progress in Calibration.");
      await page.getByTestId("run-launcher").waitFor({ state: "detached" });

      // Live: Ostrich's trials arrive while it runs, then it ends by itself.
      await waitFor(async () => (await evaluations(page)) >= 3, "three Ostrich trials on the page");
      const whileRunning = await state(page).innerText();
      const runningCount = await evaluations(page);
      await state(page).getByText("Completed").waitFor({ timeout: 60_000 });
      await toast(page, "Calibration completed");
      assert.equal(whileRunning, "Running", "followed before its end");
      assert.ok(runningCount < 20, "seen before its last trial");

      // Its result, as the page shows it and as the server has it.
      const done = await status(id);
      assert.equal(done.status, "completed");
      assert.equal(done.algorithm, "OSTRICH-DDS");
      // A set Ostrich asks for again is answered from its recorded score, uncounted.
      const n = done.current_iteration;
      assert.ok(n > runningCount && n <= 20, `${n} evaluations`);
      assert.ok(typeof done.algorithm_settings.ostrich_version === "string" && done.algorithm_settings.ostrich_version !== "", "Ostrich's version is recorded");
      assert.ok(Number.isInteger(done.algorithm_settings.seed), "Ostrich's seed is recorded");
      assert.equal(done.calibration_pair, "pair-0");
      const pair = (await call("GET", `/api/calibration/projects/${project.id}/pairs`)).pairs[0];
      await row(page, "Target").getByText(pair.label, { exact: true }).waitFor();
      assert.equal(await page.getByTestId("progress-text").innerText(), `${n}/20`);
      await row(page, "Progress").getByText(`Ostrich DDS · ${n} evaluations`, { exact: true }).waitFor({ timeout: 10_000 });
      assert.equal(await page.getByTestId("best-objective").innerText(), done.best_objective.toFixed(4));
      assert.equal(await page.getByTestId("baseline-objective").innerText(), done.baseline_objective.toFixed(4));
      const shown = page.getByTestId("best-parameters");
      for (const name of Object.keys(done.best_parameters)) await shown.getByText(name, { exact: true }).waitFor();
      assert.deepEqual(Object.keys(done.best_parameters).sort(), ["GR4J_X3", "GR4J_X4"]);
      // Ostrich's first set is the model's own values: its score is the baseline.
      const history = (await call("GET", `/api/calibration/${id}/history`)).history;
      assert.equal(history.length, n);
      assert.equal(new Set(history.map((h) => JSON.stringify(h.parameters))).size, n, "no set is run twice");
      assert.equal(history[0].objective_value, done.baseline_objective);
      assert.equal(await page.getByTestId("recent-iterations").locator("tbody tr").first().locator("td").first().innerText(), String(n));
      await page.getByRole("button", { name: /Review and accept|Review anyway/ }).waitFor();
      await page.screenshot({ path: join(shots, "calibration-ostrich-completed-light.png") });
    });
  });
});
