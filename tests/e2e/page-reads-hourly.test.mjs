// Ten years hourly after a run (87,600 steps of four gauges, tens of MB of
// series): the results pages and the Statistics page draw what they show
// within 30 API requests and read no model file's text; the hydrograph,
// drawn thinned, names the hour of the step under the pointer and shows the
// run's own values there; the Statistics page analyses every scored step of
// the pair it opens on.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, startStack, withPage } from "./harness.mjs";
import { HOURLY_YEARS, hourlyModel, pageReads, runToEnd } from "./page-reads.mjs";

let stack;
let project;

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: hourlyModel() });
  await runToEnd(stack, project.id);
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

const steps = 365 * HOURLY_YEARS * 24;

describe("pages of a ten-year hourly run", () => {
  for (const route of ["results", "results/fit", "statistics"]) {
    it(`${route} draws with at most 30 API requests and no model file's text`, async () => {
      const { asked, longest } = await pageReads(stack, project.id, route, { drawn: true });
      console.log(`ten years hourly, ${route}: ${asked.length} API requests, longest task ${Math.round(longest)} ms`);
      assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
      assert.deepEqual(
        asked.filter((p) => p.startsWith(`GET /api/models/${project.id}/files/`)),
        [],
      );
    });
  }

  it("the hydrograph's tooltip names the step's hour and shows the run's values at it", async () => {
    const series = await apiCall(stack, "GET", `/api/results/${project.id}/hydrographs`);
    assert.ok(series[0].timestamps.length >= steps, `${series[0].timestamps.length} steps`);
    await withPage({ onlyStack: stack }, async (page) => {
      await page.goto(`${stack.pageOrigin}/project/${project.id}/results`);
      const chart = page.getByTestId("hydrograph-chart");
      await chart.locator(".recharts-line-curve").first().waitFor({ timeout: 30_000 });
      await page.getByTestId("chart-drawing").waitFor({ state: "detached", timeout: 30_000 });
      const box = await chart.locator("svg.recharts-surface").first().boundingBox();
      const tip = page.getByTestId("chart-tooltip");
      for (const at of [0.3, 0.55, 0.8]) {
        await page.mouse.move(box.x + box.width * at, box.y + box.height * 0.4);
        await tip.waitFor();
        const title = await tip.locator(":scope > div").first().textContent();
        const values = await tip.locator(":scope > div > span:last-child").allTextContents();
        // The step's own time of day, as the run wrote it.
        assert.match(title, /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/, title);
        const row = series[0].timestamps.indexOf(title);
        assert.ok(row >= 0, `${title} is a step of the run`);
        assert.ok(values.length >= 2, values.join(" | "));
        // Each value shown is one series' value at that step, to the digits shown.
        const atStep = series.map((s) => s.values[row]).filter((v) => typeof v === "number");
        for (const text of values) {
          const shown = text.match(/^-?\d+(?:\.\d+)?$/)?.[0];
          assert.ok(shown, text);
          const half = 0.5 * 10 ** -(shown.split(".")[1]?.length ?? 0);
          assert.ok(
            atStep.some((v) => Math.abs(v - Number(shown)) <= half + 1e-12),
            `${text} at ${title}: the run has ${atStep.join(", ")}`,
          );
        }
      }
      // The ticks are calendar dates of the ten years, not the hours of the steps under them.
      const ticks = await chart.locator(".recharts-xAxis-tick-labels .recharts-cartesian-axis-tick-value").allTextContents();
      assert.ok(ticks.length >= 3, ticks.join(", "));
      assert.ok(
        ticks.every((t) => /\d/.test(t) && !/\d:\d\d/.test(t)),
        ticks.join(", "),
      );
    });
  });

  it("the Statistics page analyses every scored step of its pair", async () => {
    const catalogue = await apiCall(stack, "GET", `/api/results/${project.id}/series-catalog`);
    const pair = catalogue.pairs[0];
    assert.equal(pair.aligned_count, pair.timestamps.length);
    await withPage({ onlyStack: stack }, async (page) => {
      await page.goto(`${stack.pageOrigin}/project/${project.id}/statistics`);
      await page.getByTestId("statistics-panel-area").waitFor({ timeout: 30_000 });
      await page.getByText(`${pair.label} (simulated flow on the ${pair.aligned_count.toLocaleString("en-US")} observed days)`).waitFor();
    });
  });
});
