// The pages that show results, the map and the layout read what they show: a
// model whose .rvt redirects to a hundred observation files in a sub-folder
// opens each of them in headless Chromium with few API requests and without
// reading those files' text; the editor still opens one when asked.
import assert from "node:assert/strict";
import { chmodSync, cpSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
let project;
const url = (path) => stack.pageOrigin + path;
const OBSERVATIONS = 100;

before(async () => {
  stack = await startStack();
  const dir = join(tempDir("qm-e2e-page-reads-"), "Multigauge");
  cpSync(join(repoRoot, "tests", "data", "multigauge"), dir, { recursive: true });
  chmodSync(dir, 0o755);
  mkdirSync(join(dir, "data_obs"));
  const lines = [];
  for (let i = 1; i <= OBSERVATIONS; i++) {
    writeFileSync(join(dir, "data_obs", `flow_${i}.rvt`), `:ObservationData HYDROGRAPH ${i} m3/s\n2000-01-01 00:00:00 1.0 2\n1.0\n2.0\n:EndObservationData\n`);
    lines.push(`:RedirectToFile data_obs/flow_${i}.rvt`);
  }
  writeFileSync(join(dir, "Multigauge.rvt"), `${readFileSync(join(dir, "Multigauge.rvt"), "utf8")}\n${lines.join("\n")}\n`);
  project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("pages read what they show", () => {
  for (const route of ["results", "results/fit", "results/diagnostics", "map", "layout"]) {
    it(`${route} sends at most 30 API requests and reads none of the observation files`, async () => {
      // The longest main-thread task is printed beside the counts (a figure, not a test: speed goals live in bench/).
      const initScript = () => {
        window.__longest = 0;
        new PerformanceObserver((l) => l.getEntries().forEach((e) => (window.__longest = Math.max(window.__longest, e.duration)))).observe({
          type: "longtask",
          buffered: true,
        });
      };
      await withPage({ onlyStack: stack, initScript }, async (page) => {
        const asked = [];
        page.on("request", (r) => {
          const u = new URL(r.url());
          if (u.pathname.startsWith("/api/")) asked.push(decodeURIComponent(u.pathname));
        });
        await page.goto(url(`/project/${project.id}/${route}`));
        await page.waitForLoadState("networkidle");
        const observationReads = asked.filter((p) => p.includes("/files/data_obs/"));
        const longest = await page.evaluate(() => window.__longest);
        if (process.env.QM_E2E_LIST_REQUESTS) console.log(asked.join("\n"));
        console.log(`${route}: ${asked.length} API requests, ${observationReads.length} observation-file reads, longest task ${Math.round(longest)} ms`);
        assert.deepEqual(observationReads, []);
        assert.ok(asked.length <= 30, `${asked.length} requests:\n${asked.join("\n")}`);
      });
    });
  }
});
