// The Calibration page under load, measured from a Chromium trace: a session
// of 2,000 evaluations of 20 parameters drawn with both charts, then live
// messages every 500 ms and a history that grows under the 2-second poll.
// Prints the draw time and the longest main-thread tasks of each phase.
//   QUILLMOOR_API_BIN=... node bench/calibration_page.mjs
import { randomUUID } from "node:crypto";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { CHROMIUM, apiCall, chromium, cleanupTempDirs, startStack, tempDir } from "../tests/e2e/harness.mjs";

const EVALUATIONS = 2000;
const PARAMETERS = 20;
const names = Array.from({ length: PARAMETERS }, (_, i) => (i % 4 === 0 ? `PARAM_${i}::CLASS_${i % 3}` : `PARAM_${i}`));

function entry(i) {
  const parameters = Object.fromEntries(names.map((n, k) => [n, Math.sin(i * 0.37 + k) * 10 + k]));
  const objective = 0.9 - 0.8 / Math.sqrt(i + 1) + Math.sin(i) * 0.05;
  return { iteration: i + 1, objective_value: objective, score: objective, best_objective: objective, improved: false, parameters, metrics: {}, error: null, at: "2026-01-01T00:00:00Z" };
}

function session(id, projectId, count, status) {
  const history = Array.from({ length: count }, (_, i) => entry(i));
  return {
    calibration_id: id,
    project_id: projectId,
    status,
    algorithm: "DDS",
    algorithm_settings: { r: 0.2 },
    objective_function: "NSE",
    engine: "builtin",
    current_iteration: count,
    max_iterations: EVALUATIONS,
    best_objective: 0.9,
    best_score: 0.9,
    best_parameters: history.at(-1).parameters,
    best_metrics: {},
    parameters: names.map((name) => ({ name, lower: -20, upper: 40, initial: 0, transform: null })),
    history,
    message: null,
    rvp_file: "model.rvp",
    parameters_applied: false,
    failed_evaluations: 0,
    baseline_objective: 0.1,
    baseline_metrics: {},
    parameter_modes: {},
    created_at: "2026-01-01T00:00:00Z",
    updated_at: "2026-01-01T00:00:00Z",
  };
}

/** Main-thread tasks of the page's renderer between two trace times (µs), longest first, in ms. */
function mainThreadTasks(trace, fromMark, toMark) {
  const events = trace.traceEvents;
  const at = (label) => events.find((e) => e.name === "TimeStamp" && e.args?.data?.message === label)?.ts;
  const from = at(fromMark);
  const to = at(toMark);
  const mains = new Set(events.filter((e) => e.ph === "M" && e.name === "thread_name" && e.args?.name === "CrRendererMain").map((e) => `${e.pid}:${e.tid}`));
  return events
    .filter((e) => e.name === "RunTask" && e.ph === "X" && mains.has(`${e.pid}:${e.tid}`) && e.ts >= from && e.ts <= to)
    .map((e) => e.dur / 1000)
    .sort((a, b) => b - a);
}

const stack = await startStack();
const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--headless", "--no-sandbox", "--disable-gpu"] });
try {
  const project = await apiCall(stack, "POST", "/api/projects/examples/simple-lumped-hbv/open");
  const dir = join(stack.dataDir, "registry", project.id, "calibrations");
  mkdirSync(dir, { recursive: true });
  const id = randomUUID();
  const file = join(dir, `${id}.json`);
  writeFileSync(file, JSON.stringify(session(id, project.id, EVALUATIONS, "completed")));

  const page = await browser.newPage({ viewport: { width: 1400, height: 900 } });
  // The live channel, played by the test: one full view every 500 ms.
  let iteration = EVALUATIONS;
  await page.routeWebSocket(/\/api\/calibration\/.*\/ws/, (ws) => {
    const timer = setInterval(() => {
      iteration += 1;
      const { history: _h, parameters: _p, best_score: _b, ...view } = session(id, project.id, 1, "running");
      ws.send(JSON.stringify({ type: "status", ...view, current_iteration: iteration, best_objective: 0.9, best_parameters: entry(iteration).parameters, message: `Evaluation ${iteration}` }));
    }, 500);
    ws.onClose(() => clearInterval(timer));
  });
  const traceFile = join(tempDir("qm-bench-trace-"), "trace.json");
  await browser.startTracing(page, { path: traceFile, categories: ["devtools.timeline", "disabled-by-default-devtools.timeline"] });
  const mark = (label) => page.evaluate((l) => console.timeStamp(l), label);

  await page.goto(`${stack.pageOrigin}/project/${project.id}`);
  await page.getByTestId("files-panel").waitFor();
  await mark("open");
  await page.evaluate((path) => {
    window.history.pushState({}, "", path);
    window.dispatchEvent(new PopStateEvent("popstate"));
  }, `/project/${project.id}/calibration?session=${id}`);
  const opened = await page.evaluate(() => performance.now());
  await page.locator('[data-testid="parameter-chart"] .recharts-line path').first().waitFor({ timeout: 30_000 });
  await page.locator('[data-testid="convergence-chart"] .recharts-line path').first().waitFor();
  const drawn = (await page.evaluate(() => performance.now())) - opened;
  await mark("live");
  // The history grows by 25 evaluations every 2 s while the messages arrive.
  for (let count = EVALUATIONS + 25; count <= EVALUATIONS + 200; count += 25) {
    writeFileSync(file, JSON.stringify(session(id, project.id, count, "completed")));
    await page.waitForTimeout(2000);
  }
  await mark("end");
  await browser.stopTracing();
  const trace = JSON.parse(readFileSync(traceFile, "utf8"));
  const evaluationsShown = await page.locator('[data-row="Progress"]').innerText();
  const tasks = mainThreadTasks(trace, "live", "end");
  const drawTasks = mainThreadTasks(trace, "open", "live");
  // Clock of the trace: the page's own marks tie it to performance.now().
  console.log(`draw: the page with both charts of ${EVALUATIONS} evaluations x ${PARAMETERS} parameters in ${drawn.toFixed(0)} ms from opening it; longest tasks ${drawTasks.slice(0, 3).map((d) => d.toFixed(1)).join(", ")} ms`);
  console.log(`live phase (messages every 500 ms, history +25 every 2 s): ${tasks.filter((d) => d > 50).length} tasks over 50 ms; longest ${tasks.slice(0, 5).map((d) => d.toFixed(1)).join(", ")} ms`);
  console.log(`page at the end: ${evaluationsShown.replace(/\s+/g, " ")}`);
} finally {
  await browser.close();
  await stack.stop();
  cleanupTempDirs();
}
