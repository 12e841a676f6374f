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
// BENCH_VERBOSE=1 prints the longest task of each tab.
import { clearLongTasks, median, openBench, report, takeLongestTask } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const CHARTS = ['[data-testid="line-chart"]', '[data-testid="bar-chart"]', '[data-testid="bootstrap-histogram"]', '[data-testid="return-level-chart"]'].join(",");

// Clicks the panel's enabled run button and waits, frame by frame, for a
// selector and for every chart of the panel to be drawn; fails after 30 s.
const timeRun = (page, selector) =>
  page.evaluate(
    async ({ selector, charts }) => {
      const panel = document.querySelector('[data-testid="statistics-panel-area"]');
      const target = [...panel.querySelectorAll("button")].find((b) => b.textContent.trim() === "Analyze");
      if (!target || target.disabled) throw new Error("the panel's Analyze button is not enabled");
      const t0 = performance.now();
      target.click();
      const drawn = () => document.querySelector(selector) && [...document.querySelectorAll(charts)].every((c) => c.querySelector(".recharts-surface"));
      while (!drawn()) {
        if (performance.now() - t0 > 30_000) throw new Error(`no ${selector} with its charts drawn within 30 s`);
        await new Promise((r) => requestAnimationFrame(r));
      }
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - t0;
    },
    { selector, charts: CHARTS },
  );

// The tab shown, with the panel it selects mounted, its run button enabled.
async function openTab(page, name) {
  await page.getByRole("tab", { name, exact: true }).click();
  // The tab is marked selected in the same commit that mounts its panel.
  await page.getByRole("tab", { name, exact: true, selected: true }).waitFor();
  await page.getByTestId("statistics-panel-area").getByRole("button", { name: "Analyze", exact: true }).and(page.locator(":enabled")).waitFor();
}

const bench = await openBench({ model: "Salmon_GR4J", withOutput: true });
try {
  const { page, stack, project } = bench;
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
      await page.getByTestId("statistics-panel-area").getByRole("button", { name: "Analyze", exact: true }).and(page.locator(":enabled")).waitFor();
      times.push(await timeRun(page, c.selector));
    }
    results.push({ what: c.tab, ms: median(times), goal: c.goal });
  }
  // Tab switches with the default pair, each panel run once and drawn.
  await page.goto(`${stack.pageOrigin}/project/${project.id}/statistics?tab=frequency&source=project`);
  await page.getByTestId("statistics-panel-area").waitFor();
  await clearLongTasks(page);
  let longest = 0;
  for (const tab of ["Prediction", "Uncertainty", "Descriptive", "Trends", "Frequency", "Performance"]) {
    await openTab(page, tab);
    await timeRun(page, '[data-testid="analysis-results"]');
    await page.waitForTimeout(100);
    const tabLongest = await takeLongestTask(page);
    if (process.env.BENCH_VERBOSE) console.log(`  ${tab}: longest task ${Math.round(tabLongest)} ms`);
    longest = Math.max(longest, tabLongest);
  }
  results.push({ what: "longest task while switching tabs", ms: longest, goal: 200 });
  report(results);
} finally {
  await bench.close();
}
