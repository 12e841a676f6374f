// The window's start as the user meets it: the built interface opened cold
// (a fresh browser profile, nothing cached) in headless Chromium against a
// real quillmoor-api with a few saved projects, each start on its own.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/window-start.mjs [starts]
//
// Measured from the navigation's start, medians of the starts:
//   first paint      anything drawn in the window (the frame that the entry page holds);
//   frame            the interface's own frame drawn by the application;
//   project list     the dashboard's saved projects on screen;
//   projects asked   when the dashboard's list request left, against the settings answer.
// Goals: first paint within 500 ms and the project list within 1,500 ms.
// Prints the ratios and the machine's load; exits 1 when a goal is missed.
import { loadavg } from "node:os";
import { apiCall, cleanupTempDirs, openBrowser, startStack } from "../tests/e2e/harness.mjs";

const STARTS = Number(process.argv[2] ?? 9);
const GOAL_PAINT = 500;
const GOAL_LIST = 1500;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// Installed before the page's scripts: when the frame and the list first appear.
function watchStart() {
  window.__marks = {};
  const look = () => {
    const m = window.__marks;
    if (!m.frame && document.querySelector('[data-testid="app-frame"]')) m.frame = performance.now();
    if (!m.list && document.querySelector('[data-testid="project-row"]')) m.list = performance.now();
    if (!m.list) requestAnimationFrame(look);
  };
  requestAnimationFrame(look);
}

async function oneStart(stack, path) {
  const b = await openBrowser({ initScript: watchStart });
  try {
    await b.page.goto(stack.pageOrigin + path);
    await b.page.waitForFunction(() => window.__marks?.list, null, { timeout: 30_000 });
    return await b.page.evaluate(() => {
      const paint = performance.getEntriesByType("paint").find((e) => e.name === "first-paint")?.startTime ?? NaN;
      const res = performance.getEntriesByType("resource");
      const settings = res.find((r) => /\/api\/settings(\?|$)/.test(r.name));
      const projects = res.find((r) => /\/api\/projects(\?|$)/.test(r.name));
      return {
        paint,
        frame: window.__marks?.frame ?? NaN,
        list: window.__marks?.list ?? NaN,
        projectsAsked: projects?.startTime ?? NaN,
        settingsAnswered: settings?.responseEnd ?? NaN,
      };
    });
  } finally {
    await b.close();
  }
}

const stack = await startStack();
let missed = false;
try {
  for (let i = 0; i < 3; i++) await apiCall(stack, "POST", "/api/projects", { name: `Window bench ${i + 1}` });
  await oneStart(stack, "/"); // the servers' own first answers are not the window's start
  const runs = [];
  for (let i = 0; i < STARTS; i++) {
    runs.push(await oneStart(stack, "/"));
  }
  const pick = (k) => median(runs.map((r) => r[k]));
  const paint = pick("paint");
  const frame = pick("frame");
  const list = pick("list");
  const asked = pick("projectsAsked");
  const settings = pick("settingsAnswered");
  const load = loadavg()[0].toFixed(1);
  console.log(`window start, ${STARTS} cold starts (medians); load ${load}`);
  console.log(`  first paint     ${paint.toFixed(0).padStart(6)} ms  ${(paint / GOAL_PAINT).toFixed(2)}× the ${GOAL_PAINT} ms goal`);
  console.log(`  frame           ${frame.toFixed(0).padStart(6)} ms`);
  console.log(`  project list    ${list.toFixed(0).padStart(6)} ms  ${(list / GOAL_LIST).toFixed(2)}× the ${GOAL_LIST} ms goal`);
  console.log(`  projects asked  ${asked.toFixed(0).padStart(6)} ms  (settings answered at ${settings.toFixed(0)} ms)`);
  missed = !(paint <= GOAL_PAINT && list <= GOAL_LIST);
  if (missed) console.log("MISSED");
} finally {
  await stack.stop();
  cleanupTempDirs();
}
process.exit(missed ? 1 : 0);
