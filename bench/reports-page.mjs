// Timings of the Reports view on the Salmon GR4J run, in headless Chromium
// against a real quillmoor-api: from ticking a section to the updated preview
// on screen (each round on a fresh page, so the answer is not cached), and the
// longest task of the main thread while a PDF report is created.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/reports-page.mjs [rounds] [trace.zip]
//
// Goals: the preview follows a tick in under 500 ms; no long task over 200 ms
// while a report is created; the server's resident size back within 50 MB of
// its size before the first preview, two seconds after the report. It prints
// the medians, the server's peak resident size (VmHWM) and the machine's load,
// and exits 1 when a goal is missed. With a second argument it also saves a Playwright trace there and
// reads the server's share of each preview from the trace's network log.
import { execFileSync } from "node:child_process";
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { clearLongTasks, median, openBench, report, takeLongestTask } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const MB = 1024 * 1024;
// A size from the server's /proc status, in bytes.
const statusBytes = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(readFileSync(`/proc/${pid}/status`, "utf8"))[1]) * 1024;
const loadStart = loadavg()[0];
const tracePath = process.argv[3];
const bench = await openBench({ model: "Salmon_GR4J", withOutput: true });
const { browser } = bench;
if (tracePath) await browser.context.tracing.start({ screenshots: true, snapshots: true });

// Clears one section's box and waits, frame by frame, until the settled preview no longer shows it.
const timeTick = (page, id) =>
  page.evaluate(async (id) => {
    const box = document.querySelector(`[data-testid=report-section-row][data-section=${id}] button[role=checkbox]`);
    const shown = () =>
      document.querySelector("[data-testid=report-preview-updating]") || document.querySelector(`[data-testid=report-preview-section][data-section=${id}]`);
    const t0 = performance.now();
    box.click();
    while (shown()) await new Promise((r) => requestAnimationFrame(r));
    await new Promise((r) => requestAnimationFrame(r));
    return performance.now() - t0;
  }, id);

try {
  const { page, stack, project } = bench;
  const open = async () => {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/results/reports`);
    await page.locator("[data-testid=report-preview-section][data-section=performance]").waitFor();
    await page.waitForFunction(() => !document.querySelector("[data-testid=report-preview-updating]"));
  };

  const pid = stack.apiPid;
  const idle = statusBytes(pid, "VmRSS");
  const ticks = [];
  for (let i = 0; i < rounds; i++) {
    await open();
    ticks.push(await timeTick(page, i % 2 === 0 ? "performance" : "overview"));
  }

  await open();
  await clearLongTasks(page);
  await Promise.all([page.waitForEvent("download"), page.getByRole("button", { name: "Create PDF", exact: true }).click()]);
  await page.getByTestId("saved-report").first().waitFor();
  const longest = await takeLongestTask(page);
  await new Promise((r) => setTimeout(r, 2000));
  const after = statusBytes(pid, "VmRSS");
  const peak = statusBytes(pid, "VmHWM");

  report([
    { what: "tick to preview", ms: median(ticks), goal: 500 },
    { what: "longest task while creating", ms: longest, goal: 200 },
  ]);
  console.log(`tick rounds: ${ticks.map((t) => Math.round(t)).join(", ")} ms`);
  const grown = (after - idle) / MB;
  console.log(
    `server resident size: ${(idle / MB).toFixed(1)} MB before the first preview, peak ${(peak / MB).toFixed(1)} MB, ` +
      `${(after / MB).toFixed(1)} MB 2 s after the report (${grown.toFixed(1)} MB above, ${(grown / 50).toFixed(2)}× the 50 MB allowance)` +
      (grown < 50 ? "" : "  MISSED"),
  );
  if (grown >= 50) process.exitCode = 1;
  console.log(`load: ${loadStart.toFixed(1)} at the start, ${loadavg()[0].toFixed(1)} at the end`);
  if (tracePath) {
    await browser.context.tracing.stop({ path: tracePath });
    // The server's share, from the trace's network log: time to the first byte of each preview answer.
    const waits = execFileSync("unzip", ["-p", tracePath, "trace.network"], { encoding: "utf8" })
      .split("\n")
      .filter(Boolean)
      .map((line) => JSON.parse(line).snapshot)
      .filter((s) => s?.request?.url?.endsWith("/api/reporting/preview"))
      .map((s) => s.timings.wait);
    console.log(`preview answers in the trace: median wait ${Math.round(median(waits))} ms over ${waits.length}`);
  }
} finally {
  await bench.close();
}
