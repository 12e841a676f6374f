// Two windows of one browser on one project against a real quillmoor-api:
// both edit the same model file; the first save is written, the second,
// made on the text both opened, is refused with a message that says why,
// and the first window's change stays in the file. Once the second window
// reverts and edits the text it reads again, its save goes.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, openBrowser, startStack } from "./harness.mjs";

let stack;
let project;

const call = (method, path, body) => apiCall(stack, method, path, body);
const fileText = async (name) => (await call("GET", `/api/models/${project.id}/files/${name}`)).content;

before(async () => {
  stack = await startStack();
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  project = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
});

after(async () => {
  await stack?.stop();
  cleanupTempDirs();
});

async function openEditor(page) {
  await page.goto(`${stack.pageOrigin}/project/${project.id}/file/model.rvi`);
  const editor = page.getByTestId("raven-code-editor");
  await editor.locator(".cm-content").waitFor();
  return editor;
}

async function typeAtEnd(page, editor, text) {
  await editor.locator(".cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

describe("a second window", () => {
  it("refuses a save made on a text that the other window has since saved, and keeps that window's change", async () => {
    const browser = await openBrowser();
    try {
      const a = browser.page;
      const b = await browser.context.newPage();
      const errors = [];
      b.on("pageerror", (e) => errors.push(e));
      const editorA = await openEditor(a);
      const editorB = await openEditor(b);
      const original = await fileText("model.rvi");

      await typeAtEnd(a, editorA, "\n# from window A");
      await typeAtEnd(b, editorB, "\n# from window B");
      await a.getByRole("button", { name: "Save", exact: true }).click();
      await a.getByText("File saved").first().waitFor();
      assert.equal(await fileText("model.rvi"), original + "\n# from window A");

      await b.getByRole("button", { name: "Save", exact: true }).click();
      await b.getByText("Failed to save file").first().waitFor();
      await b
        .getByText(/model\.rvi was changed since you opened it.* Your edit is kept as a draft: reload the text on disk, or overwrite the file with your draft\./)
        .first()
        .waitFor();
      assert.equal(await fileText("model.rvi"), original + "\n# from window A", "window A's change is kept");
      assert.equal(await b.getByText("File saved").count(), 0);

      // Reverted, window B shows the file as saved now; its edit of that saves.
      await b.getByRole("button", { name: "Revert" }).click();
      await editorB.getByText("# from window A").waitFor();
      await typeAtEnd(b, editorB, "\n# from window B");
      await b.getByRole("button", { name: "Save", exact: true }).click();
      await b.getByText("File saved").first().waitFor();
      assert.equal(await fileText("model.rvi"), original + "\n# from window A\n# from window B");
      assert.deepEqual([...browser.errors, ...errors].map(String), [], "no uncaught page errors");
    } finally {
      await browser.close();
    }
  });
});
