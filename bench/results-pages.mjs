// The pages that show a run's results (Hydrographs, Fit, Diagnostics), the
// Statistics page, the map and the layout, each opened by its address in a
// fresh headless Chromium against a real quillmoor-api, as a user meets them:
// of a model of twelve gauges (each its own forcing and observation file)
// after a run of the Raven stand-in, and of a model whose .rvt redirects to a
// hundred observation files. A visit ends when the page has drawn what it
// shows and then asked nothing for two seconds; it gives the longest task of
// the main thread (PerformanceObserver long-task entries, the bundle's first
// evaluation included) and, as a figure, the longest before DOMContentLoaded
// (the interface's scripts evaluated, which every page pays), the API requests
// sent, on the results and Statistics pages the model-file texts read, and for
// a model that was run the time from the navigation to the frame that shows
// the page drawn; for the hourly run also the size and read time of each of
// the run's answers those pages read.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api QUILLMOOR_RAVEN_STANDIN=/path/to/raven_standin \
//     node ../bench/results-pages.mjs [rounds]
//
// Goals: no task over 100 ms (the median and the longest of the rounds), at
// most 30 requests, no model-file text on the results and Statistics pages.
// Prints each page's figures with their ratio to the goal and the load; exits
// 1 when one misses. BENCH_PAGES=results,map (any of results, results/fit,
// results/diagnostics, statistics, map, layout) and BENCH_MODELS=twelve or
// hundred pick what is opened (BENCH_MODELS=hourly, a ten-year hourly run of
// four gauges, only when named); BENCH_VERBOSE=1 prints every visit;
// BENCH_PROFILE=1 prints where the main thread's time went in each page's last
// visit (see page-bench.mjs; build with `npx vite build --minify false` for
// names).
import { existsSync, readFileSync } from "node:fs";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, startStack } from "../tests/e2e/harness.mjs";
import { PAGES, hourlyModel, hundredObservationModel, pageReads, runToEnd, twelveGaugeModel } from "../tests/e2e/page-reads.mjs";
import { median, printProfile, report, startProfile } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const pages = process.env.BENCH_PAGES?.split(",") ?? PAGES;
const MODELS = [
  { key: "twelve", what: "twelve gauges", build: twelveGaugeModel, run: true },
  { key: "hundred", what: "hundred observation files", build: hundredObservationModel, run: false },
  // Not opened unless named: ten years hourly, 87,600 steps of four gauges.
  { key: "hourly", what: "ten years hourly", build: hourlyModel, run: true, named: true, answers: true },
].filter((m) => (process.env.BENCH_MODELS ? process.env.BENCH_MODELS.split(",").includes(m.key) : !m.named));
const loadNow = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// The run's answers the results pages and the map read: each one's size and
// the median time of three reads (the first fills the server's caches).
const ANSWERS = ["hydrographs", "water-balance", "water-balance?width=1200", "diagnostics", "metrics", "series-catalog"];
async function answerFigures(stack, projectId, what) {
  const out = [];
  for (const answer of ANSWERS) {
    const times = [];
    let size = 0;
    for (let i = 0; i < 4; i++) {
      const t0 = performance.now();
      const r = await fetch(`${stack.apiOrigin}/api/results/${projectId}/${answer}`, { headers: { "X-Quillmoor-Token": stack.token } });
      size = (await r.arrayBuffer()).byteLength;
      if (i > 0) times.push(performance.now() - t0);
    }
    const sized = size >= 1e6 ? `${(size / 1e6).toFixed(1)} MB` : `${(size / 1e3).toFixed(1)} kB`;
    out.push({ what: `${what}: ${answer} answer, ${sized}, median read`, ms: median(times) });
  }
  return out;
}

if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; set QUILLMOOR_RAVEN_STANDIN`);
const stack = await startStack();
try {
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  console.log(`${rounds} rounds; load at start: ${loadNow()}`);
  const results = [];
  for (const model of MODELS) {
    const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: model.build() });
    if (model.run) {
      await runToEnd(stack, project.id);
      if (model.answers) results.push(...(await answerFigures(stack, project.id, model.what)));
    }
    // A first visit of each page fills the server's caches of the model and its run, as any later one finds them.
    for (const route of pages) await pageReads(stack, project.id, route);
    for (const route of pages) {
      const tasks = [];
      const atLoad = [];
      const requests = [];
      const texts = [];
      const drawnAt = [];
      for (let i = 0; i < rounds; i++) {
        const hooks = process.env.BENCH_PROFILE && i === rounds - 1 ? { before: startProfile, after: (_, cdp) => printProfile(cdp) } : {};
        if (hooks.before) console.log(`${model.what}, ${route}: profile of the visit`);
        const { asked, longest, longestAtLoad, drawnMs } = await pageReads(stack, project.id, route, { ...hooks, drawn: model.run });
        if (drawnMs !== undefined) drawnAt.push(drawnMs);
        tasks.push(longest);
        atLoad.push(longestAtLoad);
        requests.push(asked.length);
        texts.push(asked.filter((p) => p.startsWith(`GET /api/models/${project.id}/files/`)).length);
        if (process.env.BENCH_VERBOSE)
          console.log(
            `  ${model.what}, ${route}: longest task ${Math.round(longest)} ms (${Math.round(longestAtLoad)} ms before DOMContentLoaded), ${asked.length} requests${drawnMs === undefined ? "" : `, drawn at ${Math.round(drawnMs)} ms`}, load ${loadNow()}`,
          );
      }
      const name = `${model.what}, ${route}`;
      results.push(
        { what: `${name}: longest task, median`, ms: median(tasks), goal: 100 },
        { what: "  longest task, max", ms: Math.max(...tasks), goal: 100 },
        { what: "  longest before DOMContentLoaded (the scripts' evaluation), median", ms: median(atLoad) },
        { what: "  API requests, max", count: Math.max(...requests), unit: "requests", goal: 30 },
      );
      if (route.startsWith("results") || route === "statistics") results.push({ what: "  model-file texts, max", count: Math.max(...texts), unit: "texts", goal: 0 });
      if (drawnAt.length)
        results.push({ what: "  navigation to drawn, median", ms: median(drawnAt) }, { what: "  navigation to drawn, max", ms: Math.max(...drawnAt) });
    }
  }
  report(results);
} finally {
  await stack.stop();
  cleanupTempDirs();
}
