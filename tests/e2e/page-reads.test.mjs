// The pages that show results, the Statistics page, the map and the layout
// read what they show.
// A model of twelve gauges (each its own forcing file and observation file)
// after a run, and a model whose .rvt redirects to a hundred observation
// files in a sub-folder: each page opens in headless Chromium with few API
// requests; the results pages and the map read no model file's text, the
// layout only the model's own files. The editor still opens a file when asked.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, startStack, withPage } from "./harness.mjs";
import { GAUGES, OBSERVATIONS, PAGES, hundredObservationModel, pageReads, runToEnd, twelveGaugeModel } from "./page-reads.mjs";

let stack;
const url = (path) => stack.pageOrigin + path;
const textReads = (asked, projectId) => asked.filter((p) => p.startsWith(`GET /api/models/${projectId}/files/`));

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("pages of a twelve-gauge model after a run read what they show", () => {
  let project;
  before(async () => {
    project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: twelveGaugeModel() });
    await runToEnd(stack, project.id);
    const facts = await apiCall(stack, "GET", `/api/models/${project.id}/facts`);
    assert.equal(facts.gauges.length, GAUGES, "the server reads twelve gauges");
    const metrics = await apiCall(stack, "GET", `/api/results/${project.id}/metrics`);
    assert.equal(metrics.pair_metrics.length, GAUGES, "the run scores twelve gauges");
  });

  for (const route of PAGES) {
    it(`${route} sends at most 30 API requests${route === "layout" ? " and reads only the model's own files" : " and no model file's text"}`, async () => {
      const { asked, longest } = await pageReads(stack, project.id, route);
      const texts = textReads(asked, project.id);
      console.log(`twelve gauges, ${route}: ${asked.length} API requests, ${texts.length} model-file texts, longest task ${Math.round(longest)} ms`);
      assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
      // The output's integrity report, which the console's problems show on every page and the results' checks
      // too, is read once: the runs as the page first reads them ask for it no second time.
      const integrity = `GET /api/results/${project.id}/integrity`;
      assert.equal(asked.filter((p) => p === integrity).length, 1, asked.join("\n"));
      // The diagram draws the model's processes and classes from the .rvi and .rvp, which the server's facts leave out.
      const allowed =
        route === "layout" ? new Set(["rvi", "rvp", "rvh", "rvt", "rvc"].map((e) => `GET /api/models/${project.id}/files/Twelve.${e}`)) : new Set();
      assert.deepEqual(
        texts.filter((p) => !allowed.has(p)),
        [],
      );
      if (route === "layout") {
        // The readiness check that the run workflow and the diagram both show is made once for the page, and
        // the sensitivity state (the stored result and a running analysis's progress) is read once for both.
        const id = project.id;
        const reads = [
          `GET /api/projects/${id}`,
          `GET /api/models/${id}/files`,
          `GET /api/models/${id}/facts`,
          `GET /api/data/${id}/files`,
          "POST /api/diagnostics/validate",
          `GET /api/calibration/projects/${id}/sensitivity`,
        ];
        assert.deepEqual(
          reads.map((r) => asked.filter((p) => p === r).length),
          reads.map(() => 1),
          asked.join("\n"),
        );
      }
    });
  }

  it("a gauge's popup on the map reads that gauge's forcing file when it opens, and only that one", async () => {
    await withPage({ onlyStack: stack }, async (page) => {
      const asked = [];
      page.on("request", (r) => {
        const u = new URL(r.url());
        if (u.pathname.startsWith(`/api/models/${project.id}/files/`))
          asked.push(decodeURIComponent(u.pathname.slice(`/api/models/${project.id}/files/`.length)));
      });
      await page.goto(url(`/project/${project.id}/map`));
      await page.locator("path[data-layer=meteo_gauges]").first().waitFor();
      assert.deepEqual(asked, []);
      await page.locator("path[data-layer=meteo_gauges]").first().dispatchEvent("click");
      const popup = page.getByTestId("map-popup").last();
      await popup.getByText(/Forcing time series/i).waitFor();
      const forcing = asked.filter((n) => /^Forcing\d+\.rvt$/.test(n));
      assert.equal(forcing.length, 1, asked.join(", "));
      assert.ok(!asked.some((n) => n.startsWith("data_obs/")), "no observation file");
    });
  });
});

describe("pages of a model with a hundred observation files read none of them", () => {
  let project;
  before(async () => {
    project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: hundredObservationModel() });
  });

  for (const route of PAGES) {
    it(`${route} sends at most 30 API requests and reads none of the observation files`, async () => {
      const { asked, longest } = await pageReads(stack, project.id, route);
      const observationReads = asked.filter((p) => p.includes("/files/data_obs/"));
      console.log(
        `hundred observation files, ${route}: ${asked.length} API requests, ${observationReads.length} observation-file reads, longest task ${Math.round(longest)} ms`,
      );
      assert.deepEqual(observationReads, []);
      assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
    });
  }
});
