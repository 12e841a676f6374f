// Timings of the Reports view on the Salmon GR4J run, in headless Chromium
// against a real quillmoor-api: from ticking a section to the updated preview
// on screen (each round on a fresh page, so the answer is not cached), and the
// longest task of the main thread while a PDF report is created.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/reports-page.mjs [rounds] [trace.zip]
//
// Goals: the preview follows a tick in under 500 ms; no long task over 200 ms
// while a report is created. It prints the medians and exits 1 when one
// misses. With a second argument it also saves a Playwright trace there and
// reads the server's share of each preview from the trace's network log.
import { execFileSync } from "node:child_process";
import { cpSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { apiCall, cleanupTempDirs, openBrowser, startStack, tempDir, SHARED_DIR as sharedDir } from "../tests/e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 5);
const tracePath = process.argv[3];
const shared = sharedDir;
const stack = await startStack();
const browser = await openBrowser({
  initScript: () => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: true });
  },
});
if (tracePath) await browser.context.tracing.start({ screenshots: true, snapshots: true });

// Clears one section's box and waits, frame by frame, until the settled preview no longer shows it.
const timeTick = (page, id) =>
  page.evaluate(async (id) => {
    const box = document.querySelector(`[data-testid=report-section-row][data-section=${id}] button[role=checkbox]`);
    const shown = () =>
      document.querySelector("[data-testid=report-preview-updating]") || document.querySelector(`[data-testid=report-preview-section][data-section=${id}]`);
    const t0 = performance.now();
    box.click();
    while (shown()) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  }, id);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const dir = join(tempDir("qm-bench-salmon-"), "Salmon_GR4J");
  cpSync(join(shared, "fixtures", "raven", "models", "Salmon_GR4J"), dir, { recursive: true });
  mkdirSync(join(dir, "output"), { recursive: true });
  cpSync(join(shared, "fixtures", "raven", "outputs", "Salmon_GR4J"), join(dir, "output"), { recursive: true });
  const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
  const { page } = browser;
  const open = async () => {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/results/reports`);
    await page.locator("[data-testid=report-preview-section][data-section=performance]").waitFor();
    await page.waitForFunction(() => !document.querySelector("[data-testid=report-preview-updating]"));
  };

  const ticks = [];
  for (let i = 0; i < rounds; i++) {
    await open();
    ticks.push(await timeTick(page, i % 2 === 0 ? "performance" : "overview"));
  }

  await open();
  await page.evaluate(() => (window.__longTasks = []));
  await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Create PDF", exact: true }).click()]);
  await page.getByTestId("saved-report").first().waitFor();
  const longest = Math.round(Math.max(0, ...(await page.evaluate(() => window.__longTasks))));

  const results = [
    { what: "tick to preview", ms: Math.round(median(ticks)), goal: 500 },
    { what: "longest task while creating", ms: longest, goal: 200 },
  ];
  for (const r of results) console.log(`${r.what}: ${r.ms} ms (goal under ${r.goal} ms)${r.ms < r.goal ? "" : "  MISSED"}`);
  console.log(`tick rounds: ${ticks.map((t) => Math.round(t)).join(", ")} ms`);
  if (tracePath) {
    await browser.context.tracing.stop({ path: tracePath });
    // The server's share, from the trace's network log: time to the first byte of each preview answer.
    const waits = execFileSync("unzip", ["-p", tracePath, "trace.network"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line).snapshot)
      .filter((s) => s?.request?.url?.endsWith("/api/reporting/preview"))
      .map((s) => s.timings.wait);
    console.log(`preview answers in the trace: median wait ${Math.round(median(waits))} ms over ${waits.length}`);
  }
  process.exitCode = results.every((r) => r.ms < r.goal) ? 0 : 1;
} finally {
  await browser.close();
  await stack.stop();
  cleanupTempDirs();
}
