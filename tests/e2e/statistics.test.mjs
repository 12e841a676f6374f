// The Statistics view in headless Chromium against a real quillmoor-api, on a
// copy of the Salmon GR4J model holding its real Raven output: the launcher's
// statistics form, the panels' answers and downloads, pasted annual peaks kept
// across a reload, and a refusal shown with the server's own words.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

// The shared fixtures lie beside the repository; from a linked worktree, beside its main checkout.
function sharedDir() {
  if (process.env.QM_SHARED_DIR) return process.env.QM_SHARED_DIR;
  const beside = join(repoRoot, "..", "shared");
  if (existsSync(beside)) return beside;
  try {
    const common = execFileSync("git", ["rev-parse", "--path-format=absolute", "--git-common-dir"], { cwd: repoRoot, encoding: "utf8" }).trim();
    return join(dirname(common), "..", "shared");
  } catch {
    return beside;
  }
}
const shared = sharedDir();
const salmonModel = join(shared, "fixtures", "raven", "models", "Salmon_GR4J");
const salmonOutput = join(shared, "fixtures", "raven", "outputs", "Salmon_GR4J");
const haveSalmon = existsSync(salmonModel) && existsSync(salmonOutput);

// Annual peak flows of the Harricana River, 69 years (m³/s).
const HARRICANA = [
  122, 244, 214, 173, 229, 156, 212, 263, 146, 183, 161, 205, 135, 331, 225, 174, 98.8, 149, 238, 262, 132, 235, 216, 240, 230, 192, 195, 172, 173, 172, 153,
  142, 317, 161, 201, 204, 194, 164, 183, 161, 167, 179, 185, 117, 192, 337, 125, 166, 99.1, 202, 230, 158, 262, 154, 164, 182, 164, 183, 171, 250, 184, 205,
  237, 177, 239, 187, 180, 173, 174,
];

let stack;
let shots;
let project;
const routes = {};
const url = (path) => stack.pageOrigin + path;

// A route the API does not have yet answers 404; its journeys are skipped.
async function routeExists(path) {
  const r = await fetch(stack.apiOrigin + path, {
    method: "POST",
    headers: { "X-Quillmoor-Token": stack.token, "Content-Type": "application/json" },
    body: "{}",
  });
  return r.status !== 404;
}

before(async () => {
  if (!haveSalmon) return;
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  const dir = join(tempDir("qm-e2e-salmon-"), "Salmon_GR4J");
  cpSync(salmonModel, dir, { recursive: true });
  mkdirSync(join(dir, "output"), { recursive: true });
  cpSync(salmonOutput, join(dir, "output"), { recursive: true });
  project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
  routes.statistics = await routeExists("/api/statistics/descriptive-stats");
  routes.frequency = await routeExists("/api/statistics/frequency-analysis");
  if (!routes.statistics) console.log("skipping the analysis panels: the API has no /api/statistics/descriptive-stats");
  if (!routes.frequency) console.log("skipping frequency analysis: the API has no /api/statistics/frequency-analysis");
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/** Light and dark pictures, scrolled to the results. */
async function shoot(page, name) {
  const results = page.getByTestId("analysis-results");
  if (await results.count()) await results.scrollIntoViewIfNeeded();
  await page.mouse.move(0, 0);
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.classList.toggle("dark", s === "dark"), scheme);
    await page.screenshot({ path: join(shots, `statistics-${name}-${scheme}.png`) });
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

/** The text of the "Return level" cell of a return period. */
async function returnLevel(page, years) {
  const row = page.getByTestId("return-levels").getByRole("row").filter({ hasText: new RegExp(`^\\s*${years} years`) });
  return Number((await row.getByRole("cell").nth(1).innerText()).replace(/,/g, ""));
}

async function download(page, name) {
  const [file] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name, exact: true }).click()]);
  return { name: file.suggestedFilename(), text: readFileSync(await file.path(), "utf8") };
}

async function openLauncher(page) {
  await page.getByRole("button", { name: "New analysis" }).click();
  const form = page.getByTestId("statistics-launch-form");
  await form.waitFor();
  return form;
}

const statisticsPath = (query = "") => `/project/${project.id}/statistics${query}`;

describe("statistics view", { skip: !haveSalmon && "no Salmon fixtures" }, () => {
  it("runs frequency analysis of the observed series from the launcher, and downloads it as JSON and CSV", async (t) => {
    if (!routes.frequency) return t.skip("no frequency route");
    await withPage(async (page) => {
      await page.goto(url(statisticsPath()));
      const form = await openLauncher(page);
      await form.getByRole("combobox", { name: "Project data source" }).click();
      const groups = await page.getByRole("listbox").innerText();
      assert.match(groups, /Observed\/simulated pairs/);
      assert.match(groups, /aligned\)/);
      await page.getByRole("option", { name: /^gr4j-salmon \(observed\) \[m3\/s\] \(/ }).click();
      assert.match(await form.getByTestId("data-source-details").innerText(), /observed[\s\S]*values[\s\S]*Starts 1954-01-01/);
      await shoot(page, "launcher");
      await page.getByRole("button", { name: "Run analysis" }).click();
      await page.waitForURL(/tab=frequency.*source=project.*run=1.*seriesId=/);

      const levels = page.getByRole("region", { name: "Return levels" });
      await levels.waitFor({ timeout: 30_000 });
      assert.match(await levels.locator("h3").innerText(), /Gumbel/);
      const q100 = await returnLevel(page, 100);
      assert.ok(Math.abs(q100 - 446) < 1, `Q100 ${q100}`);
      assert.match(await page.getByRole("region", { name: "Compare fits" }).innerText(), /Used/);
      assert.match(await page.getByRole("region", { name: /^Extracted extremes \(\d+\)$/ }).innerText(), /Year/);
      await page.getByTestId("return-level-chart").locator(".recharts-line").first().waitFor();
      await shoot(page, "frequency");

      const json = await download(page, "JSON");
      assert.equal(json.name, "frequency-analysis.json");
      assert.equal(JSON.parse(json.text).distribution, "gumbel");
      const csv = await download(page, "CSV");
      assert.equal(csv.name, "frequency-analysis.csv");
      assert.equal(csv.text.split("\n")[0], '"key","value"');
      assert.match(csv.text, /^"return_periods\.100\.value","446\.\d+"$/m);
    });
  });

  it("answers the trend, descriptive, uncertainty and performance panels on project data", async (t) => {
    if (!routes.statistics) return t.skip("no statistics routes");
    await withPage(async (page) => {
      const observed = "seriesId=hydro-2";
      await page.goto(url(statisticsPath(`?tab=trends&source=project&${observed}&run=1`)));
      const notice = page.getByTestId("trend-notice");
      await notice.waitFor({ timeout: 30_000 });
      assert.match(await notice.innerText(), /^Sen's slope: .+ — (a|no) significant trend at α = 0\.05 \(\d+ annual mean values\)\.$/);
      await page.getByRole("region", { name: "Mann-Kendall" }).waitFor();
      await shoot(page, "trends");

      await page.getByRole("tab", { name: "Descriptive" }).click();
      await page.getByRole("button", { name: "Analyze" }).click();
      const rows = page.getByTestId("analysis-panel").getByRole("region", { name: "Descriptive statistics" });
      await rows.waitFor({ timeout: 30_000 });
      assert.match(await rows.innerText(), /Count\s+[\d,]+[\s\S]*Kurtosis\s+-?\d/);
      await page.getByRole("region", { name: "Distribution" }).locator(".recharts-bar-rectangle").first().waitFor();
      await shoot(page, "descriptive");

      // The first pair is the default source: the metric bootstrap of NSE.
      await page.goto(url(statisticsPath("?tab=uncertainty&source=project&run=1")));
      const interval = page.getByTestId("interval-chart");
      await interval.waitFor({ timeout: 30_000 });
      assert.match(await interval.innerText(), /NSE \(95% CI\) confidence interval[\s\S]*Lower[\s\S]*Estimate[\s\S]*Upper/);
      await page.getByTestId("bootstrap-histogram").locator(".recharts-bar-rectangle").first().waitFor();
      await shoot(page, "uncertainty");

      await page.getByRole("tab", { name: "Prediction" }).click();
      await page.getByRole("button", { name: "Analyze" }).click();
      const inside = page.getByRole("region", { name: "How often observations fall inside" });
      await inside.waitFor({ timeout: 30_000 });
      assert.match(await inside.innerText(), /All flows \(target 90%\)\s+\d+%/);
      assert.equal(await page.getByTestId("analysis-panel").getByTestId("line-chart").count(), 1);
      await shoot(page, "prediction");

      await page.getByRole("tab", { name: "Performance" }).click();
      await page.getByRole("button", { name: "Analyze" }).click();
      const perf = page.getByTestId("analysis-panel").getByRole("region", { name: "Performance summary" });
      await perf.waitFor({ timeout: 30_000 });
      assert.match(await perf.innerText(), /NSE\s+-?\d\.\d{4}[\s\S]*KGE\s+-?\d\.\d{4}/);
      await shoot(page, "performance");
    });
  });

  it("fits pasted annual peaks, keeps them and the options over a reload, and shows a refusal's detail", async (t) => {
    if (!routes.frequency) return t.skip("no frequency route");
    await withPage(async (page) => {
      await page.goto(url(statisticsPath()));
      const form = await openLauncher(page);
      await form.getByRole("radio", { name: "Custom" }).click();
      await form.getByLabel("Custom values").fill(HARRICANA.join(", "));
      assert.match(await form.innerText(), /69 valid value\(s\) · Range 98\.80 – 337\.00/);
      await page.getByRole("button", { name: "Run analysis" }).click();
      await page.waitForURL(/tab=frequency.*source=custom.*run=1/);
      await page.getByRole("region", { name: "Return levels" }).waitFor({ timeout: 30_000 });
      assert.equal(await returnLevel(page, 100), 342.9);
      assert.match(await page.getByRole("region", { name: "Extracted extremes (69)" }).innerText(), /Showing the first 40 of 69\.[\s\S]*Position[\s\S]*\n1\t1\t122\.000/);
      assert.match(await page.getByText(/^69 pasted values · /).innerText(), /Flood return levels/);
      await shoot(page, "pasted-frequency");

      await page.getByLabel("Return periods (years)").fill("10, 100");
      await page.getByRole("button", { name: "Display" }).click();
      await page.getByRole("radio", { name: "Tall" }).click();
      await page.keyboard.press("Escape");
      await page.reload();
      await page.getByText(/^69 pasted values · /).waitFor();
      assert.equal(await page.getByLabel("Return periods (years)").inputValue(), "10, 100");
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tarnlight-statistics-prefs")));
      assert.equal(stored.chartHeight, 340);
      assert.equal(stored.inputMode, "custom");
      await page.getByRole("region", { name: "Return levels" }).waitFor({ timeout: 30_000 });
      assert.deepEqual(await page.getByTestId("return-levels").getByRole("row").allInnerTexts().then((r) => r.slice(1).map((x) => x.split(/\s/)[0])), ["10", "100"]);

      // A calibration the project does not have: the server's refusal in the panel.
      await page.goto(url(statisticsPath("?tab=glue&source=project&calibrationId=missing-calibration&run=1")));
      assert.match(await page.getByText(/^No calibration sessions found\./).innerText(), /Start a calibration to run GLUE/);
      const alert = page.getByRole("alert").filter({ hasText: "Analysis failed" });
      await alert.waitFor({ timeout: 30_000 });
      assert.match(await alert.innerText(), /Calibration not found/);
      await shoot(page, "glue-refused");

      // Custom mode on an analysis that needs project data.
      await page.goto(url(statisticsPath("?tab=performance&source=custom")));
      await page.getByText("Not ready for this analysis").waitFor();
      await page.getByText("Performance summary requires project data. Switch to Project data or choose a different analysis.").waitFor();
    });
  });
});
