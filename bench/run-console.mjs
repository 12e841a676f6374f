// The Run page's console during a run that prints 20,000 lines, in headless
// Chromium against a real quillmoor-api and the Raven stand-in of the build:
// the longest task of the page's main thread from Ctrl+Enter to the completed
// run, the console open (it draws only the rows in view and follows the end).
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=<build>/quillmoor-api node ../bench/run-console.mjs [runs]
//
// Goal: no task of a second or more (the median of the runs under 1,000 ms).
// Prints the median, each run's longest task and the machine's load, and
// exits 1 when the goal is missed.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { RAVEN_STANDIN, apiCall, clearLongTasks, median, openBench, report, takeLongestTask } from "./page-bench.mjs";

const runs = Number(process.argv[2] ?? 3);
const LINES = 20_000;
if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
const bench = await openBench({ example: "simple-lumped-hbv" });
try {
  const { page, stack, project } = bench;
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  writeFileSync(join(project.workspace_path, "input", "raven_standin.json"), JSON.stringify({ mode: "many_lines", lines: LINES }));
  await page.goto(`${stack.pageOrigin}/project/${project.id}/run`);
  await page
    .getByTestId("engine-card")
    .getByText(/^Raven ready · /)
    .waitFor();
  const toggle = page.getByTestId("console-toggle");
  if ((await toggle.getAttribute("aria-expanded")) !== "true") await toggle.click();
  const status = page.getByTestId("console-status");
  const output = page.getByTestId("console-output");
  const longest = [];
  for (let i = 0; i < runs; i++) {
    await clearLongTasks(page);
    await page.keyboard.press("Control+Enter");
    await status.getByText(/^Running/).waitFor({ timeout: 60_000 });
    await status.getByText(/^Run completed · /).waitFor({ timeout: 120_000 });
    longest.push(await takeLongestTask(page));
    const drawn = await output.locator("[data-log-line]").count();
    if (drawn > 120) throw new Error(`the console drew ${drawn} lines, not only those in view`);
  }
  report([{ what: `longest task, ${LINES.toLocaleString("en")}-line run`, ms: median(longest), goal: 1000 }]);
  console.log(`runs: ${longest.map((t) => Math.round(t)).join(", ")} ms`);
} finally {
  await bench.close();
}
