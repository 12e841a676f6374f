// The data import wizard and the data file page in headless Chromium against a
// real quillmoor-api, on a copy of the Irondequoit model: an ECCC daily file
// whose blank days are repaired and written as forcing, a Water Survey file
// written as observations of subbasin 1 (which already has some), a tb0 file
// passed through, a wizard closed half-way that leaves the project as it was,
// and the written CSV's page with its preview and the attach to the model.
import assert from "node:assert/strict";
import { cpSync, existsSync, readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, repoRoot, screenshotDir, startStack, tempDir, withPage, SHARED_DIR } from "./harness.mjs";

const SHARED = SHARED_DIR;
const skip = SHARED ? false : "needs ../shared beside the clone (its Irondequoit model and data files); QM_SHARED_DIR names another";
const DATA = SHARED ? join(SHARED, "fixtures", "data") : "";
const ECCC = join(DATA, "eccc", "en_climate_daily_BC_1163781_2018_P1D.csv");
const ECCC_SPARSE = join(DATA, "eccc", "en_climate_daily_ON_6104025_1928_P1D.csv");
const WSC = join(DATA, "wsc", "Daily__Oct-1-2020_08_20_52PM.csv");
const TB0 = join(DATA, "tb0", "CQD.tb0");
// Small files of our own in the agencies' layouts.
const IMPORT = join(repoRoot, "tests", "data", "import");
const GRDC = join(IMPORT, "grdc_4127800_Q_Day.Cmd.txt");
const NCEI = join(IMPORT, "ncei_daily_summaries_in_degf.csv");

let stack;
let shots;
let project;
let modelDir;

const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;

/** Every file of the model folder and the project's data lists, to compare before and after. */
async function projectState() {
  const files = Object.fromEntries(readdirSync(modelDir).sort().map((n) => [n, readFileSync(join(modelDir, n), "utf8")]));
  return { files, data: await call("GET", `/api/data/${project.id}/files`), catalog: await call("GET", `/api/data/${project.id}/catalog`) };
}

before(async () => {
  if (skip) return;
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  modelDir = join(tempDir("qm-e2e-data-"), "Irondequoit");
  cpSync(join(SHARED, "fixtures", "raven", "models", "Irondequoit"), modelDir, { recursive: true });
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/** Opens the wizard from the Data section, chooses a card and a file, and waits for the analysis. */
async function startImport(page, file, card) {
  const files = page.getByTestId("files-panel");
  const empty = files.getByTestId("data-empty");
  if (await empty.count()) await empty.click();
  else await files.getByRole("button", { name: "Import data" }).click();
  const wizard = page.getByTestId("import-wizard");
  await wizard.getByText("Choose a source family and upload a file.").waitFor();
  if (card) await wizard.getByRole("radio", { name: new RegExp(`^${card}`) }).click();
  await wizard.getByTestId("import-file-input").setInputFiles(file);
  await wizard.getByTestId("import-file-name").getByText(file.split("/").pop()).waitFor();
  await wizard.getByRole("button", { name: "Change file" }).and(page.locator(":enabled")).waitFor();
  return wizard;
}

/** Runs the model with the stand-in and answers the finished execution record. */
async function runModel() {
  const run = await call("POST", "/api/execution", { project_id: project.id, force: true });
  const end = Date.now() + 60_000;
  let record;
  do {
    await new Promise((r) => setTimeout(r, 200));
    record = await call("GET", `/api/execution/${run.execution_id}`);
  } while (!["completed", "failed", "cancelled"].includes(record.status) && Date.now() < end);
  return record;
}

const button = (wizard, name) => wizard.getByRole("button", { name, exact: true });

describe("data import", { skip }, () => {
  it("counts a GRDC file's -999 days as missing and takes its flows for observations, and notes an inches column's conversion", async () => {
    await withPage({}, async (page) => {
      const before = await projectState();
      await page.goto(url(`/project/${project.id}/config`));
      // GRDC's daily file declares "missing values are indicated by -999.000"; three days hold it.
      let wizard = await startImport(page, GRDC);
      await button(wizard, "Continue").click();
      await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
      await button(wizard, "Continue").click();
      assert.equal(await wizard.getByRole("combobox", { name: "Semantic type" }).innerText(), "Streamflow (HYDROGRAPH observation)");
      assert.equal(await wizard.getByRole("combobox", { name: "Value column" }).innerText(), "Value");
      await button(wizard, "Run quality check").click();
      await wizard.getByRole("heading", { name: "Quality and continuity" }).waitFor();
      const rows = await wizard.getByTestId("series-report").allInnerTexts();
      assert.ok(
        rows.some((r) => /HYDROGRAPH/.test(r) && /(^|\n)3 nulls · 0 missing timestamps · 12 of 12 expected rows/.test(r)),
        rows.join(" | "),
      );
      await wizard
        .getByRole("list", { name: "Warnings from the file" })
        .getByText(/^3 cells of Value hold the missing-value marker -999\.000 \(the file declares -999\.000\) and are read as missing/)
        .waitFor();
      await page.screenshot({ path: join(shots, "import-grdc-quality.png") });
      await page.keyboard.press("Escape");
      await wizard.waitFor({ state: "detached" });

      // NOAA NCEI daily summaries in standard units: PRCP in inches becomes mm, with a note.
      wizard = await startImport(page, NCEI);
      await button(wizard, "Continue").click();
      await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
      await button(wizard, "Continue").click();
      assert.equal(await wizard.getByRole("combobox", { name: "Value column" }).innerText(), "PRCP (in)");
      assert.equal(await wizard.getByRole("combobox", { name: "Semantic type" }).innerText(), "Precipitation (PRECIP forcing)");
      await button(wizard, "Run quality check").click();
      await wizard.getByRole("heading", { name: "Quality and continuity" }).waitFor();
      await wizard.getByRole("list", { name: "Warnings from the file" }).getByText("Converted PRCP (in) from in to mm.", { exact: true }).waitFor();
      await page.keyboard.press("Escape");
      await wizard.waitFor({ state: "detached" });
      assert.deepEqual(await projectState(), before, "nothing was written");
    });
  });

  it("leaves the project unchanged when the wizard is closed half-way, and refuses a file too gappy to write", async () => {
    await withPage({}, async (page) => {
      const before = await projectState();
      await page.goto(url(`/project/${project.id}/config`));
      let wizard = await startImport(page, ECCC);
      await button(wizard, "Continue").click();
      await button(wizard, "Continue").click();
      await button(wizard, "Run quality check").click();
      await wizard.getByRole("heading", { name: "Quality and continuity" }).waitFor();
      await page.keyboard.press("Escape");
      await wizard.waitFor({ state: "detached" });
      assert.deepEqual(await projectState(), before, "nothing was written");

      // Kemptville 1928 has data only from November: the gaps are too long to fill.
      wizard = await startImport(page, ECCC_SPARSE);
      await button(wizard, "Continue").click();
      await button(wizard, "Continue").click();
      await button(wizard, "Run quality check").click();
      await wizard.getByTestId("continuity-summary").getByText("Forcing export blocked until gaps are repaired.").waitFor();
      await button(wizard, "Repair gaps").click();
      await wizard.getByText("Gaps longer than 5 days stay unfilled, and forcing data with such a gap stays blocked from Raven export.").waitFor();
      assert.ok((await wizard.getByText(/too long to fill; the import stays blocked$/).count()) > 0);
      await button(wizard, "Continue to write").click();
      assert.equal(await button(wizard, "Write Raven input").isDisabled(), true, "Write stays off while continuity blocks");
      await page.screenshot({ path: join(shots, "import-blocked.png") });
      await wizard.getByRole("button", { name: "Close", exact: true }).click();
      await wizard.waitFor({ state: "detached" });
      assert.deepEqual(await projectState(), before, "nothing was written");
    });
  });

  it("writes an observation for subbasin 1, passes a tb0 file through, then repairs and writes an ECCC daily file", async () => {
    await withPage({}, async (page) => {
      await page.goto(url(`/project/${project.id}/config`));
      const files = page.getByTestId("files-panel");
      // Observations go to the first gauged subbasin, which already has some.
      let wizard = await startImport(page, WSC);
      await button(wizard, "Continue").click();
      await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
      await button(wizard, "Continue").click();
      assert.equal(await wizard.getByRole("combobox", { name: "Semantic type" }).innerText(), "Streamflow (HYDROGRAPH observation)");
      assert.equal(await wizard.getByRole("combobox", { name: "Subbasin" }).innerText(), "1 Irondequoit (gauged)");
      await button(wizard, "Run quality check").click();
      await wizard.getByRole("heading", { name: "Quality and continuity" }).waitFor();
      await button(wizard, "Continue to write").click();
      await button(wizard, "Write Raven input").click();
      // 1913-1914 flows miss the model's 2000-2012: written, and said.
      await wizard.getByTestId("review-heading").getByText("Import written, with problems").waitFor();
      await wizard
        .getByText(/^The data's period 1913-07-08 to 1914-01-21 lies outside the model's period /)
        .first()
        .waitFor();
      await wizard
        .getByRole("list", { name: "Write warnings" })
        .getByText("Subbasin 1 already has HYDROGRAPH observations in IrondequoitObserved.rvt.")
        .waitFor();
      assert.ok((await wizard.getByRole("list", { name: "Written files" }).innerText()).includes("observed_hydrograph_1.rvt"));
      await button(wizard, "Close wizard").click();

      // A tb0 table is copied as it is: Source, Identify, Map, then Write.
      wizard = await startImport(page, TB0, "Existing Raven file");
      await button(wizard, "Continue").click();
      await button(wizard, "Continue").click();
      await wizard.getByText("Existing Raven files are copied into the model input folder without CSV normalization.").waitFor();
      await button(wizard, "Continue to write").click();
      await button(wizard, "Write Raven input").click();
      await wizard.getByText("Passthrough", { exact: true }).waitFor();
      assert.match(
        await wizard.getByTestId("write-message").innerText(),
        /^Copied CQD\.tb0 into the model folder\. Reference it with :EnsimTimeSeries inside a :Gauge block\./,
      );
      await button(wizard, "Close wizard").click();
      assert.ok(existsSync(join(modelDir, "CQD.tb0")));

      // The model still runs with the observations and the tb0 copy in place.
      assert.equal((await runModel()).status, "completed");

      // An ECCC daily file: its blank days are counted, repaired and the forcing written.
      wizard = await startImport(page, ECCC);
      await button(wizard, "Continue").click();
      await wizard.getByRole("heading", { name: "Detected source" }).waitFor();
      await wizard.getByText("Station: KAMLOOPS A").waitFor();
      await button(wizard, "Continue").click();
      await wizard.getByText("ECCC columns map automatically to PRECIP, TEMP_MAX, and TEMP_MIN forcing series.").waitFor();
      await button(wizard, "Run quality check").click();
      await wizard.getByTestId("continuity-summary").getByText("Forcing export blocked until gaps are repaired.").waitFor();
      const rows = await wizard.getByTestId("series-report").allInnerTexts();
      assert.ok(
        rows.some((r) => /PRECIP/.test(r) && /[1-9]\d* nulls · /.test(r)),
        `the blank days are counted: ${rows.join(" | ")}`,
      );
      await wizard.getByText("Blocking reasons").waitFor();
      await page.screenshot({ path: join(shots, "import-quality.png") });
      await button(wizard, "Repair gaps").click();
      await wizard.getByRole("combobox", { name: "Infill method for PRECIP" }).waitFor();
      const repair = await wizard.getByTestId("repair-row").allInnerTexts();
      assert.ok(
        repair.every((r) => /Longest gap: \d+ days?/.test(r) && !/too long/.test(r)),
        repair.join(" | "),
      );
      await button(wizard, "Continue to write").click();
      // The file gives no elevation for its station: asked (KAMLOOPS A stands at 345.3 m).
      await wizard.getByLabel("Station elevation (m)").fill("345.3");
      await button(wizard, "Write Raven input").click();
      await wizard.getByTestId("review-heading").getByText("Import written, with problems").waitFor();
      await wizard
        .getByText(/^The data's period 2018-01-01 to 2018-12-31 lies outside the model's period /)
        .first()
        .waitFor();
      await wizard.getByText("Generated", { exact: true }).waitFor();
      const written = await wizard.getByRole("list", { name: "Written files" }).getByRole("listitem").allInnerTexts();
      assert.ok(written.some((n) => /_forcing\.rvt$/.test(n)) && written.includes("Irondequoit.rvt"), written.join(", "));
      const csv = (await wizard.getByText(/^CSV: /).innerText()).slice(5);
      // Irondequoit reads PET of every gauge (PET_DATA), which the station does not give: the gauge is not linked.
      assert.match(
        await wizard.getByTestId("write-message").innerText(),
        /^Wrote .*_forcing\.rvt but did not link it: the model's :Evaporation PET_DATA needs PET at every gauge, and the file gives none;/,
      );
      await page.screenshot({ path: join(shots, "import-review.png") });
      await button(wizard, "Close wizard").click();
      // The Data section lists the written CSV (the open dialog hides the column from the accessibility tree).
      await files.getByRole("link", { name: new RegExp(csv.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) }).waitFor();

      // The main .rvt keeps its own gauge and gains no other, so the model still runs: a gauge
      // without PET, or with forcing that misses the simulation (Kamloops 2018 against
      // 2000-2012), would stop Raven.
      const rvt = readFileSync(join(modelDir, "Irondequoit.rvt"), "utf8");
      assert.match(rvt, /:RedirectToFile IrondequoitGauge\.rvt/);
      assert.match(rvt, /:RedirectToFile IrondequoitObserved\.rvt/);
      assert.match(rvt, /:RedirectToFile observed_hydrograph_1\.rvt/);
      assert.doesNotMatch(rvt, /:RedirectToFile .*_forcing\.rvt/);
      assert.equal((await runModel()).status, "completed");
    });
  });

  it("shows a written CSV's facts and first rows and attaches it to the model", async () => {
    await withPage({}, async (page) => {
      const catalog = await call("GET", `/api/data/${project.id}/catalog`);
      const entry = catalog.files.find((f) => /\.csv$/.test(f.name) && f.attach_role === "forcing");
      assert.ok(entry, `a forcing CSV is catalogued: ${JSON.stringify(catalog.files.map((f) => f.name))}`);
      await page.goto(url(`/project/${project.id}/config`));
      await page
        .getByTestId("files-panel")
        .getByRole("link", { name: new RegExp(entry.name.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")) })
        .click();
      await page.waitForURL(`**/project/${project.id}/data/${encodeURIComponent(entry.name)}`);
      const facts = page.getByTestId("data-file-facts");
      await facts.getByText("Forcing", { exact: true }).waitFor();
      assert.match(await facts.innerText(), /\d+ KB/);
      const table = page.getByTestId("data-preview").locator("table");
      await table.waitFor();
      assert.equal(await table.locator("tbody tr").count(), 25);
      await page.screenshot({ path: join(shots, "data-file-page.png") });

      const beforeAttach = readdirSync(modelDir);
      await page.getByRole("button", { name: "Attach to model" }).click();
      const dialog = page.getByRole("dialog", { name: "Attach dataset to model" });
      assert.equal(await dialog.getByRole("combobox", { name: "Use as" }).innerText(), "Meteorological forcing (gauge)");
      await dialog.getByText("Irondequoit.rvt", { exact: true }).waitFor();
      await dialog.getByRole("button", { name: "Attach and configure RVT" }).click();
      await page.getByText("Dataset attached to model").waitFor();
      const added = readdirSync(modelDir).filter((n) => !beforeAttach.includes(n));
      assert.equal(added.length, 1, `one new file: ${added}`);
      assert.match(added[0], /\.rvt$/);
      // The main .rvt opens with a gauge reading the new file; the address's attach request, handled once, is
      // dropped then, so the page may already have passed through the address that carried it.
      const rvt = `/project/${project.id}/file/Irondequoit.rvt`;
      await page.waitForURL((u) => u.pathname === rvt && u.search === "");
      await page
        .getByTestId("rvt-form")
        .getByTestId("gauge-card")
        .getByRole("link", { name: `Open ${added[0]}`, exact: true })
        .waitFor();
    });
  });
});
