// Steps shared by the scenario journeys: a stack with one copy of the Salmon
// GR4J model opened as a project and run once (its baseline), and the page
// steps of the new-scenario dialog, selects and toasts.
import assert from "node:assert/strict";
import { cpSync, existsSync } from "node:fs";
import { join } from "node:path";
import { SHARED_DIR, apiCall, startStack, tempDir } from "./harness.mjs";

/** The shared Salmon GR4J model, or undefined when ../shared does not hold it. */
const salmon = SHARED_DIR && join(SHARED_DIR, "fixtures", "raven", "models", "Salmon_GR4J");
export const SALMON = salmon && existsSync(salmon) ? salmon : undefined;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function waitFor(fn, what, ms = 60_000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(200);
  }
}

/**
 * Starts a stack whose Raven is `raven`, opens a fresh copy of the Salmon
 * model as a project and runs it once; `baseline` is that run's final state.
 */
export async function startSalmonProject(raven, prefix) {
  const stack = await startStack();
  const call = (method, path, body) => apiCall(stack, method, path, body);
  try {
    await call("PUT", "/api/settings/raven", { executable_path: raven });
    const modelDir = join(tempDir(prefix), "Salmon_GR4J");
    cpSync(SALMON, modelDir, { recursive: true });
    const project = await call("POST", "/api/projects/open-folder", { path: modelDir });
    const run = await call("POST", "/api/execution", { project_id: project.id, force: true });
    const baseline = await waitFor(async () => {
      const r = await call("GET", `/api/execution/${run.execution_id}`);
      return ["completed", "failed"].includes(r.status) && r;
    }, "the project's first run");
    return {
      stack,
      project,
      modelDir,
      baseline,
      call,
      url: (path) => stack.pageOrigin + path,
      list: () => call("GET", `/api/scenarios/list?project_id=${project.id}`),
    };
  } catch (e) {
    await stack.stop();
    throw e;
  }
}

/** Waits for a toast not seen yet with `title` (and `description` in its text), then marks it seen. */
export async function toast(page, title, description) {
  const t = page.locator("[data-sonner-toast]:not([data-seen])").filter({ hasText: title }).first();
  await t.waitFor({ timeout: 60_000 });
  if (description !== undefined) assert.ok((await t.innerText()).includes(description), `toast "${title}" says "${description}"`);
  await t.evaluate((el) => el.setAttribute("data-seen", ""));
}

export async function choose(scope, page, label, option) {
  await scope.getByRole("combobox", { name: label, exact: true }).click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

/** Opens the new-scenario dialog from the run launcher, going to the project's scenarios page first when it is not open. */
export async function openDialog(page, origin, projectId) {
  const launcher = page.getByTestId("run-launcher");
  if (!(await launcher.isVisible())) {
    await page.goto(`${origin}/project/${projectId}/ensemble`);
    await page.getByRole("button", { name: /New or run|Set up scenarios/ }).first().click();
  }
  await launcher.getByRole("button", { name: "New scenario" }).click();
  const dialog = page.getByTestId("scenario-dialog");
  await dialog.waitFor();
  return dialog;
}

/** Saves the dialog's scenario and answers the body the create request sent. */
export async function save(page, dialog, button = "Save scenario") {
  const sent = page.waitForRequest((r) => r.url().endsWith("/api/scenarios/create"));
  await dialog.getByRole("button", { name: button, exact: true }).click();
  return JSON.parse((await sent).postData());
}

/**
 * Starts a batch of the named scenarios from the run launcher's Scenarios
 * form, `concurrent` at a time, and waits for the page to show its batches.
 */
export async function startBatchFromLauncher(page, names, concurrent) {
  const launcher = page.getByTestId("run-launcher");
  if (!(await launcher.isVisible())) await page.getByRole("button", { name: "New or run" }).click();
  for (const n of names) await launcher.getByRole("checkbox", { name: `Select ${n}` }).check();
  await choose(launcher, page, "Concurrent runs", String(concurrent));
  const footer = page.getByTestId("launcher-footer");
  await footer.getByText(`${names.length} scenario${names.length > 1 ? "s" : ""}${concurrent > 1 ? `, ${concurrent} at a time` : ""}.`).waitFor();
  // A short batch may end, and its view open, soon after the page shows the batches.
  const shown = page.waitForURL(/\/ensemble\?view=batches$/);
  await footer.getByRole("button", { name: "Start batch" }).click();
  await toast(page, "Batch started", "Follow its progress in Scenarios.");
  await shown;
}
