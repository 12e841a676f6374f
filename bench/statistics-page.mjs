// Timings of the Statistics view on the Salmon GR4J run (20,820 daily values),
// in headless Chromium against a real quillmoor-api: from the run button to the
// drawn result for descriptive statistics, the annual-mean trend and frequency
// analysis with its 1,000 bootstrap replicates, and the longest task of the
// main thread while panels and their charts draw and tabs are switched.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/statistics-page.mjs [rounds]
//
// Goals: descriptive and trend under 500 ms, frequency under 1.5 s, no long
// task over 200 ms. It prints the median of each and exits 1 when one misses.
import { cpSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { apiCall, cleanupTempDirs, openBrowser, startStack, tempDir, SHARED_DIR as sharedDir } from "../tests/e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 5);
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

// Clicks a button by its text and waits, frame by frame, for a selector.
const timeRun = (page, button, selector) =>
  page.evaluate(
    async ({ button, selector }) => {
      const target = [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === button);
      const t0 = performance.now();
      target.click();
      while (!document.querySelector(selector)) await new Promise((r) => requestAnimationFrame(r));
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    },
    { button, selector },
  );

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

try {
  const dir = join(tempDir("qm-bench-salmon-"), "Salmon_GR4J");
  cpSync(join(shared, "fixtures", "raven", "models", "Salmon_GR4J"), dir, { recursive: true });
  mkdirSync(join(dir, "output"), { recursive: true });
  cpSync(join(shared, "fixtures", "raven", "outputs", "Salmon_GR4J"), join(dir, "output"), { recursive: true });
  const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
  const { page } = browser;
  const cases = [
    { tab: "descriptive", selector: '[data-testid="analysis-results"] [data-testid="bar-chart"] .recharts-bar-rectangle', goal: 500 },
    { tab: "trends", selector: '[data-testid="trend-notice"]', goal: 500 },
    { tab: "frequency", selector: '[data-testid="return-level-chart"] .recharts-line', goal: 1500 },
  ];
  const results = [];
  for (const c of cases) {
    const times = [];
    for (let i = 0; i < rounds; i++) {
      await page.goto(`${stack.pageOrigin}/project/${project.id}/statistics?tab=${c.tab}&source=project&seriesId=hydro-2`);
      await page.getByRole("button", { name: "Analyze", exact: true }).waitFor();
      await page.getByRole("button", { name: "Analyze", exact: true }).isEnabled();
      times.push(await timeRun(page, "Analyze", c.selector));
    }
    results.push({ what: c.tab, ms: Math.round(median(times)), goal: c.goal });
  }
  // Tab switches with the default pair, each panel run once and drawn.
  await page.goto(`${stack.pageOrigin}/project/${project.id}/statistics?tab=frequency&source=project`);
  await page.evaluate(() => (window.__longTasks = []));
  let longest = 0;
  for (const tab of ["Prediction", "Uncertainty", "Descriptive", "Trends", "Frequency", "Performance"]) {
    await page.getByRole("tab", { name: tab }).click();
    await timeRun(page, "Analyze", '[data-testid="analysis-results"]');
    await page.waitForTimeout(100);
    const tabLongest = await page.evaluate(() => Math.max(0, ...window.__longTasks.splice(0)));
    if (process.env.BENCH_VERBOSE) console.log(`  ${tab}: longest task ${Math.round(tabLongest)} ms`);
    longest = Math.max(longest, tabLongest);
  }
  results.push({ what: "longest task while switching tabs", ms: Math.round(longest), goal: 200 });
  for (const r of results) console.log(`${r.what.padEnd(36)} ${String(r.ms).padStart(6)} ms  (goal < ${r.goal} ms)${r.ms < r.goal ? "" : "  MISSED"}`);
  process.exitCode = results.every((r) => r.ms < r.goal) ? 0 : 1;
} finally {
  await browser.close();
  await stack.stop();
  cleanupTempDirs();
}
