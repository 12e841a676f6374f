// The model file editor in headless Chromium against a real quillmoor-api: the
// visual .rvp and .rvi forms write only the values the user changed, drafts
// survive a reload and feed the files column, Source mode colours, saves and
// reverts, processes and HRUs are added and removed line by line, and the
// entry route, the new-file wizard and the templates menu create files. A
// draft restored after a reload is never saved over a change made on disk
// since: the user reloads the disk text or overwrites it, by choice.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, screenshotDir, startStack, withPage } from "./harness.mjs";

let stack;
let shots;
let project;

const call = (method, path, body) => apiCall(stack, method, path, body);
const fileText = async (name) => (await call("GET", `/api/models/${project.id}/files/${name}`)).content;

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  project = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

async function shoot(page, name) {
  await page.addStyleTag({ content: "*, *::before, *::after { transition: none !important; animation: none !important; }" });
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.classList.toggle("dark", s === "dark"), scheme);
    await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
  }
  await page.evaluate(() => document.documentElement.classList.remove("dark"));
}

/** The lines that differ between two texts of the same length in lines. */
function changedLines(before, after) {
  const a = before.split("\n");
  const b = after.split("\n");
  assert.equal(b.length, a.length, "no line added or removed");
  return a.flatMap((line, i) => (line === b[i] ? [] : [[line, b[i]]]));
}

const url = (path) => stack.pageOrigin + path;
const edited = (page) =>
  page.getByTestId("files-panel").getByTestId("file-row").filter({ hasText: "Edited" }).evaluateAll((rows) => rows.map((r) => r.innerText.split("\n")[0].trim()));

describe("model file editor", () => {
  it("opens files from the setup overview, edits a parameter and the run name in the visual forms, keeps the drafts over a reload and saves only those tokens", async () => {
    const rvpBefore = await fileText("model.rvp");
    const rviBefore = await fileText("model.rvi");
    await withPage(async (page) => {
      // The setup overview: one row per kind, each opening its file.
      await page.goto(url(`/project/${project.id}/config`));
      const kinds = page.getByTestId("model-kind-row");
      await kinds.first().waitFor();
      assert.deepEqual(
        (await kinds.allInnerTexts()).map((t) => t.replace(/\s+/g, " ").trim()),
        [
          "Main configuration model.rvi Simulation settings, hydrologic processes, and run control Configured Edit",
          "Parameters model.rvp Soil, vegetation, and land use parameters Configured Edit",
          "Watershed structure model.rvh Subbasins, HRUs, and watershed topology Configured Edit",
          "Time series data model.rvt Meteorological and forcing data Configured Edit",
          "Initial conditions model.rvc Initial state variables (recommended unless set in RVI) Configured Review",
          "Data assimilation .rvd Observation data for assimilation workflows Optional Create",
        ],
      );
      await shoot(page, "editor-setup-overview");
      await kinds.filter({ hasText: "Parameters" }).click();
      await page.waitForURL("**/file/model.rvp");
      await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
      await page.getByRole("radio", { name: "Visual" }).click();
      assert.equal(await page.getByTestId("visual-parity").innerText(), "Visual edits safe");
      const cell = page.getByTestId("visual-editor").locator("td input").first();
      const old = await cell.inputValue();
      const label = await cell.getAttribute("aria-label");
      await cell.fill("0.777");
      await shoot(page, "editor-rvp-visual");

      await page.getByTestId("files-panel").getByRole("link", { name: /model\.rvi/ }).click();
      await page.waitForURL("**/file/model.rvi");
      await page.getByRole("radio", { name: "Visual" }).click();
      const runName = page.getByLabel("Run name");
      const oldRun = await runName.inputValue();
      await runName.fill("fe_check_run");
      await shoot(page, "editor-rvi-visual");
      assert.deepEqual(await edited(page), ["model.rvi", "model.rvp"]);
      assert.equal(await page.getByRole("button", { name: /Save & run/ }).count(), 1, "the run button offers to save first");

      // Drafts outlive a reload and reopen in the form they were made in.
      await page.reload();
      await page.getByRole("radio", { name: "Visual" }).click();
      assert.equal(await page.getByLabel("Run name").inputValue(), "fe_check_run");
      assert.deepEqual(await edited(page), ["model.rvi", "model.rvp"]);
      assert.equal(await fileText("model.rvi"), rviBefore, "nothing written before Save");

      await page.getByRole("button", { name: "Save changes" }).click();
      await page.getByText("File saved").first().waitFor();
      await page.getByTestId("files-panel").getByRole("link", { name: /model\.rvp/ }).click();
      await page.getByRole("radio", { name: "Visual" }).click();
      assert.equal(await page.getByLabel(label).inputValue(), "0.777");
      await page.getByRole("button", { name: "Save changes" }).click();
      await page.waitForFunction(() => !document.querySelector("[data-testid=files-panel]")?.textContent?.includes("Edited"));

      const rvp = changedLines(rvpBefore, await fileText("model.rvp"));
      assert.equal(rvp.length, 1);
      assert.equal(rvp[0][1], rvp[0][0].replace(old, "0.777"));
      const rvi = changedLines(rviBefore, await fileText("model.rvi"));
      assert.deepEqual(rvi, [[rvi[0][0], rvi[0][0].replace(oldRun, "fe_check_run")]]);
      assert.equal(await page.evaluate((id) => localStorage.getItem(`tarnlight:model-drafts:v1:${id}`), project.id), null, "no drafts left");
    });
  });

  it("colours and folds Raven source, reverts a draft, saves a source edit, and creates, deletes and uploads files", async () => {
    await withPage(async (page) => {
      await page.goto(url(`/project/${project.id}/file/model.rvi`));
      const editor = page.getByTestId("raven-code-editor");
      await editor.locator(".cm-content").waitFor();
      const save = page.getByRole("button", { name: "Save", exact: true });
      assert.equal(await save.isDisabled(), true, "nothing to save yet");
      // Commands and process lists are coloured and the process block folds.
      const colour = (word) =>
        editor.locator(".cm-line span", { hasText: word }).first().evaluate((el) => getComputedStyle(el).color);
      assert.notEqual(await colour(":HydrologicProcesses"), await editor.locator(".cm-content").evaluate((el) => getComputedStyle(el).color));
      assert.ok((await editor.locator(".cm-foldGutter span[title]").count()) >= 1, "a begin/end block can fold");
      await shoot(page, "editor-rvi-source");

      await editor.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\n# checked by hand");
      assert.equal(await save.isDisabled(), false);
      assert.deepEqual(await edited(page), ["model.rvi"]);
      await page.getByRole("button", { name: "Revert" }).click();
      assert.deepEqual(await edited(page), []);
      assert.equal(await save.isDisabled(), true);

      // One draft, two modes: an output ticked in the form is a line in the source.
      await page.getByRole("radio", { name: "Visual" }).click();
      const snow = page.getByRole("checkbox", { name: /Snowpack \(SNOW\)/ });
      assert.equal(await snow.getAttribute("aria-checked"), "false");
      await snow.click();
      await page.getByRole("heading", { name: "Output options" }).scrollIntoViewIfNeeded();
      await shoot(page, "editor-rvi-output-options");
      await page.getByRole("radio", { name: "Source" }).click();
      await editor.getByText(":CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED").waitFor();
      await page.getByRole("button", { name: "Revert" }).click();
      assert.equal(await editor.getByText(":CustomOutput").count(), 0);

      await editor.locator(".cm-content").click();
      await page.keyboard.press("Control+End");
      await page.keyboard.type("\n# kept");
      await save.click();
      await page.getByText("File saved").first().waitFor();
      assert.match(await fileText("model.rvi"), /\n# kept$/);
      assert.deepEqual(await edited(page), []);

      // New, upload and delete from the setup overview.
      await page.goto(url(`/project/${project.id}/config`));
      await page.getByRole("button", { name: "New file" }).click();
      await page.getByLabel("Filename *").fill("extra.rvc");
      await page.getByRole("button", { name: "Create", exact: true }).click();
      await page.waitForURL("**/file/extra.rvc");
      await editor.getByText(":UniformInitialConditions SOIL[0] 50.0").waitFor();
      assert.match(await fileText("extra.rvc"), /^# Raven Initial Conditions File\n/);
      await page.getByRole("button", { name: "Delete file" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await page.waitForURL("**/config");
      // Links by kind and by name: a missing kind is created from its starter.
      await page.goto(url(`/project/${project.id}/config?focus=.rvd`));
      await page.waitForURL("**/file/model.rvd");
      await editor.getByText(":AssimilationMode  EnKF").waitFor();
      await page.getByRole("button", { name: "Delete file" }).click();
      await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
      await page.waitForURL("**/config");
      await page.goto(url(`/project/${project.id}/config/editor?file=model.rvh`));
      await page.waitForURL("**/file/model.rvh");
      await page.goto(url(`/project/${project.id}/config`));
      await page.getByTestId("upload-input").setInputFiles({ name: "assim.rvd", mimeType: "text/plain", buffer: Buffer.from(":AssimilationMode  EnKF\n") });
      await page.getByText("File uploaded").first().waitFor();
      await page.getByTestId("model-kind-row").filter({ hasText: "assim.rvd" }).getByText("Configured").waitFor();
      const names = (await call("GET", `/api/models/${project.id}/files`)).map((f) => f.filename).sort();
      assert.deepEqual(names, ["assim.rvd", "model.rvc", "model.rvh", "model.rvi", "model.rvp", "model.rvt"]);
    });
  });

  it("adds and removes processes and HRUs line by line, lists files on the entry route, creates a file with the wizard and offers the model templates", async () => {
    const rvhBefore = await fileText("model.rvh");
    await call("PUT", "/api/settings/preferences", { editor: { syntax_theme: "theme" } });
    await withPage(async (page) => {
      const editor = page.getByTestId("raven-code-editor");
      // A process added in the form is one line of the source; a deleted one is gone from it.
      await page.goto(url(`/project/${project.id}/file/model.rvi`));
      await editor.locator(".cm-content").waitFor();
      // These colours follow the app's own light or dark mode, so the dark picture switches it.
      await page.screenshot({ path: join(shots, "editor-rvi-source-match-theme-light.png") });
      await page.getByTestId("theme-toggle").click();
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      await page.screenshot({ path: join(shots, "editor-rvi-source-match-theme-dark.png") });
      await page.getByTestId("theme-toggle").click();
      await page.waitForFunction(() => !document.documentElement.classList.contains("dark"));
      await page.getByRole("radio", { name: "Visual" }).click();
      const cards = page.getByTestId("process-card");
      const count = await cards.count();
      assert.ok(count >= 3);
      await page.getByRole("button", { name: "Add process" }).click();
      assert.equal(await cards.count(), count + 1);
      await page.locator(`#process-${count}-algorithm`).click();
      await page.getByRole("option", { name: "RAINSNOW_HBV" }).click();
      await cards.last().getByText("ATMOS_PRECIP → RAINSNOW_HBV → PONDED_WATER").waitFor();
      // The algorithm's parameters show their defaults until one is changed.
      const tt = cards.last().getByLabel("Threshold temperature (TT) * (°C)");
      assert.equal(await tt.inputValue(), "0");
      await tt.fill("1.5");
      await cards.last().scrollIntoViewIfNeeded();
      await shoot(page, "editor-rvi-processes");
      // Dragging the first card's handle over the second swaps their lines.
      const firstType = await cards.nth(0).locator("#process-0-type").innerText();
      await cards.nth(0).locator("[draggable=true]").dragTo(cards.nth(1));
      assert.equal(await cards.nth(1).locator("#process-1-type").innerText(), firstType);
      const baseflow = page.getByRole("button", { name: "Delete process Baseflow" });
      await baseflow.click();
      assert.equal(await cards.count(), count);
      await page.getByRole("radio", { name: "Source" }).click();
      await editor.getByText(":Precipitation    RAINSNOW_HBV       ATMOS_PRECIP     PONDED_WATER").waitFor();
      assert.equal(await editor.getByText(":Baseflow").count(), 0);
      await editor.getByText(":AlgorithmParameters RAINSNOW_HBV").waitFor();
      await editor.getByText("TT 1.5").waitFor();
      const source = await editor.locator(".cm-content").innerText();
      assert.ok(source.indexOf(":SnowBalance") < source.indexOf(":Precipitation   PRECIP_RAVEN"), "the dragged process moved down a line");
      await page.getByRole("button", { name: "Revert" }).click();
      await editor.getByText(":Baseflow").waitFor();

      // An HRU added and saved is one more row; deleting it and saving gives the file back byte for byte.
      await page.getByTestId("files-panel").getByRole("link", { name: /model\.rvh/ }).click();
      await page.waitForURL("**/file/model.rvh");
      await page.getByRole("radio", { name: "Visual" }).click();
      await page.getByText("2 HRUs defined").waitFor();
      await page.getByRole("button", { name: "Add HRU" }).click();
      await page.getByText("3 HRUs defined").waitFor();
      await shoot(page, "editor-rvh-hrus");
      await page.getByRole("button", { name: "Save changes" }).click();
      await page.getByText("File saved").first().waitFor();
      const added = (await fileText("model.rvh")).split("\n");
      const before = rvhBefore.split("\n");
      const at = before.findIndex((l) => l.trim() === ":EndHRUs");
      assert.deepEqual([...added.slice(0, at), ...added.slice(at + 1)], before);
      assert.match(added[at], /^ {2}3, +50\.0, +550\.0,/);
      await page.getByRole("button", { name: "Delete HRU 3" }).click();
      await page.getByText("2 HRUs defined").waitFor();
      await page.getByRole("button", { name: "Save changes" }).click();
      await page.waitForFunction(() => !document.querySelector("[data-testid=files-panel]")?.textContent?.includes("Edited"));
      assert.equal(await fileText("model.rvh"), rvhBefore);

      // The entry route lists the files beside the editor and asks before edits are discarded.
      const fileCount = (await call("GET", `/api/models/${project.id}/files`)).length;
      await page.goto(url(`/project/${project.id}/config/editor`));
      const side = page.getByTestId("entry-files");
      await side.getByText(`Files · ${fileCount}`).waitFor();
      await side.getByText("Main time series manifest").waitFor();
      const current = () => side.locator("[aria-current=true]").innerText();
      assert.match(await current(), /^model\.rvi/);
      await page.getByRole("radio", { name: "Visual" }).click();
      await page.getByLabel("Run name").fill("entry_draft");
      await page.getByText("Unsaved editor drafts are saved locally for recovery: model.rvi.").waitFor();
      await shoot(page, "editor-entry-route");
      await side.getByRole("button", { name: /^model\.rvp/ }).click();
      const dialog = page.getByRole("dialog");
      await dialog.getByText("You have unsaved changes that will be lost if you continue.").waitFor();
      await shoot(page, "editor-entry-discard");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      assert.match(await current(), /^model\.rvi/);
      assert.equal(await page.getByLabel("Run name").inputValue(), "entry_draft");
      await side.getByRole("button", { name: /^model\.rvp/ }).click();
      await dialog.getByRole("button", { name: "Discard changes" }).click();
      assert.match(await current(), /^model\.rvp/);
      assert.equal(await page.getByText("Unsaved editor drafts").count(), 0);

      // The wizard creates a starter file and opens it.
      await side.getByRole("button", { name: "New from template" }).click();
      await dialog.getByText("Choose a starter template for a Raven input file.").waitFor();
      await shoot(page, "editor-wizard-select");
      await dialog.getByRole("button", { name: /Ensemble config \(\.rve\)/ }).click();
      assert.equal(await dialog.getByLabel("Filename").inputValue(), "model.rve");
      await dialog.getByRole("button", { name: "Next" }).click();
      await dialog.getByText("Ready to create").waitFor();
      await shoot(page, "editor-wizard-create");
      await dialog.getByRole("button", { name: "Create file" }).click();
      await page.waitForFunction(() => document.querySelector("[data-testid=entry-files] [aria-current=true]")?.textContent?.startsWith("model.rve"));
      assert.match(await fileText("model.rve"), /^# Raven Ensemble Configuration File\n/);
      await page.getByRole("button", { name: "Delete file" }).click();
      await dialog.getByRole("button", { name: "Delete" }).click();
      await side.getByText(`Files · ${fileCount}`).waitFor();

      // The templates menu offers the wizard and the model templates, each template after a confirmation.
      await page.getByRole("button", { name: "Back to setup" }).click();
      await page.waitForURL("**/config");
      await page.getByRole("button", { name: "Templates" }).click();
      await page.getByRole("menuitem", { name: "New Raven input file…" }).waitFor();
      await shoot(page, "editor-templates-menu");
      await page.getByRole("menuitem", { name: /HBV-EC/ }).click();
      await dialog.getByRole("heading", { name: "Apply model template?" }).waitFor();
      await dialog.getByText(/writes core Raven files|writes the core Raven files/).waitFor();
      await shoot(page, "editor-apply-template");
      await dialog.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await dialog.count(), 0);
    });
  });

  it("saves a draft restored after a reload over a file changed on disk since only when the user chooses to, and likewise a draft kept without a version", async () => {
    const original = await fileText("model.rvc");
    const onDisk = (text) => call("POST", `/api/models/${project.id}/files/model.rvc`, { file_type: "rvc", filename: "model.rvc", content: text });
    await withPage(async (page) => {
      const editor = page.getByTestId("raven-code-editor");
      const save = page.getByRole("button", { name: "Save", exact: true });
      const note = page.getByTestId("disk-change-note");
      // A draft made, then the file changed by another program, then the page opened again.
      const draftThenReload = async (line, elsewhere) => {
        await editor.locator(".cm-content").click();
        await page.keyboard.press("Control+End");
        await page.keyboard.type(line);
        await onDisk(elsewhere);
        await page.reload();
        await editor.getByText(line.trim()).waitFor();
        assert.deepEqual(await edited(page), ["model.rvc"], "the draft is restored");
      };
      await page.goto(url(`/project/${project.id}/file/model.rvc`));
      await editor.locator(".cm-content").waitFor();

      // The restored draft says the file changed on disk since; a save is refused and keeps both.
      await draftThenReload("\n# draft one", `${original}\n# from elsewhere`);
      await note.getByText(/^model\.rvc changed on disk .* since this draft was made\./).waitFor();
      await shoot(page, "editor-disk-change");
      await save.click();
      await page.getByText("Failed to save file").first().waitFor();
      await page
        .getByText(/model\.rvc was changed since you opened it.* Your edit is kept as a draft: reload the text on disk, or overwrite the file with your draft\./)
        .first()
        .waitFor();
      assert.equal(await fileText("model.rvc"), `${original}\n# from elsewhere`);
      assert.deepEqual(await edited(page), ["model.rvc"], "the draft is kept");
      // Overwriting is a choice, and writes the draft.
      await note.getByRole("button", { name: "Overwrite with draft" }).click();
      await page.getByText("File saved").first().waitFor();
      assert.equal(await fileText("model.rvc"), `${original}\n# draft one`);
      assert.deepEqual(await edited(page), []);
      assert.equal(await note.count(), 0);

      // Reloading from disk drops the draft for the text on disk, which stays as it is.
      await draftThenReload("\n# draft two", `${original}\n# from elsewhere again`);
      await note.getByRole("button", { name: "Reload from disk" }).click();
      await editor.getByText("# from elsewhere again").waitFor();
      assert.equal(await editor.getByText("# draft two").count(), 0);
      assert.deepEqual(await edited(page), []);
      assert.equal(await fileText("model.rvc"), `${original}\n# from elsewhere again`);

      // A draft kept by an interface that stored no version restores, and is saved only once the user chooses.
      await page.evaluate(
        ([id, text]) => {
          localStorage.setItem(`tarnlight:model-drafts:v1:${id}`, JSON.stringify({ "model.rvc": text }));
          localStorage.removeItem(`tarnlight:model-draft-bases:v1:${id}`);
        },
        [project.id, `${original}\n# kept before versions`],
      );
      await page.reload();
      await editor.getByText("# kept before versions").waitFor();
      await note.getByText(/kept without the version of the file it was made on/).waitFor();
      await save.click();
      await page
        .getByText(/The version of model\.rvc this draft was made on is not known/)
        .first()
        .waitFor();
      assert.equal(await fileText("model.rvc"), `${original}\n# from elsewhere again`, "nothing written before the choice");
      await note.getByRole("button", { name: "Overwrite with draft" }).click();
      await page.getByText("File saved").first().waitFor();
      assert.equal(await fileText("model.rvc"), `${original}\n# kept before versions`);
      assert.equal(await page.evaluate((id) => localStorage.getItem(`tarnlight:model-drafts:v1:${id}`), project.id), null, "no drafts left");
      await onDisk(original);
    });
  });
});
