// Two windows of one browser on one project against a real quillmoor-api:
// both edit the same model file; the first save is written, the second,
// made on the text both opened, is refused with a message that says why,
// and the first window's change stays in the file. Once the second window
// reverts and edits the text it reads again, its save goes. The drafts the
// two windows keep in the browser's storage stay apart: neither window
// takes up or replaces the other's, each is told of the other's, and once
// both windows are closed the next one restores every draft.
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

const otherNote = (page) => page.getByTestId("other-window-draft-note");

async function typeAtEnd(page, editor, text) {
  await editor.locator(".cm-content").click();
  await page.keyboard.press("Control+End");
  await page.keyboard.type(text);
}

/** Runs `fn` with two windows of one fresh browser; fails on an uncaught error in any window it opened. */
async function withTwoWindows(fn) {
  const browser = await openBrowser();
  const errors = [];
  browser.context.on("page", (page) => page.on("pageerror", (e) => errors.push(e)));
  try {
    const b = await browser.context.newPage();
    await fn({ a: browser.page, b, context: browser.context });
    assert.deepEqual([...browser.errors, ...errors].map(String), [], "no uncaught page errors");
  } finally {
    await browser.close();
  }
}

describe("a second window", () => {
  it("refuses a save made on a text that the other window has since saved, and keeps that window's change", async () => {
    await withTwoWindows(async ({ a, b }) => {
      const editorA = await openEditor(a);
      const editorB = await openEditor(b);
      const original = await fileText("model.rvi");

      await typeAtEnd(a, editorA, "\n# from window A");
      await typeAtEnd(b, editorB, "\n# from window B");
      await a.getByRole("button", { name: "Save", exact: true }).click();
      await a.getByText("File saved").first().waitFor();
      assert.equal(await fileText("model.rvi"), original + "\n# from window A");
      // Window B is told at once that the file changed on disk since its draft was made.
      await b
        .getByTestId("disk-change-note")
        .getByText(/^model\.rvi changed on disk .* since this draft was made\./)
        .waitFor();

      await b.getByRole("button", { name: "Save", exact: true }).click();
      await b.getByText("Failed to save file").first().waitFor();
      await b
        .getByText(
          /model\.rvi was changed since you opened it.* Your edit is kept as a draft: reload the text on disk, or overwrite the file with your draft\./,
        )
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
    });
  });

  it("keeps each window's draft of a file apart from the other's, tells each of the other, and restores both once both are closed", async () => {
    await withTwoWindows(async ({ a, b, context }) => {
      const original = await fileText("model.rvi");
      const editorA = await openEditor(a);
      await typeAtEnd(a, editorA, "\n# draft of window A");

      // The second window opens the text on disk, not the first window's draft, and says the other holds one.
      const editorB = await openEditor(b);
      await otherNote(b)
        .getByText(/model\.rvi has unsaved changes in another window/)
        .waitFor();
      assert.equal(await editorB.getByText("# draft of window A").count(), 0, "the other window's draft is not taken up");
      await typeAtEnd(b, editorB, "\n# draft of window B");
      await otherNote(a)
        .getByText(/model\.rvi has unsaved changes in another window/)
        .waitFor();

      // A reload of the first window restores its own draft, never the second's.
      await a.reload();
      await editorA.getByText("# draft of window A").waitFor();
      assert.equal(await editorA.getByText("# draft of window B").count(), 0);
      await otherNote(a).waitFor();
      // Each edits on; neither's text replaces the other's.
      await typeAtEnd(a, editorA, "\n# more from A");
      await typeAtEnd(b, editorB, "\n# more from B");
      assert.equal(await editorA.getByText("# more from B").count(), 0);
      assert.equal(await editorB.getByText("# more from A").count(), 0);

      // Both closed, the next window restores one draft and says the other is kept; dropping it opens the other.
      const c = await context.newPage();
      await a.close();
      await b.close();
      const editorC = await openEditor(c);
      await editorC.getByText(/# more from [AB]/).waitFor();
      const first = (await editorC.getByText("# more from A").count()) > 0 ? "A" : "B";
      const second = first === "A" ? "B" : "A";
      await otherNote(c)
        .getByText(/Another unsaved draft of model\.rvi, kept from a window since closed/)
        .waitFor();
      await c.getByRole("button", { name: "Revert" }).click();
      await editorC.getByText(`# more from ${second}`).waitFor();
      assert.equal(await editorC.getByText(`# more from ${first}`).count(), 0);
      assert.equal(await otherNote(c).count(), 0);
      await c.getByRole("button", { name: "Revert" }).click();
      await c.getByRole("button", { name: "Revert" }).waitFor({ state: "detached" });
      assert.equal(await editorC.getByText(/# (more|draft) from/).count(), 0);
      assert.equal(await fileText("model.rvi"), original, "nothing was written");
    });
  });

  it("keeps both windows' drafts of different files when each edits its own", async () => {
    await withTwoWindows(async ({ a, b, context }) => {
      const editorA = await openEditor(a);
      await typeAtEnd(a, editorA, "\n# rvi draft of window A");
      await b.goto(`${stack.pageOrigin}/project/${project.id}/file/model.rvp`);
      const editorB = b.getByTestId("raven-code-editor");
      await editorB.locator(".cm-content").waitFor();
      await typeAtEnd(b, editorB, "\n# rvp draft of window B");
      await typeAtEnd(a, editorA, "\n# and more");

      const c = await context.newPage();
      await a.close();
      await b.close();
      const editorC = await openEditor(c);
      await editorC.getByText("# and more").waitFor();
      await c.goto(`${stack.pageOrigin}/project/${project.id}/file/model.rvp`);
      await c.getByTestId("raven-code-editor").getByText("# rvp draft of window B").waitFor();
      assert.equal(await otherNote(c).count(), 0);
      for (const name of ["model.rvp", "model.rvi"]) {
        await c.goto(`${stack.pageOrigin}/project/${project.id}/file/${name}`);
        await c.getByRole("button", { name: "Revert" }).click();
      }
    });
  });

  it("takes up at once the drafts of a window that closed without a word, as a program that ends closes its window", async () => {
    await withTwoWindows(async ({ a, context }) => {
      const editorA = await openEditor(a);
      await typeAtEnd(a, editorA, "\n# draft of a window that ends unheard");
      const [windowA] = await a.evaluate(() => Object.keys(localStorage).filter((k) => k.startsWith("tarnlight:open-window:v1:")));
      assert.ok(windowA, "the window says it is open");
      const c = await context.newPage();
      await c.goto(`${stack.pageOrigin}/`);
      await a.close();
      // What a window closed without its page going would have left: it said it was open ten seconds ago.
      await c.evaluate((key) => localStorage.setItem(key, String(Date.now() - 10_000)), windowA);
      const editorC = await openEditor(c);
      await editorC.getByText("# draft of a window that ends unheard").waitFor({ timeout: 5_000 });
      assert.equal(await otherNote(c).count(), 0);
      await c.getByRole("button", { name: "Revert" }).click();
    });
  });
});
