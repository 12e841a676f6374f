// Timings of the scenarios page's Comparison tab with 20 scenarios, in headless
// Chromium against a real quillmoor-api: from the tab click to the drawn bar
// chart, then each view (radar, hydrograph, table) in turn, with the longest
// task of the main thread. The comparison answer is the size the server gives
// for 20,819-day runs (hydrographs thinned to 800 points, each scenario on its
// own, so each keeps dates of its own); it is served to the page as built
// here, so only the interface's work is timed.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/scenarios-comparison.mjs [rounds] [scenarios]
//
// Goals: the tab drawn in under 1 s, no main-thread task over 100 ms. It prints
// the median of each and exits 1 when one misses. With BENCH_TRACE=1 every
// round is also traced, and each step's tasks over 30 ms are printed with their
// wall and CPU times: on a loaded machine the CPU time is the steadier figure.
import { clearLongTasks, median, openBench, report, takeLongestTask } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const N = Number(process.argv[3] ?? 20);
const POINTS = 800;

function summary(k) {
  return {
    mean: 10 + k,
    peak: 200 + k,
    high_flow_q5: 40 + k,
    low_flow_q95: 1.5 + k / 10,
    mean_annual_max: 150 + k,
    mean_annual_low7: 1.2,
    half_volume_day: 200 + k,
    complete_years: 56,
    regime: Array.from({ length: 12 }, (_, m) => 5 + 10 * Math.sin((m / 12) * Math.PI) + k),
  };
}

function answer(ids) {
  const start = Date.UTC(1954, 0, 1);
  // Scenario k kept the days k later than the first one did, its ends aside.
  const datesOf = (k) =>
    Array.from({ length: POINTS }, (_, i) => new Date(start + (Math.round((i * 20818) / (POINTS - 1)) + (i > 0 && i < POINTS - 1 ? k : 0)) * 86_400_000).toISOString().slice(0, 10));
  const scenarios = ids.map((id, k) => ({
    id,
    name: `Scenario ${k + 1}`,
    type: "climate_change",
    parameters: { temperature_delta: k / 2, precipitation_factor: 1 },
    last_run_status: "complete",
    last_error: null,
    metrics: { NSE: 0.5 + k / 40, KGE: 0.6 + k / 50, RMSE: 20 - k },
    fit_applicable: k % 3 !== 0,
    fit_note: null,
    flow_summary: summary(k),
    water_use: null,
    period: { start: "1954-01-01", end: "2010-12-31" },
    hydrograph: {
      dates: datesOf(k),
      simulated: datesOf(k).map((_, i) => 10 + k + 8 * Math.sin(i / 20) + (i % 37) / 5),
      observed: datesOf(k).map((_, i) => 10 + 8 * Math.sin(i / 20)),
    },
    observed_mean: 10,
    warnings: [],
  }));
  return {
    baseline: { name: "Baseline (latest project run)", flow_summary: summary(0), period: { start: "1954-01-01", end: "2010-12-31" } },
    scenarios,
    metrics: ["NSE", "KGE", "RMSE"],
    comparison_table: scenarios.map((s) => ({ ...s.metrics, scenario: s.name })),
    best_performers: { NSE: { scenario: `Scenario ${N}`, value: 0.5 + (N - 1) / 40 }, KGE: { scenario: `Scenario ${N}`, value: 0.6 + (N - 1) / 50 }, RMSE: { scenario: `Scenario ${N}`, value: 20 - (N - 1) } },
    warnings: [],
  };
}

// The functions that took the most samples of a profile between two times
// (µs, the trace's clock): [name:line, ms].
function busiestFunctions(profile, from, to) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const self = new Map();
  let t = profile.startTime;
  profile.samples.forEach((id, k) => {
    t += profile.timeDeltas[k];
    if (t < from || t >= to) return;
    const f = byId.get(id).callFrame;
    const key = `${f.functionName || "(anonymous)"}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (profile.timeDeltas[k + 1] ?? 0));
  });
  return [...self].sort((a, b) => b[1] - a[1]).slice(0, 6).map(([k, us]) => [k, Math.round(us / 1000)]);
}

// The main thread's tasks over 30 ms between start() and stop(): [wall ms, CPU ms,
// [part, ms]...]; with BENCH_TRACE=profile also the busiest functions of the longer ones.
async function taskTracer(page) {
  const profiled = process.env.BENCH_TRACE === "profile";
  const cdp = await page.context().newCDPSession(page);
  let events = [];
  cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
  return {
    start: async () => {
      events = [];
      if (profiled) {
        await cdp.send("Profiler.enable");
        await cdp.send("Profiler.setSamplingInterval", { interval: 250 });
        await cdp.send("Profiler.start");
      }
      await cdp.send("Tracing.start", { transferMode: "ReportEvents", categories: "disabled-by-default-devtools.timeline,devtools.timeline" });
    },
    stop: async () => {
      const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      await done;
      const profile = profiled ? (await cdp.send("Profiler.stop")).profile : null;
      const main = new Set(events.filter((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
      const onMain = events.filter((e) => e.ph === "X" && main.has(`${e.pid}:${e.tid}`));
      const parts = ["UpdateLayoutTree", "Layout", "Paint", "MinorGC", "MajorGC"];
      return onMain
        .filter((e) => e.name === "RunTask" && e.dur > 30_000)
        .map((t) => {
          // The task's wall time in style recalculation, layout, paint and collection.
          const inside = onMain.filter((e) => e.ts >= t.ts && e.ts < t.ts + t.dur && parts.includes(e.name));
          const of = parts.map((n) => [n, Math.round(inside.filter((e) => e.name === n).reduce((a, e) => a + e.dur, 0) / 1000)]).filter(([, ms]) => ms > 2);
          if (profile && t.tdur > 40_000) of.push(...busiestFunctions(profile, t.ts, t.ts + t.dur));
          return [Math.round(t.dur / 1000), Math.round((t.tdur ?? 0) / 1000), of];
        });
    },
  };
}

const bench = await openBench({ model: "Salmon_GR4J" });
try {
  const { page, stack, project } = bench;
  const ids = Array.from({ length: N }, (_, k) => `00000000-0000-4000-8000-${String(k).padStart(12, "0")}`);
  const catalogue = ids.map((id, k) => ({ id, name: `Scenario ${k + 1}`, scenario_type: "climate_change", parameters: {}, status: "complete", last_run_status: "complete" }));
  const body = JSON.stringify(answer(ids));
  await page.route("**/api/scenarios/list?*", (r) => r.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify(catalogue) }));
  await page.route("**/api/scenarios/compare?*", (r) => r.fulfill({ status: 200, contentType: "application/json", body }));

  const tracer = process.env.BENCH_TRACE ? await taskTracer(page) : null;
  const traced = () => tracer !== null;
  const tasksText = (tasks) => (tasks.length === 0 ? "none" : tasks.map(([wall, cpu, of]) => `${wall}/${cpu}${of.length > 0 ? `(${of.map(([n, ms]) => `${n} ${ms}`).join(",")})` : ""}`).join(" "));
  const drawTimes = [];
  let longest = 0;
  for (let i = 0; i < rounds; i++) {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/ensemble`);
    for (const k of ids.keys()) await page.getByRole("checkbox", { name: `Select Scenario ${k + 1}`, exact: true }).check();
    await clearLongTasks(page);
    if (traced(i)) await tracer.start();
    drawTimes.push(
      await page.evaluate(async () => {
        const tab = [...document.querySelectorAll('[role="tab"]')].find((t) => t.textContent.trim() === "Comparison");
        const t0 = performance.now();
        tab.dispatchEvent(new MouseEvent("mousedown", { bubbles: true, button: 0 }));
        tab.click();
        while (!document.querySelector('[data-testid="comparison-result"] [data-testid="bar-chart"] .recharts-bar-rectangle')) {
          if (performance.now() - t0 > 30_000) throw new Error("no bar chart within 30 s");
          await new Promise((r) => requestAnimationFrame(r));
        }
        await new Promise((r) => requestAnimationFrame(r));
        return performance.now() - t0;
      }),
    );
    await page.waitForTimeout(200);
    // The longest task of each step: the tab, then each view in turn.
    const steps = [["tab", await takeLongestTask(page)]];
    const stepTasks = traced(i) ? [["tab", await tracer.stop()]] : [];
    for (const view of ["Radar", "Hydrograph", "Table", "Bar"]) {
      if (traced(i)) await tracer.start();
      await page.getByRole("radio", { name: view, exact: true }).click();
      await page.waitForTimeout(350);
      steps.push([view, await takeLongestTask(page)]);
      if (traced(i)) stepTasks.push([view, await tracer.stop()]);
    }
    if (traced(i)) console.log(`  round ${i + 1} traced tasks over 30 ms (wall/CPU ms): ${stepTasks.map(([what, tasks]) => `${what}: ${tasksText(tasks)}`).join("; ")}`);
    const roundLongest = Math.max(...steps.map(([, ms]) => ms));
    if (process.env.BENCH_VERBOSE)
      console.log(`  round ${i + 1}: drawn in ${Math.round(drawTimes.at(-1))} ms, longest task ${steps.map(([what, ms]) => `${what} ${Math.round(ms)}`).join(", ")} ms`);
    longest = Math.max(longest, roundLongest);
  }
  report([
    { what: `Comparison tab drawn (${N} scenarios)`, ms: median(drawTimes), goal: 1000 },
    { what: "longest main-thread task", ms: longest, goal: 100 },
  ]);
} finally {
  await bench.close();
}
