// Model runs in headless Chromium against a real quillmoor-api and the Raven
// stand-in: runs started from the run button, Ctrl+Enter and the run menu,
// their output followed live, a hanging run stopped, a failed run explained,
// and every run listed on the Run page. The stand-in's behaviour for the next
// run is set by raven_standin.json in the model folder.
import assert from "node:assert/strict";
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, screenshotDir, startStack, withPage } from "./harness.mjs";

let stack;
let shots;
let streaming;
let failing;

const call = (method, path, body) => apiCall(stack, method, path, body);
const url = (path) => stack.pageOrigin + path;
const standin = (project, modes) => {
  const file = join(project.workspace_path, "input", "raven_standin.json");
  if (modes) writeFileSync(file, JSON.stringify(modes));
  else rmSync(file, { force: true });
};

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  streaming = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
  failing = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

const RUN_TIMEOUT = { timeout: 60_000 };

describe("model runs", () => {
  it("runs from the button, Ctrl+Enter and the run menu, streaming the output live", async () => {
    await withPage({}, async (page) => {
      standin(streaming, { mode: "slow_lines", lines: 30, line_delay_ms: 100 });
      await page.goto(url(`/project/${streaming.id}/run`));
      const engine = page.getByTestId("engine-card");
      await engine.getByText(/^Raven ready · /).waitFor();
      assert.equal(await engine.getByText(RAVEN_STANDIN).count(), 1, "the executable path is shown");
      const recent = page.getByTestId("recent-runs");
      await recent.getByText("No runs yet. Run the model to start the history.").waitFor();
      await page.getByTestId("run-outputs").getByText("Enabled outputs").waitFor();
      assert.equal(await page.getByTestId("run-preflight-blockers").count(), 0, "a ready model shows no blockers");
      await page.screenshot({ path: join(shots, "run-page-empty-light.png"), fullPage: true });

      // The button: the lines arrive while the run is still going.
      const button = page.getByTestId("run-button");
      assert.match(await button.innerText(), /^Run model/);
      await button.click();
      const status = page.getByTestId("console-status");
      await status.getByText(/^Running · stand-in slow line \d+ of 30$/).waitFor(RUN_TIMEOUT);
      assert.match(await button.innerText(), /^Running…/);
      await page.getByRole("button", { name: "Stop the run" }).waitFor();
      const output = page.getByTestId("console-output");
      const seenWhileRunning = await output.locator("[data-log-line]").allInnerTexts();
      assert.ok(seenWhileRunning.some((l) => /^stand-in slow line \d+ of 30$/.test(l)), "slow lines are shown before the run ends");
      assert.ok(!seenWhileRunning.includes("stand-in slow line 30 of 30"), "the last line is not there yet");
      await recent.getByText("Active").waitFor();
      await status.getByText(/^Run completed · /).waitFor(RUN_TIMEOUT);
      assert.ok((await output.locator("[data-log-line]").allInnerTexts()).includes("stand-in slow line 30 of 30"));
      await page.getByText(/^Completed — /).waitFor();
      await page.getByRole("link", { name: "View results" }).waitFor();
      await page.getByText(/^This run · Quillmoor QA: \d+ errors? · \d+ warnings?$/).waitFor();
      await recent.getByText("1 run in total. The latest five are shown.").waitFor();
      assert.equal(await recent.getByTestId("recent-run").first().getByText("completed").count(), 1);
      await page.screenshot({ path: join(shots, "run-page-completed-light.png"), fullPage: true });

      // Ctrl+Enter, on a run that prints 20,000 lines: the console draws only
      // the rows in view and follows the end (bench/run-console.mjs times the
      // page's main thread meanwhile).
      standin(streaming, { mode: "many_lines", lines: 20_000 });
      await page.getByTestId("console-toggle").click();
      await page.keyboard.press("Control+Enter");
      await status.getByText(/^Running/).waitFor(RUN_TIMEOUT);
      await status.getByText(/^Run completed · /).waitFor(RUN_TIMEOUT);
      const drawn = await output.locator("[data-log-line]").count();
      assert.ok(drawn > 5 && drawn < 120, `only the visible lines are drawn (${drawn})`);
      const atEnd = await output.evaluate((el) => el.scrollHeight - el.scrollTop - el.clientHeight < 64);
      assert.ok(atEnd, "the output follows the newest line");
      await page.screenshot({ path: join(shots, "console-many-lines-light.png") });

      // The run menu: "Run model", then a launcher kind handed over to its page.
      standin(streaming, null);
      await page.getByRole("button", { name: "More ways to run" }).click();
      await page.getByRole("menuitem", { name: /^Run model/ }).click();
      await status.getByText(/^Running/).waitFor(RUN_TIMEOUT);
      await status.getByText(/^Run completed · /).waitFor(RUN_TIMEOUT);
      await recent.getByText("3 runs in total. The latest five are shown.").waitFor();
      await page.getByRole("button", { name: "More ways to run" }).click();
      await page.getByRole("menuitem", { name: /^Scenarios…/ }).click();
      const launcher = page.getByTestId("run-launcher");
      await launcher.getByRole("heading", { name: /^Run\s*\/\s*Scenarios$/ }).waitFor();
      await page.screenshot({ path: join(shots, "run-launcher-light.png") });
      // Scenarios are set up in the launcher itself: the batch set-up with its own new-scenario button.
      await launcher.getByRole("region", { name: "Scenarios to run" }).getByRole("button", { name: "New scenario" }).waitFor();
      await page.getByTestId("launcher-footer").getByText("Pick at least one scenario to run.").waitFor();
      await launcher.getByRole("button", { name: "Close" }).click();
      await launcher.waitFor({ state: "detached" });
    });
  });

  it("stops a hanging run and explains a failed one in the Problems tab (dark)", async () => {
    await withPage({ colorScheme: "dark" }, async (page) => {
      standin(failing, { mode: "hang" });
      await page.goto(url(`/project/${failing.id}/run`));
      await page.getByTestId("engine-card").waitFor();
      await page.getByTestId("run-button").click();
      const status = page.getByTestId("console-status");
      await status.getByText(/^Running/).waitFor(RUN_TIMEOUT);
      const stop = page.getByRole("button", { name: "Stop the run" });
      const output = page.getByTestId("console-output");
      await output.getByText("Generating Master Parameter List...").first().waitFor(RUN_TIMEOUT);
      await stop.click();
      await status.getByText(/^Run cancelled/).waitFor(RUN_TIMEOUT);
      // Lines printed before the channel opened are shown once, before the live ones.
      const lines = await output.locator("[data-log-line]").allInnerTexts();
      assert.equal(lines.filter((l) => l === "Generating Master Parameter List...").length, 1, lines.join("\n"));
      assert.ok(lines.some((l) => l.trim() === "RAVEN"), "Raven's banner is shown");
      await page.getByText("Run cancelled — Execution stopped").waitFor();
      await stop.waitFor({ state: "detached" });
      await page.screenshot({ path: join(shots, "run-page-cancelled-dark.png"), fullPage: true });

      // "Run again" from the banner, on a model Raven rejects.
      standin(failing, { mode: "model_error", error_message: "CHydroUnit::Initialize: no such soil profile ALPINE in model.rvh" });
      await page.getByRole("button", { name: "Run again" }).click();
      await status.getByText(/^Run failed/).waitFor(RUN_TIMEOUT);
      const banner = page.getByText(/^Run failed — /);
      await banner.waitFor();
      assert.match(await banner.innerText(), /ALPINE/);
      await page.getByRole("tab", { name: /^Problems \d+$/ }).click();
      const content = page.getByTestId("console-content");
      await content.getByText("Raven_errors.txt · last run").waitFor(RUN_TIMEOUT);
      const problem = content.getByText(/no such soil profile ALPINE/);
      await problem.waitFor();
      await content.getByRole("link", { name: "model.rvh" }).waitFor();
      const recent = page.getByTestId("recent-runs");
      await recent.getByText("2 runs in total. The latest five are shown.").waitFor();
      assert.deepEqual(
        await recent.getByTestId("recent-run").evaluateAll((rows) => rows.map((r) => r.querySelector("[data-slot=badge], span")?.textContent)),
        ["failed", "cancelled"],
      );
      await page.screenshot({ path: join(shots, "run-page-failed-dark.png"), fullPage: true });

      // A reload picks the failure up from the run list and its stored lines.
      await page.reload();
      await page.getByText(/^Run failed — .*ALPINE/).waitFor(RUN_TIMEOUT);
      await page.getByTestId("problem-summary").getByText(/^\d+ errors?$/).waitFor();
      await page.getByRole("button", { name: "More ways to run" }).click();
      await page.getByRole("menuitem", { name: /^Statistics…/ }).click();
      await page.getByTestId("run-launcher").getByRole("heading", { name: /^Run\s*\/\s*Statistics$/ }).waitFor();
      await page.screenshot({ path: join(shots, "run-launcher-dark.png") });
      await page.keyboard.press("Escape");
      await page.getByTestId("run-launcher").waitFor({ state: "detached" });

      // Without a working Raven the run button offers to set its path, and the
      // Run page shows only the path form; saving a working path clears both.
      standin(failing, null);
      await call("PUT", "/api/settings/raven", { executable_path: join(stack.dataDir, "no-such-raven") });
      await page.reload();
      const blocked = page.getByRole("button", { name: "Set Raven path" });
      await blocked.waitFor(RUN_TIMEOUT);
      const blockers = page.getByTestId("run-preflight-blockers");
      await blockers.getByText("Browse to the executable or paste its path, then save.").waitFor();
      assert.equal(await blockers.getByTestId("blocker-item").count(), 0, "the path form is all the blockers show");
      await page.screenshot({ path: join(shots, "run-page-raven-missing-dark.png"), fullPage: true });
      await blocked.click();
      const settings = page.getByTestId("settings-dialog");
      await settings.waitFor();
      assert.equal(await settings.getAttribute("data-tab"), "raven");
      await page.keyboard.press("Escape");
      await settings.waitFor({ state: "detached" });
      await blockers.getByLabel("Executable path").fill(RAVEN_STANDIN);
      await blockers.getByRole("button", { name: "Save path" }).click();
      await page.getByTestId("run-button").getByText("Run model").waitFor(RUN_TIMEOUT);
      await blockers.waitFor({ state: "detached" });
    });
  });
});
