// Editor widgets that must not mislead or write what the user did not ask
// for, in headless Chromium: one click on the overview's missing .rvd row
// asks before writing a file Raven never reads, and a gauge whose series are
// in an :EnsimTimeSeries .tb0 shows that file, not an empty inline series.
import assert from "node:assert/strict";
import { chmodSync, cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
let project;
let modelDir;
const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const listed = async () => (await call("GET", `/api/models/${project.id}/files`)).map((f) => f.filename).sort();

before(async () => {
  stack = await startStack();
  modelDir = join(tempDir("qm-e2e-widgets-"), "Multigauge");
  cpSync(join(repoRoot, "tests", "data", "multigauge"), modelDir, { recursive: true });
  chmodSync(modelDir, 0o755);
  const rvt = readFileSync(join(modelDir, "Multigauge.rvt"), "utf8").replace(":RedirectToFile MultigaugeForcing.rvt", ":EnsimTimeSeries forcing.tb0");
  writeFileSync(join(modelDir, "Multigauge.rvt"), rvt);
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

describe("editor widgets", () => {
  it("asks before writing a missing .rvd, and writes nothing when told not to", async () => {
    await withPage({ onlyStack: stack }, async (page) => {
      const before = await listed();
      await page.goto(url(`/project/${project.id}/config`));
      await page.getByTestId("model-kind-row").filter({ hasText: "Data assimilation" }).click();
      const dialog = page.getByRole("dialog", { name: "Create model.rvd?" });
      await dialog.waitFor();
      await dialog.getByRole("button", { name: "Cancel" }).click();
      await dialog.waitFor({ state: "hidden" });
      assert.deepEqual(await listed(), before);
    });
  });

  it("shows the .tb0 an :EnsimTimeSeries gauge reads instead of an empty inline series", async () => {
    await withPage({ onlyStack: stack }, async (page) => {
      await page.goto(url(`/project/${project.id}/file/Multigauge.rvt`));
      await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
      await page.getByRole("radio", { name: "Visual" }).click();
      await page.getByTestId("rvt-form").waitFor();
      assert.equal(await page.locator("#gauge-0-file").inputValue(), "forcing.tb0");
      await page.getByTestId("redirected-series").getByRole("link", { name: "Open forcing.tb0" }).waitFor();
      assert.equal(await page.getByText(/No data points/).count(), 0);
    });
  });
});
