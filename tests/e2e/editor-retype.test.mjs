// A user who clears a value and types a new one, in each visual form and in
// Source mode, on the small real-shaped model of tests/data/models/hbv-crlf
// (CRLF files, no final newline, an HBV parameter file, observations and a
// reservoir in sub-folders): on disk only the retyped value differs, every
// other byte and line end kept.
import assert from "node:assert/strict";
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
let project;
let modelDir;

const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const onDisk = (name) => readFileSync(join(modelDir, name), "utf8");

before(async () => {
  stack = await startStack();
  modelDir = join(tempDir("qm-e2e-retype-"), "hbv");
  cpSync(join(repoRoot, "tests", "data", "models", "hbv-crlf"), modelDir, { recursive: true });
  // An initial-conditions file the form can write (the model's own holds blocks it shows read-only).
  writeFileSync(join(modelDir, "uniform.rvc"), ":UniformInitialConditions SOIL[0] 0.3\r\n:UniformInitialConditions SNOW 0.0\r\n");
  // Two channel cross-sections (CRLF, comments, one written with commas).
  cpSync(join(repoRoot, "tests", "data", "models", "channel-profiles", "channels.rvp"), join(modelDir, "channels.rvp"));
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

async function open(page, name, mode) {
  await page.goto(url(`/project/${project.id}/file/${encodeURIComponent(name)}`));
  await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
  await page.getByRole("radio", { name: mode }).click();
}

async function save(page, name, label = "Save changes") {
  await page.getByRole("button", { name: label, exact: true }).click();
  await page.locator("[data-sonner-toast]").filter({ hasText: "File saved" }).filter({ hasText: name }).first().waitFor();
}

/**
 * Selects the field's text, deletes it and checks the field is empty (a table
 * value also says why nothing is written yet), then types `typed`.
 */
async function retype(page, field, typed, held) {
  await field.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.press("Backspace");
  assert.equal(await field.inputValue(), "");
  if (held) await page.getByRole("alert").filter({ hasText: "Type a value" }).first().waitFor();
  await field.pressSequentially(typed);
  assert.equal(await field.inputValue(), typed);
}

describe("clearing and retyping a value", () => {
  const cases = [
    ["model.rvp", (page) => page.locator("#Global\\ parameters-0"), "0.05", "0.07", ":GlobalParameter SNOW_SWI 0.05\r\n", ":GlobalParameter SNOW_SWI 0.07\r\n"],
    ["model.rvp", (page) => page.getByLabel("[DEFAULT] MELT_FACTOR", { exact: true }), "1.716506E+01", "1.716507E+01", "1.716506E+01", "1.716507E+01"],
    ["model.rvh", (page) => page.getByLabel("1 LATITUDE", { exact: true }), "49.723", "49.724", "   49.723,", "   49.724,"],
    ["model.rvt", (page) => page.locator("#gauge-0-Latitude"), "49.723", "49.724", ":Latitude 49.723\r\n", ":Latitude 49.724\r\n"],
    ["uniform.rvc", (page) => page.locator("#rvc-uniform-0"), "0.3", "0.35", "SOIL[0] 0.3\r\n", "SOIL[0] 0.35\r\n"],
    ["channels.rvp", (page) => page.getByLabel("CHN_MAIN survey point 2 bed elevation", { exact: true }), "101.0", "100.75", "    12.5    101.0\r\n", "    12.5    100.75\r\n"],
    ["channels.rvp", (page) => page.getByLabel("CHN_TRIB bed slope", { exact: true }), "4.5E-03", "5E-03", "  :Bedslope, 4.5E-03\r\n", "  :Bedslope, 5E-03\r\n"],
    ["model.rvi", (page) => page.locator("#rvi-run-name"), "hbvtest", "hbvrun", ":RunName               hbvtest\r\n", ":RunName               hbvrun\r\n"],
  ];
  for (const [name, field, old, typed, before, after] of cases) {
    it(`${name}: ${old} becomes ${typed}, nothing else changes`, async () => {
      const original = onDisk(name);
      await withPage(async (page) => {
        await open(page, name, "Visual");
        assert.equal(await page.getByTestId("visual-parity").innerText(), "Visual edits safe");
        const input = field(page);
        assert.equal(await input.inputValue(), old);
        // The .rvi form takes an optional line out while its field is empty and puts it back in place.
        await retype(page, input, typed, name !== "model.rvi");
        await save(page, name);
      });
      assert.equal(onDisk(name), original.replace(before, after));
    });
  }

  it("a one-token edit in Source mode keeps the CRLF line ends of every other line", async () => {
    const original = onDisk("model.rvi");
    await withPage(async (page) => {
      await open(page, "model.rvi", "Source");
      await page.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type(" KLING_GUPTA");
      await save(page, "model.rvi", "Save");
    });
    assert.equal(onDisk("model.rvi"), `${original} KLING_GUPTA`);
  });

  it("opening the project reads the model's own texts, and a sub-folder file's text only when it is opened", async () => {
    const reads = [];
    await withPage(async (page) => {
      const prefix = `/api/models/${project.id}/files/`;
      page.on("request", (r) => {
        const path = decodeURIComponent(new URL(r.url()).pathname);
        if (path.startsWith(prefix)) reads.push(path.slice(prefix.length));
      });
      await page.goto(url(`/project/${project.id}`));
      await page.waitForLoadState("networkidle");
      await open(page, "model.rvt", "Visual");
      await page.waitForLoadState("networkidle");
      assert.deepEqual(
        reads.filter((n) => n.includes("/")),
        [],
      );
      assert.ok(reads.includes("model.rvi") && reads.includes("model.rvt"), reads.join(", "));
      await page.goto(url(`/project/${project.id}/file/${encodeURIComponent("res/lower_reservoir.rvh")}`));
      await page.getByTestId("raven-code-editor").locator(".cm-content").getByText(":Reservoir", { exact: false }).first().waitFor();
      assert.ok(reads.includes("res/lower_reservoir.rvh"));
      assert.ok(!reads.some((n) => n.startsWith("data_obs/")), reads.join(", "));
    });
  });

  it("lists and opens the observations and the reservoir the model reaches in its sub-folders", async () => {
    const names = (await call("GET", `/api/models/${project.id}/files`)).map((f) => f.filename);
    for (const n of ["data_obs/flow_1.rvt", "data_obs/met_1.rvt", "res/lower_reservoir.rvh"]) assert.ok(names.includes(n), n);
    await withPage(async (page) => {
      await open(page, "model.rvt", "Visual");
      await page.getByRole("link", { name: "Open data_obs/flow_1.rvt" }).first().click();
      await page.waitForURL(/data_obs%2Fflow_1\.rvt/);
      await page.getByRole("radio", { name: "Visual" }).click();
      const values = page.getByTestId("observation-values");
      await values.getByText("3 observed values").waitFor();
      await values.getByText("2000-01-03 00:00:00").waitFor();
    });
  });
});
