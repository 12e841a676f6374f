// Timings of the .rvh form of a large basin, in headless Chromium against a
// real quillmoor-api: 29 subbasins and 400 HRUs of 12 attributes (4,858
// values in all). It times the switch from Source to Visual until the first
// HRU value can be typed into, the longest main-thread task meanwhile, a
// clear-and-retype of one value deep in the table after scrolling to it, and
// counts the value fields the page holds.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/editor-large-form.mjs [rounds]
//
// Goals: the form open under 1,000 ms, no long task over 200 ms, a retyped
// value on screen under 100 ms. It prints the median of each, its ratio to the
// goal and the machine's load, and exits 1 when one misses.
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { apiCall, cleanupTempDirs, openBrowser, repoRoot, startStack, tempDir } from "../tests/e2e/harness.mjs";
import { median, report } from "./page-bench.mjs";

const rounds = Number(process.argv[2] ?? 5);
const HRUS = 400;
const SUBBASINS = 29;

function largeRvh() {
  const lines = [":SubBasins", "  :Attributes, NAME, DOWNSTREAM_ID", "  :Units, none, none"];
  for (let s = 1; s <= SUBBASINS; s++) lines.push(`  ${s}, SB_${s}, ${s === SUBBASINS ? -1 : s + 1}`);
  lines.push(":EndSubBasins", ":HRUs");
  lines.push("  :Attributes, AREA, ELEVATION, LATITUDE, LONGITUDE, BASIN_ID, LAND_USE_CLASS, VEG_CLASS, SOIL_PROFILE, AQUIFER_PROFILE, TERRAIN_CLASS, SLOPE, ASPECT");
  lines.push("  :Units, km2, masl, deg, deg, none, none, none, none, none, none, deg, deg");
  for (let h = 1; h <= HRUS; h++) {
    const basin = 1 + (h % SUBBASINS);
    lines.push(`  ${h}, ${(1 + (h % 17) * 0.25).toFixed(2)}, ${800 + h}, 49.${String(h).padStart(3, "0")}, -122.${String(h).padStart(3, "0")}, ${basin}, LU_ALL, VEG_ALL, DEFAULT_P, [NONE], [NONE], 0.0, 0.0`);
  }
  lines.push(":EndHRUs");
  return `${lines.join("\r\n")}\r\n`;
}

const load = () => readFileSync("/proc/loadavg", "utf8").trim().split(/\s+/).slice(0, 3).join(" ");

const stack = await startStack();
const browser = await openBrowser({
  initScript: () => {
    window.__longTasks = [];
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__longTasks.push(e.duration);
    }).observe({ type: "longtask", buffered: true });
  },
});
try {
  const dir = join(tempDir("qm-bench-large-rvh-"), "basin");
  cpSync(join(repoRoot, "tests", "data", "models", "hbv-crlf"), dir, { recursive: true });
  writeFileSync(join(dir, "model.rvh"), largeRvh());
  const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
  const { page } = browser;
  const opens = [];
  const tasks = [];
  const retypes = [];
  let fields = 0;
  console.log(`load before: ${load()}`);
  for (let r = 0; r < rounds; r++) {
    await page.goto(`${stack.pageOrigin}/project/${project.id}/file/model.rvh`);
    await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
    await page.evaluate(() => (window.__longTasks = []));
    opens.push(
      await page.evaluate(async () => {
        const radio = [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent.trim() === "Visual");
        const t0 = performance.now();
        radio.click();
        while (!document.querySelector('input[aria-label="1 AREA"]')) {
          if (performance.now() - t0 > 60_000) throw new Error("the HRU table did not show within 60 s");
          await new Promise((res) => requestAnimationFrame(res));
        }
        await new Promise((res) => requestAnimationFrame(res));
        return performance.now() - t0;
      }),
    );
    tasks.push(await page.evaluate(() => Math.max(0, ...window.__longTasks.splice(0))));
    fields = await page.locator("input").count();
    // Scroll to row 300 and retype its elevation.
    await page.getByTestId("windowed-table").last().evaluate((el) => (el.scrollTop = 299 * 33));
    const cell = page.getByLabel("300 ELEVATION", { exact: true });
    await cell.click();
    await page.keyboard.press("Control+A");
    await page.keyboard.press("Backspace");
    retypes.push(
      await cell.evaluate(async (input) => {
        const t0 = performance.now();
        input.dispatchEvent(new KeyboardEvent("keydown", { key: "7", bubbles: true }));
        const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(input, "7");
        input.dispatchEvent(new Event("input", { bubbles: true }));
        while (input.value !== "7") await new Promise((res) => requestAnimationFrame(res));
        await new Promise((res) => requestAnimationFrame(res));
        return performance.now() - t0;
      }),
    );
  }
  console.log(`value fields on the page: ${fields} of ${HRUS * 12 + SUBBASINS * 2} values`);
  const results = [
    { what: "open the 4,858-value form", ms: median(opens), goal: 1000 },
    { what: "longest task while opening", ms: median(tasks), goal: 200 },
    { what: "retype a value at row 300", ms: median(retypes), goal: 100 },
  ];
  for (const x of results) console.log(`${x.what}: ratio to goal ${(x.ms / x.goal).toFixed(2)}`);
  report(results);
  console.log(`load after: ${load()}`);
} finally {
  await browser.close();
  await stack.stop();
  cleanupTempDirs();
}
