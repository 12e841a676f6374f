// A user who types a word in a number cell of the .rvp and .rvh tables, or
// pastes a row copied from a spreadsheet (commas and tabs) into one cell, on
// the small real-shaped model of tests/data/models/hbv-crlf: the cell says why
// and keeps what was typed, Save writes the file's other edits and never the
// refused text, and the value typed right afterwards is written in its place.
import assert from "node:assert/strict";
import { cpSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { apiCall, cleanupTempDirs, repoRoot, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
let project;
let modelDir;

const url = (path) => stack.pageOrigin + path;
const onDisk = (name) => readFileSync(join(modelDir, name), "utf8");

before(async () => {
  stack = await startStack();
  modelDir = join(tempDir("qm-e2e-typed-cells-"), "hbv");
  cpSync(join(repoRoot, "tests", "data", "models", "hbv-crlf"), modelDir, { recursive: true });
  project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: modelDir });
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

async function openVisual(page, name) {
  await page.goto(url(`/project/${project.id}/file/${encodeURIComponent(name)}`));
  await page.getByTestId("raven-code-editor").locator(".cm-content").waitFor();
  await page.getByRole("radio", { name: "Visual" }).click();
  assert.equal(await page.getByTestId("visual-parity").innerText(), "Visual edits safe");
}

async function save(page, name) {
  await page.getByRole("button", { name: "Save changes", exact: true }).click();
  await page.locator("[data-sonner-toast]").filter({ hasText: "File saved" }).filter({ hasText: name }).last().waitFor();
}

/** Replaces the field's text at once, as a paste does. */
async function paste(page, field, text) {
  await field.click();
  await page.keyboard.press("Control+A");
  await page.keyboard.insertText(text);
}

describe("a refused value in a table cell", () => {
  // The refused cell, its value, what the user puts there and how, the reason shown, the value
  // typed then, that cell's text on disk before and after; and another cell edited meanwhile.
  const cases = [
    {
      file: "model.rvp",
      cell: "[DEFAULT] MELT_FACTOR",
      old: "1.716506E+01",
      refused: "fast",
      how: "typed",
      reason: "A number, AUTO, _AUTO, _DEFAULT or a value alias.",
      typed: "2.5",
      before: "1.716506E+01",
      after: "2.5",
      other: { cell: "[DEFAULT] REFREEZE_FACTOR", to: "1.5", before: "0.4,              3.0\r\n", after: "0.4,              1.5\r\n" },
    },
    {
      file: "model.rvh",
      cell: "1 LATITUDE",
      old: "49.723",
      refused: "49.8,\t-120.1\t1",
      how: "pasted",
      reason: "One value, without blanks, commas or #.",
      typed: "49.75",
      before: "   49.723,",
      after: "   49.75,",
      other: { cell: "1 ELEVATION", to: "1250", before: "12.5,     1200.0,", after: "12.5,     1250," },
    },
    {
      file: "model.rvh",
      cell: "2 AREA",
      old: "30.0",
      refused: "thirty",
      how: "typed",
      reason: "Not a number.",
      typed: "31.5",
      before: "  2,           30.0,",
      after: "  2,           31.5,",
      other: { cell: "2 SLOPE", to: "0.03", before: "[NONE],  0.02,", after: "[NONE],  0.03," },
    },
  ];
  for (const c of cases) {
    it(`${c.file}: ${JSON.stringify(c.refused)} ${c.how} in ${c.cell} is shown refused and never written`, async () => {
      const original = onDisk(c.file);
      await withPage(async (page) => {
        await openVisual(page, c.file);
        const field = page.getByLabel(c.cell, { exact: true });
        const other = page.getByLabel(c.other.cell, { exact: true });
        assert.equal(await field.inputValue(), c.old);
        await paste(page, other, c.other.to);

        if (c.how === "typed") {
          await field.click();
          await page.keyboard.press("Control+A");
          await page.keyboard.press("Backspace");
          await field.pressSequentially(c.refused);
        } else {
          await paste(page, field, c.refused);
        }
        // The text stays as put, the reason beside it.
        assert.equal(await field.inputValue(), c.refused);
        assert.equal(await field.getAttribute("aria-invalid"), "true");
        await page.getByRole("alert").filter({ hasText: c.reason }).first().waitFor();

        // Save writes the other cell, and the refused cell's value as it was.
        await save(page, c.file);
        const saved = onDisk(c.file);
        assert.equal(saved, original.replace(c.other.before, c.other.after));
        // Nothing the user put in is lost: the refused text is still there to mend.
        assert.equal(await field.inputValue(), c.refused);

        await paste(page, field, c.typed);
        assert.equal(await field.getAttribute("aria-invalid"), null);
        await save(page, c.file);
      });
      assert.equal(onDisk(c.file), original.replace(c.other.before, c.other.after).replace(c.before, c.after));
    });
  }
});
