// The visual .rvp, .rvc and .rvt forms on a real model (Irondequoit, copied
// from the shared fixtures): a class and a parameter column added to the
// .rvp, an HRU override to the .rvc and a gauge to the .rvt, each saved from
// its form; on disk only the added lines and columns differ, in the files'
// own CRLF line endings. An attach request is completed in the draft, and a
// CSV chosen on an external gauge replaces the file's inline rows.
import assert from "node:assert/strict";
import { cpSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, SHARED_DIR, apiCall, cleanupTempDirs, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

const skip = SHARED_DIR ? false : "needs ../shared beside the clone (its Irondequoit model); QM_SHARED_DIR names another";

let stack;
let shots;
let project;
let modelDir;
const original = {};

const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const onDisk = (name) => readFileSync(join(modelDir, name), "utf8");

before(async () => {
  if (skip) return;
  stack = await startStack();
  shots = screenshotDir();
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  modelDir = join(tempDir("qm-e2e-forms-"), "Irondequoit");
  cpSync(join(SHARED_DIR, "fixtures", "raven", "models", "Irondequoit"), modelDir, { recursive: true });
  for (const ext of ["rvp", "rvc", "rvt"]) original[ext] = onDisk(`Irondequoit.${ext}`);
  project = await call("POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

/**
 * The lines of `after` that are not in `before` and where they stand, for a
 * text that only gained lines or had lines changed in place.
 */
function gained(before, after) {
  const a = before.split("\n");
  const b = after.split("\n");
  const out = [];
  let i = 0;
  b.forEach((line, j) => {
    if (a[i] === line) i++;
    else out.push([j, line]);
  });
  assert.equal(i, a.length, "every line of the file is still there, in order");
  return out;
}

async function openVisual(page, name) {
  await page.goto(url(`/project/${project.id}/file/${name}`));
  await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
  await page.getByRole("radio", { name: "Visual" }).click();
  assert.equal(await page.getByTestId("visual-parity").innerText(), "Visual edits safe");
}

async function save(page, name) {
  await page.getByRole("button", { name: "Save changes" }).click();
  await page.locator("[data-sonner-toast]").filter({ hasText: "File saved" }).filter({ hasText: name }).first().waitFor();
}

async function choose(page, trigger, option) {
  await trigger.click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

async function shoot(page, name) {
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  await page.screenshot({ path: join(shots, `${name}.png`), fullPage: true });
}

describe("visual model forms on a real model", { skip }, () => {
  it("adds a soil class and a land-use parameter column in the .rvp and saves only those lines and columns", async () => {
    await withPage(async (page) => {
      await openVisual(page, "Irondequoit.rvp");
      const soil = page.getByTestId("soil-classes").getByTestId("class-card");
      assert.equal(await soil.count(), 4);
      await page.getByRole("button", { name: "Add soil class" }).click();
      await soil.nth(4).waitFor();
      assert.equal(await page.getByLabel("Soil classes 5 name").inputValue(), "SOIL_5");
      await choose(page, page.getByRole("combobox", { name: "Add parameter to land use parameters" }), "GAMMA_SHAPE");
      await page.getByTestId("landuse-parameters").getByLabel("[DEFAULT] GAMMA_SHAPE").waitFor();
      await page.getByTestId("landuse-parameters").getByLabel("[DEFAULT] GAMMA_SHAPE").fill("2.5");
      await shoot(page, "visual-forms-rvp");
      await save(page, "Irondequoit.rvp");
    });
    const after = onDisk("Irondequoit.rvp");
    const before = original.rvp;
    const a = before.split("\n");
    const b = after.split("\n");
    assert.equal(b.length, a.length + 1, "one line added");
    const soilAt = a.indexOf("   SOIL_GW  \r") + 1;
    assert.equal(b[soilAt], "   SOIL_5\r");
    const rest = b.filter((_, i) => i !== soilAt);
    const changed = a.flatMap((line, i) => (line === rest[i] ? [] : [[line, rest[i]]]));
    assert.deepEqual(changed, [
      [" :Parameters, GR4J_X4, MELT_FACTOR \r", " :Parameters, GR4J_X4, MELT_FACTOR, GAMMA_SHAPE \r"],
      [" :Units     ,       d,      mm/d/C     \r", " :Units     ,       d,      mm/d/C,        none     \r"],
      ["   [DEFAULT],    2.09,        7.73\r", "   [DEFAULT],    2.09,        7.73,         2.5\r"],
    ]);
  });

  it("adds an HRU override in the .rvc, a table of its own after the uniform values", async () => {
    await withPage(async (page) => {
      await openVisual(page, "Irondequoit.rvc");
      assert.equal(await page.getByTestId("hru-override").count(), 0);
      await page.getByRole("button", { name: "Add HRU override" }).click();
      await page.getByTestId("hru-override").waitFor();
      await page.getByLabel("HRU 1 Soil Layer 1 (mm)", { exact: true }).fill("120");
      await shoot(page, "visual-forms-rvc");
      await save(page, "Irondequoit.rvc");
    });
    const lines = gained(original.rvc.replace(/13\.78$/, "13.78\r"), onDisk("Irondequoit.rvc")).map(([, l]) => l);
    assert.deepEqual(lines, [
      "\r",
      "# HRU-specific Initial Conditions\r",
      ":HRUStateVariableTable\r",
      "  :Attributes SOIL[0] SOIL[1] SNOW SNOW_LIQ TEMPERATURE\r",
      "  :Units      mm      mm      mm   mm       C\r",
      "  1,          120,   100.0,  0.0, 0.0,     0.0\r",
      ":EndHRUStateVariableTable",
    ]);
  });

  it("adds a gauge to the .rvt after the model's own gauge and keeps the observation redirect", async () => {
    await withPage(async (page) => {
      await openVisual(page, "Irondequoit.rvt");
      const gauges = page.getByTestId("gauge-card");
      assert.equal(await gauges.count(), 1);
      assert.equal(await page.getByTestId("station-card").count(), 1);
      await page.getByRole("button", { name: "Add gauge" }).click();
      await gauges.nth(1).waitFor();
      assert.equal(await page.getByLabel("Gauge 2 name").inputValue(), "Gauge_2");
      await page.locator("#gauge-1-file").fill("extra_forcing.rvt");
      await shoot(page, "visual-forms-rvt");
      await save(page, "Irondequoit.rvt");
    });
    assert.deepEqual(gained(original.rvt, onDisk("Irondequoit.rvt")), [
      [6, ":Gauge Gauge_2\r"],
      [7, "  :Latitude       45.0000\r"],
      [8, "  :Longitude      -75.0000\r"],
      [9, "  :Elevation      100.0\r"],
      [10, "  :RedirectToFile extra_forcing.rvt\r"],
      [11, ":EndGauge\r"],
    ]);
  });

  it("completes an attach request: the .rvt opens in Visual mode, its first gauge reads the file in the draft at once, and the request leaves the address", async () => {
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/file/Irondequoit.rvt?rvtRole=forcing&rvtAttach=climate.rvt`));
      await page.getByTestId("rvt-form").waitFor();
      await page.waitForURL((u) => u.search === "");
      assert.equal(await page.locator("#gauge-0-file").inputValue(), "climate.rvt");
      const draft = await page.evaluate((id) => JSON.parse(localStorage.getItem(`tarnlight:model-drafts:v1:${id}`) ?? "{}"), project.id);
      const saved = onDisk("Irondequoit.rvt");
      assert.equal(draft["Irondequoit.rvt"], saved.replace("  :RedirectToFile IrondequoitGauge.rvt\r", "  :RedirectToFile climate.rvt\r"));
      await page.getByRole("button", { name: "Revert" }).click();
      assert.equal(await page.locator("#gauge-0-file").inputValue(), "IrondequoitGauge.rvt");
    });
  });

  it("parses a CSV chosen on an external gauge into the file's inline series and saves only those rows and the header's count and start", async () => {
    const manifest = [
      ":Gauge Inline",
      "  :Elevation 172",
      "  :MultiData",
      "    2000-01-01 00:00:00 1.0 2",
      "    :Parameters PRECIP TEMP_MAX TEMP_MIN",
      "    :Units mm/d C C",
      "    1 2 3",
      "    4 5 6",
      "  :EndMultiData",
      ":EndGauge",
      ":Gauge Station",
      "  :RedirectToFile IrondequoitGauge.rvt",
      ":EndGauge",
      ":RedirectToFile IrondequoitObserved.rvt",
      "",
    ].join("\r\n");
    writeFileSync(join(modelDir, "Mixed.rvt"), manifest);
    await withPage(async (page) => {
      await openVisual(page, "Mixed.rvt");
      assert.equal(await page.getByRole("button", { name: "Parse CSV into inline editor" }).count(), 1, "only the external gauge offers it");
      // The catalogue lists no data file yet: the chooser offers none, the field keeps the model's own fragment.
      assert.equal(await page.getByRole("combobox", { name: "Forcing data file" }).innerText(), "Select a data file");
      assert.equal(await page.locator("#gauge-1-file").inputValue(), "IrondequoitGauge.rvt");
      const chooser = page.waitForEvent("filechooser");
      await page.getByRole("button", { name: "Parse CSV into inline editor" }).click();
      await (await chooser).setFiles({ name: "rain.csv", mimeType: "text/csv", buffer: Buffer.from("# station 7\ndate,precip,tmax,tmin\n2012-03-01,2.5,9,-1\n2012-03-02,0,11.5,1\n2012-03-03,x,8,-3\n") });
      await page.getByText("3 data points").waitFor();
      assert.equal(await page.getByLabel("Row 2 temp max").inputValue(), "11.5");
      await save(page, "Mixed.rvt");
    });
    assert.equal(
      onDisk("Mixed.rvt"),
      manifest.replace("2000-01-01 00:00:00 1.0 2", "2012-03-01 00:00:00 1.0 3").replace("    1 2 3\r\n    4 5 6", "    2.5 9 -1\r\n    0 11.5 1\r\n    0 8 -3"),
    );
  });

  it("shows the observation fragment read-only", async () => {
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/file/IrondequoitObserved.rvt`));
      await page.getByRole("radio", { name: "Visual" }).click();
      assert.equal(await page.getByTestId("visual-parity").innerText(), "Read-only");
      assert.equal(await page.getByRole("button", { name: "Add station" }).isDisabled(), true);
      assert.equal(await page.getByRole("button", { name: "Save changes" }).isDisabled(), true);
    });
  });
});
