// The Reports view in headless Chromium against a real quillmoor-api, on the
// Salmon GR4J model with the outputs of a real Raven run: presets and switches
// change the preview, sections without content say why, a PDF and a Word
// report are created and downloaded, the saved list survives a reload, and a
// delete takes one away.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, cpSync, existsSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

const SHARED = process.env.QM_SHARED_DIR || join(repoRoot, "..", "shared");
const fixture = (...p) => join(SHARED, "fixtures", "raven", ...p);
const sharedMissing = existsSync(fixture("outputs", "Salmon_GR4J")) ? false : `needs ${fixture()} (set QM_SHARED_DIR)`;
if (sharedMissing && process.env.QM_REQUIRE_SHARED === "1") throw new Error(sharedMissing);

let stack;
let shots;
let salmon;
const call = (method, path, body) => apiCall(stack, method, path, body);

function writable(dir) {
  for (const name of readdirSync(dir)) {
    const p = join(dir, name);
    chmodSync(p, statSync(p).isDirectory() ? 0o755 : 0o644);
    if (statSync(p).isDirectory()) writable(p);
  }
  chmodSync(dir, 0o755);
}

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
  if (sharedMissing) return;
  const dir = join(tempDir("qm-e2e-reports-"), "Salmon_GR4J");
  cpSync(fixture("models", "Salmon_GR4J"), dir, { recursive: true });
  cpSync(fixture("outputs", "Salmon_GR4J"), join(dir, "output"), { recursive: true });
  writable(dir);
  salmon = await call("POST", "/api/projects/open-folder", { path: dir });
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/** Waits until the preview shows exactly these sections and has settled. */
async function previewShows(page, ids) {
  await page.waitForFunction(
    (want) =>
      !document.querySelector("[data-testid=report-preview-updating]") &&
      JSON.stringify([...document.querySelectorAll("[data-testid=report-preview-section]")].map((e) => e.getAttribute("data-section"))) === want,
    JSON.stringify(ids),
  );
}

/** A picture of the whole view: the window grows to its height for the shot. */
async function shoot(page, name) {
  const view = page.getByTestId("reports-view");
  const height = await view.evaluate((e) => e.scrollHeight);
  const before = page.viewportSize();
  await page.setViewportSize({ width: before.width, height: height + 200 });
  await view.screenshot({ path: join(shots, name) });
  await page.setViewportSize(before);
}

async function choose(page, label, option) {
  await page.getByLabel(label, { exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

/** Clicks Create and answers the saved file's bytes and name. */
async function create(page, buttonText) {
  const [download] = await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: buttonText, exact: true }).click()]);
  return { name: download.suggestedFilename(), bytes: readFileSync(await download.path()) };
}

describe("reports view", () => {
  it("previews, creates a PDF and a Word report, lists them after a reload and deletes one", { skip: sharedMissing }, async () => {
    // What the server says of each section when every one is chosen.
    const full = await call("POST", "/api/reporting/preview", { project_id: salmon.id });
    const catalog = new Map(full.sections.map((s) => [s.id, s]));
    const available = full.sections.filter((s) => s.available).map((s) => s.id);
    for (const id of ["calibration", "sensitivity"]) assert.equal(catalog.get(id).available, false, `${id} has no content in this project`);
    assert.ok(available.includes("performance") && available.includes("overview"));

    const previewBodies = [];
    await withPage({}, async (page) => {
      page.on("request", (r) => r.url().endsWith("/api/reporting/preview") && previewBodies.push(JSON.parse(r.postData())));
      await page.goto(`${stack.pageOrigin}/project/${salmon.id}/results/reports`);
      await previewShows(page, available);
      assert.equal(await page.getByTestId("report-preview-title").innerText(), "Technical report");
      assert.equal(await page.getByTestId("report-sections").locator("p").first().innerText(), `${available.length} of 8 included.`);

      // Sections without content are muted and unticked, with the server's reason.
      for (const id of ["calibration", "sensitivity"]) {
        const row = page.locator(`[data-testid=report-section-row][data-section=${id}]`);
        assert.equal(await row.getByRole("checkbox").isDisabled(), true);
        assert.equal(await row.getByRole("checkbox").getAttribute("data-state"), "unchecked");
        assert.equal(await row.getByTestId("report-section-note").innerText(), catalog.get(id).reason);
      }
      const perf = page.locator("[data-testid=report-section-row][data-section=performance]");
      assert.equal(await perf.getByTestId("report-section-note").innerText(), catalog.get("performance").description);

      // The performance section draws its charts; switching charts off removes them.
      const charts = page.getByTestId("report-preview").getByTestId("report-chart");
      await charts.first().locator(".recharts-line path").first().waitFor();
      assert.ok((await charts.count()) > 0);
      await shoot(page, "reports-light.png");
      await page.getByLabel("Charts", { exact: true }).click();
      await page.waitForFunction(() => !document.querySelector("[data-testid=report-preview-updating]") && !document.querySelector("[data-testid=report-chart]"));
      await page.getByLabel("Charts", { exact: true }).click();
      await charts.first().waitFor();

      // A preset sets its sections and its title; a custom choice says so; All keeps the title.
      await choose(page, "Start from", "One-page summary");
      await previewShows(page, ["overview", "performance", "water_balance"].filter((id) => available.includes(id)));
      assert.equal(await page.getByLabel("Title").inputValue(), "Model summary");
      assert.equal(await page.getByTestId("report-preview-title").innerText(), "Model summary");
      await perf.getByRole("checkbox").click();
      await previewShows(page, ["overview", "water_balance"].filter((id) => available.includes(id)));
      assert.equal(await page.getByLabel("Start from").innerText(), "Custom");
      await page.getByRole("button", { name: "All", exact: true }).click();
      await previewShows(page, available);
      assert.equal(await page.getByLabel("Title").inputValue(), "Model summary");
      assert.equal(await page.getByLabel("Start from").innerText(), "Full technical");

      // A typed title heads the preview without asking the server again.
      const asked = previewBodies.length;
      await page.getByLabel("Title").fill("Salmon review");
      assert.equal(await page.getByTestId("report-preview-title").innerText(), "Salmon review");
      assert.equal(previewBodies.length, asked);
      assert.ok(previewBodies.every((b) => !("title" in b) && !("report_type" in b) && b.options.chart_colors.length === 5));

      const pdf = await create(page, "Create PDF");
      assert.match(pdf.name, /-salmon-review-[0-9a-f]{8}\.pdf$/);
      assert.equal(pdf.bytes.subarray(0, 4).toString("latin1"), "%PDF");
      await page.getByText(pdf.name).first().waitFor();

      await choose(page, "Format", "Word");
      assert.ok(await page.getByText("To edit before sending").isVisible());
      const docx = await create(page, "Create Word");
      assert.match(docx.name, /-salmon-review-[0-9a-f]{8}\.docx$/);
      const docxPath = join(tempDir("qm-e2e-docx-"), docx.name);
      writeFileSync(docxPath, docx.bytes);
      assert.match(execFileSync("unzip", ["-t", docxPath], { encoding: "utf8" }), /testing: word\/document\.xml +OK/);

      // Both are in the list after a reload, newest first; one click deletes one.
      await page.reload();
      const rows = page.getByTestId("saved-report");
      await rows.nth(1).waitFor();
      assert.equal(await rows.count(), 2);
      assert.deepEqual(await rows.getByTestId("saved-report-name").allTextContents(), [docx.name, pdf.name]);
      assert.match(await rows.first().innerText(), /DOCX · \d+\.\d KB · /);
      assert.equal(await page.getByTestId("saved-reports").locator("p").first().innerText(), "2 in the project's reports folder.");
      await page.getByRole("button", { name: `Delete ${pdf.name}`, exact: true }).click();
      await page.waitForFunction(() => document.querySelectorAll("[data-testid=saved-report]").length === 1);
      const listed = await call("GET", `/api/reporting/list?project_id=${salmon.id}`);
      assert.deepEqual(listed.reports.map((r) => r.filename), [docx.name]);
    });

    // Dark mode sends the light-mode palette all the same.
    await withPage({ colorScheme: "dark" }, async (page) => {
      const bodies = [];
      page.on("request", (r) => r.url().endsWith("/api/reporting/preview") && bodies.push(JSON.parse(r.postData())));
      await page.goto(`${stack.pageOrigin}/project/${salmon.id}/results/reports`);
      await previewShows(page, available);
      await page.getByTestId("report-chart").first().locator(".recharts-line path").first().waitFor();
      await shoot(page, "reports-dark.png");
      assert.deepEqual(bodies[0].options.chart_colors, previewBodies[0].options.chart_colors);
    });
  });
});
