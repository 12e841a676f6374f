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

/**
 * Prints one line per result ({what, ms, goal}: under goal ms passes) and
 * sets the exit code to 1 when one misses.
 */
export function report(results) {
  const width = Math.max(...results.map((r) => r.what.length)) + 2;
  for (const r of results) {
    const ms = Math.round(r.ms);
    console.log(
      `${r.what.padEnd(width)} ${String(ms).padStart(6)} ms  (goal < ${r.goal} ms, ratio ${(r.ms / r.goal).toFixed(2)})${ms < r.goal ? "" : "  MISSED"}`,
    );
  }
  console.log(`load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  process.exitCode = results.every((r) => Math.round(r.ms) < r.goal) ? 0 : 1;
}
