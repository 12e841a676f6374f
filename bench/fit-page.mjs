// The Fit view of a run of 12 gauges (100 years of daily flows, observed and
// simulated, 24 series of 36,525 values: the Results journey's drawing
// budget), in headless Chromium against a real quillmoor-api, as a user meets
// it:
//   - opened by its address: from the page's navigation until the scatter of
//     the chosen gauge, the scores of all 12 pairs and the scores by period
//     are drawn;
//   - reached from the Hydrographs view by its link: from the click to the same;
//   - another gauge picked: from the pick until its scatter is drawn;
// and the longest task of the main thread in each (PerformanceObserver
// long-task entries).
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/fit-page.mjs [rounds]
//
// Goals: drawn within 1,000 ms, no task over 100 ms. Prints the medians of
// the rounds, their ratio to the goal and the load; exits 1 when one misses.
// BENCH_VERBOSE=1 prints every round; BENCH_PROFILE=1 prints the functions
// that took the most of the main thread in the last round's gauge pick, or
// link when BENCH_PROFILE_STEP=link (build the interface with `npx vite build
// --minify false` for readable names); BENCH_PROFILE=trace prints the main
// thread's trace events by name instead.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { clearLongTasks, median, openBench, printProfile, report, startProfile, takeLongestTask } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const GAUGES = 12;
const YEARS = 100;

/** Raven's hydrograph file of `gauges` gauged subbasins over `years` of days. */
function hydrographs(gauges, years) {
  const head = ["time", "date", "hour", "precip [mm/day]"];
  for (let g = 1; g <= gauges; g++) head.push(`sub${g} [m3/s]`, `sub${g} (observed) [m3/s]`);
  const lines = [head.join(",")];
  const start = Date.UTC(1920, 0, 1);
  const days = Math.round(years * 365.25);
  for (let i = 0; i < days; i++) {
    const date = new Date(start + i * 86_400_000).toISOString().slice(0, 10);
    const row = [i, date, "00:00:00.00", (5 + 5 * Math.sin(i / 3)).toFixed(2)];
    for (let g = 1; g <= gauges; g++) {
      const base = 20 * g + 15 * Math.sin((2 * Math.PI * i) / 365.25 + g) + 6 * Math.sin(i / (7 + g));
      row.push((base * 1.05 + 2 * Math.cos(i / 5)).toFixed(3), (base + 3 * Math.sin(i * 1.7 + g)).toFixed(3));
    }
    lines.push(row.join(","));
  }
  return lines.join("\n") + "\n";
}

function fill(dir) {
  mkdirSync(join(dir, "output"), { recursive: true });
  writeFileSync(join(dir, "twelve.rvi"), ":StartDate 1920-01-01 00:00:00\n:Duration 36525\n:TimeStep 1.0\n");
  writeFileSync(join(dir, "output", "Hydrographs.csv"), hydrographs(GAUGES, YEARS));
}

// In the page: waits frame by frame from `t0` (the page's clock) until the
// Fit view is drawn and shown (the scatter's points, every pair's row, the
// period scores' numbers) for the gauge named `gauge` when given; answers the time.
const waitDrawn = (page, { t0, gauges, gauge }) =>
  page.evaluate(
    async ({ t0, gauges, gauge }) => {
      const start = t0 ?? performance.now();
      const drawn = () => {
        const scatter = document.querySelector('[data-testid="fit-scatter-points"]');
        const rows = document.querySelectorAll('[data-testid="pair-table"] tbody tr').length;
        const periods = document.querySelector('[data-testid="scores-by-period"] tbody td:nth-child(2)')?.textContent;
        const named = !gauge || document.querySelector('[data-testid="fit-scatter-panel"]')?.textContent.includes(gauge);
        // On screen: the view may be made out of sight before it is shown.
        const shown = document.querySelector('[data-testid="fit-view"]')?.checkVisibility();
        return scatter && rows === gauges && periods && periods !== "—" && named && shown;
      };
      while (!drawn()) {
        if (performance.now() - start > 30_000) throw new Error("the Fit view was not drawn within 30 s");
        await new Promise((r) => requestAnimationFrame(r));
      }
      // The frame that shows it.
      await new Promise((r) => requestAnimationFrame(r));
      return performance.now() - start;
    },
    { t0, gauges, gauge },
  );

// BENCH_PROFILE_STEP (pick, link) names the step profiled, in the last round.
const profiled = (step, round) => process.env.BENCH_PROFILE && round === rounds - 1 && (process.env.BENCH_PROFILE_STEP || "pick") === step;

const bench = await openBench({ model: "Twelve_Gauges", fill });
try {
  const { page, stack, project } = bench;
  const fitUrl = `${stack.pageOrigin}/project/${project.id}/results/fit`;
  // A first visit fills the server's caches of the run, as any later one finds them.
  await page.goto(fitUrl);
  await waitDrawn(page, { t0: 0, gauges: GAUGES });

  const open = { ms: [], task: [] };
  const link = { ms: [], task: [] };
  const pick = { ms: [], task: [] };
  for (let i = 0; i < rounds; i++) {
    await page.goto(fitUrl);
    open.ms.push(await waitDrawn(page, { t0: 0, gauges: GAUGES }));
    if (process.env.BENCH_VERBOSE)
      console.log(
        "  the run's hydrographs (start, end of answer, ms after navigation):",
        await page.evaluate(() =>
          [...performance.getEntriesByType("resource"), ...performance.getEntriesByType("measure")]
            .filter((r) => r.name.endsWith("/hydrographs"))
            .map((r) => [Math.round(r.startTime), Math.round(r.responseEnd ?? r.startTime + r.duration)]),
        ),
      );
    await page.waitForTimeout(100);
    open.task.push(await takeLongestTask(page));

    // Another gauge: the seventh or the eighth, by turns.
    await page.getByRole("combobox", { name: "Gauge" }).click();
    const option = page.getByRole("option").nth(6 + (i % 2));
    const name = (await option.innerText()).trim();
    await clearLongTasks(page);
    const profile = profiled("pick", i) ? await startProfile(page) : undefined;
    const t0 = await page.evaluate(() => performance.now());
    await option.click();
    pick.ms.push(await waitDrawn(page, { t0, gauges: GAUGES, gauge: name }));
    if (profile) await printProfile(profile);
    await page.waitForTimeout(100);
    pick.task.push(await takeLongestTask(page));

    await page.goto(`${stack.pageOrigin}/project/${project.id}/results`);
    await page.getByTestId("hydrograph-chart").waitFor({ timeout: 30_000 });
    await page.waitForTimeout(300);
    await clearLongTasks(page);
    const linkProfile = profiled("link", i) ? await startProfile(page) : undefined;
    const t1 = await page.evaluate(() => {
      const a = document.querySelector(`a[href$="/results/fit"]`);
      if (!a) throw new Error("no link to the Fit view");
      const t = performance.now();
      a.click();
      return t;
    });
    link.ms.push(await waitDrawn(page, { t0: t1, gauges: GAUGES }));
    if (linkProfile) await printProfile(linkProfile);
    await page.waitForTimeout(100);
    link.task.push(await takeLongestTask(page));
  }
  if (process.env.BENCH_VERBOSE) console.log(JSON.stringify({ open, link, pick }));
  report([
    { what: `Fit of ${GAUGES} gauges opened, navigation to drawn`, ms: median(open.ms), goal: 1000 },
    { what: "  longest task", ms: median(open.task), goal: 100 },
    { what: "Fit reached from Hydrographs, click to drawn", ms: median(link.ms), goal: 1000 },
    { what: "  longest task", ms: median(link.task), goal: 100 },
    { what: "another gauge picked, pick to drawn", ms: median(pick.ms), goal: 1000 },
    { what: "  longest task", ms: median(pick.task), goal: 100 },
  ]);
} finally {
  await bench.close();
}
