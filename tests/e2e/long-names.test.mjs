// Projects whose names fill a file name: a folder of 230 characters, one named
// in Japanese ("流域モデル 試験", 3 bytes a character in UTF-8) and one of 85
// Japanese characters (255 bytes, the most ext4 holds in a name), each opened
// as a project named after its folder. Each is run, its results read, a
// report made in every format and every page opened in headless Chromium:
// no API answer is a failure, no page throws, and every name the program
// derives (the report files, a new project's folder) fits in 255 bytes.
import assert from "node:assert/strict";
import { chmodSync, cpSync, existsSync, readdirSync } from "node:fs";
import { basename, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";
import { runToEnd } from "./page-reads.mjs";

const NAMES = [
  ["230 characters", "Upper Grand River basin calibration study, ".repeat(6).slice(0, 229) + "X"],
  ["Japanese", "流域モデル 試験"],
  ["255 bytes of Japanese", "流域モデル".repeat(17)],
];
const PAGES = [
  "",
  "config",
  "config/editor",
  "run",
  "results",
  "results/fit",
  "results/diagnostics",
  "results/reports",
  "layout",
  "map",
  "statistics",
  "calibration",
  "sensitivity",
];
const bytes = (s) => Buffer.byteLength(s, "utf8");

let stack;
const call = (method, path, body) => apiCall(stack, method, path, body);

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

/** The multigauge model in a folder of the given name. */
function modelFolder(name) {
  const dir = join(tempDir("qm-e2e-names-"), name);
  cpSync(join(repoRoot, "tests", "data", "multigauge"), dir, { recursive: true });
  chmodSync(dir, 0o755);
  for (const f of readdirSync(dir)) chmodSync(join(dir, f), 0o644);
  return dir;
}

for (const [what, name] of NAMES) {
  describe(`a project of ${what} (${bytes(name)} bytes)`, () => {
    let project;
    before(async () => {
      project = await call("POST", "/api/projects/open-folder", { path: modelFolder(name) });
    });

    it("is named after its folder, runs, and its results and reports are read", async () => {
      assert.equal(project.name, name);
      assert.equal(basename(project.workspace_path), name);
      await runToEnd(stack, project.id);
      const metrics = await call("GET", `/api/results/${project.id}/metrics`);
      assert.equal(metrics.pair_metrics.length, 3, "three gauges scored");
      for (const answer of ["hydrographs", "diagnostics", "water-balance?width=800", "series-catalog", "run-history", "integrity", "files"])
        await call("GET", `/api/results/${project.id}/${answer}`);
      for (const format of ["pdf", "docx", "markdown", "pptx"]) {
        const made = await call("POST", "/api/reporting/generate", { project_id: project.id, format });
        assert.ok(bytes(made.filename) <= 255, `${format}: ${made.filename}`);
        const r = await fetch(`${stack.apiOrigin}/api/reporting/download/${encodeURIComponent(made.filename)}`, {
          headers: { "X-Quillmoor-Token": stack.token },
        });
        assert.equal(r.status, 200, `${format} downloads`);
        assert.ok((await r.arrayBuffer()).byteLength > 0);
      }
      for (const kind of ["text", "markdown"]) {
        const quick = await call("POST", `/api/reporting/${project.id}/${kind}`, {});
        assert.ok(quick.content.includes(name), `the ${kind} report names the project`);
      }
    });

    it("opens every page without a failed request or an error", async () => {
      await withPage({ onlyStack: stack }, async (page) => {
        const failed = [];
        page.on("response", (r) => {
          if (r.status() >= 400 && r.url().startsWith(stack.apiOrigin))
            failed.push(`${r.status()} ${r.request().method()} ${decodeURIComponent(new URL(r.url()).pathname)}`);
        });
        for (const route of PAGES) {
          await page.goto(`${stack.pageOrigin}/project/${project.id}/${route}`);
          await page.waitForLoadState("networkidle");
          assert.equal(await page.getByTestId("app-frame").count(), 1, `${route || "overview"} shows the frame`);
        }
        assert.deepEqual(failed, []);
      });
    });

    it("as a new project of the same name, gets a folder whose name fits", async () => {
      const made = await call("POST", "/api/projects", { name, model_type: "HBV" });
      assert.equal(made.name, name);
      assert.ok(bytes(basename(made.workspace_path)) <= 255, made.workspace_path);
      assert.ok(existsSync(made.workspace_path));
      const report = await call("POST", "/api/reporting/generate", { project_id: made.id, format: "pdf" });
      assert.ok(bytes(report.filename) <= 255, report.filename);
    });
  });
}
