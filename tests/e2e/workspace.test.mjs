// The project workspace in headless Chromium against a real quillmoor-api and
// the Raven stand-in: the files column, the command menu, the shortcuts, the
// console with a run's output and the results column.
import assert from "node:assert/strict";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, apiCall, cleanupTempDirs, screenshotDir, startStack, withPage } from "./harness.mjs";

let stack;
let shots;
let projectA;
let projectB;

const call = (method, path, body) => apiCall(stack, method, path, body);

before(async () => {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
  await call("PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
  projectA = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
  projectB = await call("POST", "/api/projects/examples/simple-lumped-hbv/open");
  await call("PUT", `/api/projects/${projectB.id}`, { name: "Irondale Creek" });
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

const url = (path) => stack.pageOrigin + path;
const rowTexts = (page) => page.getByTestId("files-panel").getByTestId("file-row").evaluateAll((rows) => rows.map((r) => r.innerText.replace(/\s+/g, " ").trim()));

describe("project workspace", () => {
  it("lists the model's files, finds projects and pages with Ctrl+K, and toggles columns by key", async () => {
    await withPage({}, async (page) => {
      await page.goto(url(`/project/${projectA.id}/config`));
      const files = page.getByTestId("files-panel");
      await files.getByText("model.rvc").waitFor();
      await files.getByRole("link", { name: /model\.rvh/ }).click();
      await page.waitForURL(`**/project/${projectA.id}/file/model.rvh`);
      const rows = await rowTexts(page);
      assert.deepEqual(
        rows.map((r) => r.replace(/ (now|\d+m)\b/, "")),
        ["model.rvi Main configuration", "model.rvp Parameters", "model.rvh Watershed structure", "model.rvt Time series data", "model.rvc Initial conditions"],
      );
      const active = files.locator("[aria-current=page]");
      // The link is marked once the new page has drawn, a moment after the address changes.
      await active.first().waitFor();
      assert.equal(await active.count(), 1);
      assert.match(await active.innerText(), /model\.rvh/);
      assert.equal(await files.getByRole("link", { name: /model\.rvi/ }).getAttribute("href"), `/project/${projectA.id}/file/model.rvi`);
      assert.equal(await files.getByTestId("raven-label").innerText(), "Raven 4.12");
      await files.getByText("No data yet. Import forcing or observed flow…").waitFor();
      assert.equal(await files.getByTestId("project-menu").innerText(), "Simple Lumped HBV Example");
      await page.getByRole("button", { name: "More ways to run" }).click();
      const runMenu = page.getByRole("menu");
      assert.deepEqual(
        (await runMenu.getByRole("menuitem").allInnerTexts()).map((t) => t.split("\n")[0]),
        ["Run model", "Calibrate…", "Sensitivity…", "Scenarios…", "Statistics…"],
      );
      await page.screenshot({ path: join(shots, "run-menu-light.png") });
      await runMenu.getByRole("menuitem", { name: /Statistics…/ }).click();
      const launcher = page.getByTestId("run-launcher");
      assert.equal(await launcher.locator("nav [aria-current=page]").innerText(), "Statistics");
      await launcher.getByRole("heading", { name: /^Run\s*\/\s*Statistics$/ }).waitFor();
      // The page event switches the open launcher to another kind; an unknown kind is ignored.
      await page.evaluate(() => {
        window.dispatchEvent(new CustomEvent("tarnlight:run-launcher", { detail: "nonsense" }));
        window.dispatchEvent(new CustomEvent("tarnlight:run-launcher", { detail: "sensitivity" }));
      });
      await launcher.locator("nav [aria-current=page]", { hasText: "Sensitivity" }).waitFor();
      await page.keyboard.press("Escape");
      await launcher.waitFor({ state: "detached" });

      // Ctrl+K finds the other project by its name and opens its overview.
      await page.keyboard.press("Control+k");
      const menu = page.getByTestId("command-menu");
      const input = menu.getByPlaceholder("Search projects, pages, and actions…");
      await input.waitFor();
      assert.deepEqual(
        await menu.locator("[cmdk-group-heading]").allInnerTexts(),
        ["Run", "This project", "Projects", "Actions"],
      );
      await page.screenshot({ path: join(shots, "command-menu-light.png") });
      await input.fill("irondale");
      await menu.getByRole("option", { name: /Irondale Creek/ }).waitFor();
      assert.equal(await menu.getByRole("option").count(), 1);
      await page.keyboard.press("Enter");
      await page.waitForURL(`**/project/${projectB.id}/config`);
      assert.equal(await menu.count(), 0, "choosing an entry closes the menu");

      // The search button opens it too; two words find the page entry, Enter opens it.
      await page.getByTestId("files-panel").getByRole("button", { name: /^Search/ }).click();
      await input.fill("stat  ADVANCED");
      assert.deepEqual(await menu.getByRole("option").allInnerTexts().then((t) => t.map((s) => s.split("\n")[0])), ["Statistics"]);
      await page.keyboard.press("Enter");
      await page.waitForURL(`**/project/${projectB.id}/statistics`);

      // ArrowUp right after opening selects the last row; Ctrl+Shift+K closes the menu.
      await page.keyboard.press("Control+k");
      await input.waitFor();
      await page.keyboard.press("ArrowUp");
      const options = menu.getByRole("option");
      assert.equal(await options.last().getAttribute("aria-selected"), "true");
      await input.fill("zzzz nothing");
      await menu.getByText("No results for “zzzz nothing”").waitFor();
      await page.keyboard.press("Control+Shift+K");
      await menu.waitFor({ state: "detached" });

      // Column and page keys.
      await page.keyboard.press("Control+b");
      await page.getByTestId("column-left").waitFor({ state: "detached" });
      await page.keyboard.press("Control+Alt+b");
      await page.getByTestId("column-right").waitFor({ state: "detached" });
      await page.keyboard.press("Control+Shift+B");
      await page.getByTestId("column-left").waitFor();
      await page.keyboard.press("Control+Alt+b");
      await page.getByTestId("column-right").waitFor();
      await page.keyboard.press("Alt+ArrowLeft");
      await page.waitForURL(`**/project/${projectB.id}/config`);
      await page.keyboard.press("Alt+ArrowRight");
      await page.waitForURL(`**/project/${projectB.id}/statistics`);
      await page.keyboard.press("Control+Alt+a");
      await page.getByTestId("settings-dialog").waitFor();
      assert.equal(await page.getByTestId("settings-dialog").getAttribute("data-tab"), "appearance");
    });
  });

  for (const scheme of ["light", "dark"]) {
    it(`shows a run's output in the console and its outcome in the results column (${scheme})`, async () => {
      await withPage({ colorScheme: scheme }, async (page) => {
        await page.goto(url(`/project/${projectA.id}/config`));
        const consoleBar = page.getByTestId("run-console");
        const results = page.getByTestId("results-panel");
        await consoleBar.getByText("Console").waitFor();
        // The light run comes first, on a project that has never run.
        if (scheme === "light") await results.getByText("Run the model to see its fit here.").waitFor();

        // Opened by hand, the console stays open through a run; the handle resizes it.
        await page.getByTestId("console-toggle").click();
        const content = page.getByTestId("console-content");
        // After the light run the console opens on that run's stored lines.
        if (scheme === "light") await content.getByText("Raven output appears here when you run the model.").waitFor();
        else await content.locator("[data-log-line]").first().waitFor();
        assert.equal((await content.boundingBox()).height, 200);
        const handle = (await page.getByTestId("console-resizer").boundingBox());
        await page.mouse.move(handle.x + 50, handle.y + 2);
        await page.mouse.down();
        await page.mouse.move(handle.x + 50, handle.y - 1000);
        await page.mouse.up();
        assert.equal((await content.boundingBox()).height, 540);

        await page.getByTestId("run-button").click();
        await page.getByTestId("console-status").getByText(/^Run completed · /).waitFor({ timeout: 30_000 });
        const lines = await content.locator("[data-log-line]").allInnerTexts();
        assert.ok(lines.some((l) => l.includes("RAVEN")), `Raven's banner is among the output lines: ${lines.join("\n")}`);
        assert.ok(lines.length >= 5);
        await page.getByRole("tab", { name: /^Problems \d+$/ }).click();
        await content.getByText("Raven_errors.txt · last run").waitFor();
        assert.ok((await content.getByRole("img", { name: "Advisory" }).count()) >= 1);
        await page.screenshot({ path: join(shots, `console-problems-${scheme}.png`) });
        await page.getByRole("tab", { name: "Output" }).click();
        await results.getByText(/^\d+ runs?$/).waitFor();
        await results.getByText("Latest run").waitFor();
        await page.screenshot({ path: join(shots, `console-run-${scheme}.png`) });

        // Closed by hand, the bar names the most severe problem; a run started by
        // Ctrl+Enter opens the console and, once completed, closes it by itself.
        await page.getByTestId("console-toggle").click();
        await content.waitFor({ state: "detached" });
        await page.getByTestId("problem-summary").getByText(/^\d+ warnings?$/).waitFor();
        await page.keyboard.press("Control+Enter");
        await content.waitFor();
        await page.getByTestId("console-status").getByText(/^Run completed · /).waitFor({ timeout: 30_000 });
        await content.waitFor({ state: "detached", timeout: 10_000 });
        await page.screenshot({ path: join(shots, `workspace-${scheme}.png`) });
        await page.keyboard.press("Control+k");
        await page.getByTestId("command-menu").getByRole("option").first().waitFor();
        await page.screenshot({ path: join(shots, `command-menu-${scheme}.png`) });
      });
    });
  }
});
