// The opening and closing that the page benchmarks share: a stack of a real
// quillmoor-api and the built interface, headless Chromium that records the
// main thread's long tasks, a shared Raven model copied and opened as a
// project; and their medians and goal lines.
import { cpSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, openBrowser, startStack, tempDir, SHARED_DIR } from "../tests/e2e/harness.mjs";

export { RAVEN_STANDIN, apiCall, tempDir, SHARED_DIR };

// Installed before the page's scripts: every long task's duration in window.__longTasks.
function recordLongTasks() {
  window.__longTasks = [];
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) window.__longTasks.push(e.duration);
  }).observe({ type: "longtask", buffered: true });
}

/**
 * Starts the stack and the browser and opens a copy of the shared model
 * `model` (with its real Raven output in output/ when `withOutput`), the
 * folder named `model` that `fill(dir)` writes, or the program's own example
 * `example`. Call close() at the end, also after a failure.
 */
export async function openBench({ model, example, withOutput = false, fill }) {
  const stack = await startStack();
  const browser = await openBrowser({ initScript: recordLongTasks });
  const close = async () => {
    await browser.close();
    await stack.stop();
    cleanupTempDirs();
  };
  try {
    if (example) {
      const project = await apiCall(stack, "POST", `/api/projects/examples/${example}/open`);
      return { stack, browser, page: browser.page, project, dir: project.workspace_path, close };
    }
    const dir = join(tempDir(`qm-bench-${model}-`), model);
    if (fill) fill(dir);
    else cpSync(join(SHARED_DIR, "fixtures", "raven", "models", model), dir, { recursive: true });
    if (withOutput) {
      mkdirSync(join(dir, "output"), { recursive: true });
      cpSync(join(SHARED_DIR, "fixtures", "raven", "outputs", model), join(dir, "output"), { recursive: true });
    }
    const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
    return { stack, browser, page: browser.page, project, dir, close };
  } catch (e) {
    await close();
    throw e;
  }
}

/** Forgets the long tasks seen so far. */
export const clearLongTasks = (page) => page.evaluate(() => (window.__longTasks = []));

/** The longest task since the last clear (0 when none), and clears them. */
export const takeLongestTask = (page) => page.evaluate(() => Math.max(0, ...window.__longTasks.splice(0)));

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// A result meets its goal: under it, or at most it for a count; one without a goal is a figure only.
const meets = (r) => r.goal === undefined || (r.count === undefined ? Math.round(r.ms) < r.goal : r.count <= r.goal);

/**
 * Prints one line per result ({what, ms, goal}: under goal ms passes;
 * {what, count, unit, goal}: at most goal passes; no goal: a figure only)
 * and the load, and sets the exit code to 1 when one misses.
 */
export function report(results) {
  const width = Math.max(...results.map((r) => r.what.length)) + 2;
  for (const r of results) {
    if (r.goal === undefined) {
      console.log(`${r.what.padEnd(width)} ${String(Math.round(r.ms)).padStart(6)} ms`);
      continue;
    }
    const [value, unit, goal] = r.count === undefined ? [Math.round(r.ms), "ms", `< ${r.goal} ms`] : [r.count, r.unit, `≤ ${r.goal}`];
    // A goal of none has no ratio.
    const ratio = r.goal ? `, ratio ${((r.count ?? r.ms) / r.goal).toFixed(2)}` : "";
    console.log(`${r.what.padEnd(width)} ${String(value).padStart(6)} ${unit}  (goal ${goal}${ratio})${meets(r) ? "" : "  MISSED"}`);
  }
  console.log(`load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  process.exitCode = results.every(meets) ? 0 : 1;
}

/**
 * Starts a CPU profile of the page's main thread (Chromium's sampling
 * profiler), or a trace of it when BENCH_PROFILE=trace (categories from
 * BENCH_TRACE_CATEGORIES); printProfile(answer) ends it and prints it.
 */
export async function startProfile(page) {
  const cdp = await page.context().newCDPSession(page);
  if (process.env.BENCH_PROFILE === "trace") {
    cdp.events = [];
    cdp.on("Tracing.dataCollected", (e) => cdp.events.push(...e.value));
    await cdp.send("Tracing.start", {
      categories: process.env.BENCH_TRACE_CATEGORIES || "devtools.timeline,disabled-by-default-devtools.timeline",
      transferMode: "ReportEvents",
    });
    return cdp;
  }
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: 200 });
  await cdp.send("Profiler.start");
  return cdp;
}

// The functions with the most self time, by name and place, and the components
// with the most time inclusive; or the trace's events by name.
export async function printProfile(cdp) {
  if (cdp.events) {
    // The main thread's events by name: total time and the longest.
    const done = new Promise((res) => cdp.once("Tracing.tracingComplete", res));
    await cdp.send("Tracing.end");
    await done;
    const main = cdp.events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
    const sums = new Map();
    for (const e of cdp.events) {
      if (e.ph !== "X" || (main && (e.pid !== main.pid || e.tid !== main.tid))) continue;
      const v = sums.get(e.name) ?? [0, 0];
      sums.set(e.name, [v[0] + e.dur / 1000, Math.max(v[1], e.dur / 1000)]);
    }
    for (const [k, [t, m]] of [...sums].sort((a, b) => b[1][0] - a[1][0]).slice(0, 20))
      console.log(`${t.toFixed(1).padStart(8)} ms total ${m.toFixed(1).padStart(7)} ms longest  ${k}`);
    // The long calls and what they ran.
    for (const e of cdp.events.filter(
      (e) => e.ph === "X" && e.name === "FunctionCall" && e.dur > 30_000 && (!main || (e.pid === main.pid && e.tid === main.tid)),
    ))
      console.log(`  call of ${(e.dur / 1000).toFixed(1)} ms at ${((e.ts - cdp.events[0].ts) / 1000).toFixed(0)} ms: ${e.args?.data?.functionName ?? ""}`);
    return;
  }
  const { profile } = await cdp.send("Profiler.stop");
  const self = new Map();
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const dt = profile.timeDeltas;
  // BENCH_PROFILE=longest: only the samples of the longest stretch without an idle one (the longest task, near enough).
  let [from, to] = [0, profile.samples.length];
  if (process.env.BENCH_PROFILE === "longest") {
    let [start, spent, best] = [0, 0, 0];
    for (let i = 0; i <= profile.samples.length; i++) {
      if (i < profile.samples.length && byId.get(profile.samples[i]).callFrame.functionName !== "(idle)") {
        spent += (dt[i] ?? 0) / 1000;
        continue;
      }
      if (spent > best) [best, from, to] = [spent, start, i];
      [start, spent] = [i + 1, 0];
    }
    console.log(`the longest busy stretch: ${best.toFixed(1)} ms`);
  }
  for (let i = from; i < to; i++) {
    const f = byId.get(profile.samples[i]).callFrame;
    const key = `${f.functionName || "(anonymous)"} ${f.url.split("/").pop()}:${f.lineNumber + 1}`;
    self.set(key, (self.get(key) ?? 0) + (dt[i] ?? 0) / 1000);
  }
  for (const [k, ms] of [...self].sort((a, b) => b[1] - a[1]).slice(0, 25)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${k}`);
  // Inclusive time of the components (capitalised names) on the stacks.
  const parent = new Map();
  for (const n of profile.nodes) for (const c of n.children ?? []) parent.set(c, n.id);
  const incl = new Map();
  for (let i = from; i < to; i++) {
    const seen = new Set();
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const name = byId.get(id).callFrame.functionName;
      if (!/^[A-Z]/.test(name) || seen.has(name)) continue;
      seen.add(name);
      incl.set(name, (incl.get(name) ?? 0) + (dt[i] ?? 0) / 1000);
    }
  }
  console.log("components, inclusive:");
  for (const [k, ms] of [...incl].sort((a, b) => b[1] - a[1]).slice(0, 20)) console.log(`${ms.toFixed(1).padStart(8)} ms  ${k}`);
}
