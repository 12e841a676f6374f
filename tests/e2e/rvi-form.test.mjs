// The .rvi form in headless Chromium on real Raven models copied from the
// shared fixtures: a run name edited in the .rvi form and a parameter in the
// .rvp form reach the disk as those two tokens only; settings the file lacks
// come in as one line each, cleared ones go, custom outputs are added and
// edited word by word; a blank .rvi becomes a whole new file at its first
// change from the form.
import assert from "node:assert/strict";
import { cpSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { SHARED_DIR, apiCall, cleanupTempDirs, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

const skip = SHARED_DIR ? false : "needs ../shared beside the clone (its Raven models); QM_SHARED_DIR names another";
let stack;
let shots;

const call = (method, path, body) => apiCall(stack, method, path, body);
const fileText = async (project, name) => (await call("GET", `/api/models/${project.id}/files/${encodeURIComponent(name)}`)).content;
const url = (path) => stack.pageOrigin + path;

async function openModel(model) {
  const dir = join(tempDir(`qm-e2e-rvi-${model}-`), model);
  cpSync(join(SHARED_DIR, "fixtures", "raven", "models", model), dir, { recursive: true });
  return call("POST", "/api/projects/open-folder", { path: dir });
}

/** Opens a model file in Visual mode. */
async function openVisual(page, project, name) {
  await page.goto(url(`/project/${project.id}/file/${encodeURIComponent(name)}`));
  await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
  await page.getByRole("radio", { name: "Visual" }).click();
  await page.getByTestId("visual-editor").waitFor();
}

/** Saves the open form and waits until the file has no draft left. */
async function saveForm(page) {
  await page.getByRole("button", { name: "Revert" }).waitFor();
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.getByRole("button", { name: "Revert" }).waitFor({ state: "detached" });
}

async function choose(page, label, option) {
  await page.getByLabel(label, { exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

/** The lines that differ between two texts of the same length in lines. */
function changedLines(before, after) {
  const a = before.split("\n");
  const b = after.split("\n");
  assert.equal(b.length, a.length, "no line added or removed");
  return a.flatMap((line, i) => (line === b[i] ? [] : [[line, b[i]]]));
}

before(async () => {
  if (skip) return;
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

describe("the .rvi form on real models", { skip }, () => {
  it("Irondequoit: a run name in the .rvi form and a parameter in the .rvp form are the only tokens saved", async () => {
    const project = await openModel("Irondequoit");
    const rviBefore = await fileText(project, "Irondequoit.rvi");
    const rvpBefore = await fileText(project, "Irondequoit.rvp");
    await withPage(async (page) => {
      await openVisual(page, project, "Irondequoit.rvi");
      // Every section shows, with the file's values and the commands it lacks as not set.
      for (const heading of ["Basic settings", "Simulation period", "Model methods", "Hydrologic processes", "Output options", "Advanced custom outputs"])
        await page.getByRole("heading", { name: heading, exact: true }).waitFor();
      assert.equal(await page.getByLabel("Run name", { exact: true }).inputValue(), "run1");
      assert.equal(await page.getByLabel("Calendar system", { exact: true }).innerText(), "Not set (Raven default)");
      assert.equal(await page.getByLabel("Soil model", { exact: true }).innerText(), "Multilayer soil");
      assert.equal(await page.getByLabel("Evaporation", { exact: true }).innerText(), "From file / gauge");
      assert.equal(await page.getByTestId("rvi-summary").innerText(), "Simulation summary: 2000-01-01 00:00:00 for 366 days at 24 h steps (366 total steps).");
      await page.getByLabel("Run name", { exact: true }).fill("fe_check_run");
      await page.screenshot({ path: join(shots, "rvi-form-irondequoit.png"), fullPage: true });
      await saveForm(page);

      await openVisual(page, project, "Irondequoit.rvp");
      const cell = page.getByTestId("visual-editor").locator("td input").first();
      const old = await cell.inputValue();
      await cell.fill("0.777");
      await saveForm(page);
    });
    const rvi = changedLines(rviBefore, await fileText(project, "Irondequoit.rvi"));
    assert.deepEqual(rvi, [[rvi[0][0], rvi[0][0].replace("run1", "fe_check_run")]]);
    assert.match(rvi[0][0], /^:RunName +run1 +\r$/);
    const rvp = changedLines(rvpBefore, await fileText(project, "Irondequoit.rvp"));
    assert.equal(rvp.length, 1);
    assert.match(rvp[0][0], /\[DEFAULT\],\s+1\.0 ,/);
    assert.equal(rvp[0][1], rvp[0][0].replace("1.0", "0.777"));
  });

  it("Salmon: a missing calendar comes in as one line, silent mode and a metric go, the time step is written in hours and a custom output is added", async () => {
    const project = await openModel("Salmon_GR4J");
    const name = "raven-gr4j-salmon.rvi";
    const before = await fileText(project, name);
    await withPage(async (page) => {
      await openVisual(page, project, name);
      await choose(page, "Calendar system", "No Leap (365 days)");
      await page.getByRole("checkbox", { name: "RMSE", exact: true }).click();
      await page.getByRole("switch", { name: "Silent mode (suppress console output)" }).click();
      const step = page.getByLabel("Time step (hours)", { exact: true });
      await step.fill("7");
      await page.getByText("Raven needs a time step that divides a day into whole steps").waitFor();
      await step.fill("6");
      assert.equal(await page.getByTestId("rvi-summary").innerText(), "Simulation summary: 1954-01-01 00:00:00 for 20819 days at 6 h steps (83276 total steps).");

      assert.equal(await page.getByTestId("custom-output-card").count(), 0);
      await page.getByRole("button", { name: "+ Add Output" }).click();
      const card = page.getByTestId("custom-output-card");
      await card.getByLabel("Variable", { exact: true }).fill("SOIL[2]");
      await choose(page, "Aggregation", "By basin");
      await page.getByRole("heading", { name: "Advanced custom outputs" }).scrollIntoViewIfNeeded();
      await page.screenshot({ path: join(shots, "rvi-form-salmon-outputs.png") });

      // The same draft in Source mode.
      await page.getByRole("radio", { name: "Source" }).click();
      await page.getByTestId("raven-code-editor").getByText(":CustomOutput DAILY AVERAGE SOIL[2] BY_BASIN").waitFor();
      await page.getByRole("radio", { name: "Visual" }).click();
      await saveForm(page);
    });
    const want = before
      .replace(":SilentMode\r\n", "")
      .replace(":StartDate ", `${":Calendar".padEnd(23)}NO_LEAP\r\n:StartDate `)
      .replace(/(:TimeStep +)1\.0/, "$106:00:00")
      .replace(":WriteForcingFunctions\r\n", ":WriteForcingFunctions\r\n:CustomOutput DAILY AVERAGE SOIL[2] BY_BASIN\r\n")
      .replace(":EvaluationMetrics NASH_SUTCLIFFE RMSE", ":EvaluationMetrics NASH_SUTCLIFFE");
    assert.equal(await fileText(project, name), want);
  });

  it("a blank .rvi shows a new file's values, writes nothing until a change and then becomes a whole new file", async () => {
    const project = await openModel("Irondequoit");
    await call("POST", `/api/models/${project.id}/files/blank.rvi`, { file_type: "rvi", content: "", filename: "blank.rvi" });
    await withPage(async (page) => {
      await openVisual(page, project, "blank.rvi");
      assert.equal(await page.getByLabel("Run name", { exact: true }).inputValue(), "model_run");
      assert.equal(await page.getByLabel("Calendar system", { exact: true }).innerText(), "Gregorian (Standard)");
      assert.equal(await page.getByLabel("Soil model", { exact: true }).innerText(), "Two-layer soil");
      await page.getByText("No processes defined yet").waitFor();
      assert.equal(await page.getByRole("button", { name: "Revert" }).count(), 0, "nothing in the draft yet");
      await page.getByLabel("Run name", { exact: true }).fill("fresh_run");
      await saveForm(page);
    });
    const text = await fileText(project, "blank.rvi");
    const today = new Date().toISOString().slice(0, 10);
    assert.ok(text.startsWith(`# Raven Model Input File\n# Generated by Quillmoor GUI\n\n:FileType          rvi ASCII Raven 3.7\n:Application       Hydrologic Model\n:WrittenBy         Quillmoor\n:CreationDate      ${today}\n`));
    // Saved without a change, a blank file becomes the new file the form shows.
    await call("POST", `/api/models/${project.id}/files/blank2.rvi`, { file_type: "rvi", content: "", filename: "blank2.rvi" });
    await withPage(async (page) => {
      await openVisual(page, project, "blank2.rvi");
      await page.getByRole("button", { name: "Save changes" }).click();
      await page.getByText("File saved").first().waitFor();
    });
    assert.equal(await fileText(project, "blank2.rvi"), text.replace("fresh_run", "model_run"));
    assert.match(text, /\n# Model Options\n:Calendar {10}GREGORIAN\n:RunName {11}fresh_run\n:EvaluationMetrics NASH_SUTCLIFFE RMSE\n\n\n# Simulation Period\n:StartDate {9}2000-01-01 00:00:00\n:Duration {10}365\n:TimeStep {10}24:00:00\n:End\n$/);
  });
  it("the start date and time follow the date format and clock, and a cleared date typed again is saved in Raven's form", async () => {
    const project = await openModel("Irondequoit");
    const name = "Irondequoit.rvi";
    const before = await fileText(project, name);
    await call("PUT", "/api/settings/preferences", { data_formats: { date_format: "DD/MM/YYYY", timestamp_format: "12h" } });
    try {
      await withPage(async (page) => {
        await openVisual(page, project, name);
        const date = page.getByLabel("Start date", { exact: true });
        const time = page.getByLabel("Start time", { exact: true });
        assert.equal(await date.inputValue(), "01/01/2000");
        assert.equal(await time.inputValue(), "12:00:00 AM");
        await date.fill("");
        await page.getByText("Enter the start date as DD/MM/YYYY.").waitFor();
        assert.equal(await page.getByRole("button", { name: "Revert" }).count(), 0, "a cleared date writes nothing");
        await date.pressSequentially("15/06/1999");
        await time.fill("6:30 PM");
        assert.equal(await page.getByTestId("rvi-summary").innerText(), "Simulation summary: 15/06/1999 6:30:00 PM for 366 days at 24 h steps (366 total steps).");
        await saveForm(page);
      });
    } finally {
      await call("PUT", "/api/settings/preferences", { data_formats: { date_format: "YYYY-MM-DD", timestamp_format: "24h" } });
    }
    const lines = changedLines(before, await fileText(project, name));
    assert.deepEqual(lines, [[lines[0][0], lines[0][0].replace("2000-01-01 00:00:00", "1999-06-15 18:30:00")]]);
    assert.match(lines[0][0], /^:StartDate +2000-01-01 00:00:00 +\r$/);
  });
});
