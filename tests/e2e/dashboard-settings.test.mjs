// The dashboard and the Settings dialog in headless Chromium against a real
// quillmoor-api with a fresh data folder and the Raven stand-in.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { RAVEN_STANDIN, cleanupTempDirs, fakeDesktopShellScript, screenshotDir, startStack, tempDir, withPage } from "./harness.mjs";

let stack;
let shots;

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

const url = (path) => stack.pageOrigin + path;

async function api(path, init = {}) {
  const r = await fetch(stack.apiOrigin + path, { ...init, headers: { "X-Quillmoor-Token": stack.token, "Content-Type": "application/json", ...init.headers } });
  return r.json();
}

/** Waits for a toast with this title (and description, when given) not seen before, and marks it seen. */
async function toast(page, title, description) {
  const t = page.locator("[data-sonner-toast]:not([data-seen])").filter({ hasText: title }).first();
  await t.waitFor();
  if (description !== undefined) assert.match(await t.innerText(), new RegExp(description.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")));
  await t.evaluate((el) => el.setAttribute("data-seen", ""));
}

const dialog = (page) => page.getByTestId("settings-dialog");

// Ctrl+, opens Settings once the interface has mounted its key handler, which
// can come after the page's load: the key is pressed again until the dialog
// shows (a second press only opens it again).
async function openSettings(page, pageLabel) {
  const end = Date.now() + 30000;
  for (;;) {
    await page.keyboard.press("Control+Comma");
    try {
      await dialog(page).waitFor({ timeout: 2000 });
      break;
    } catch (e) {
      if (Date.now() > end) throw e;
    }
  }
  if (pageLabel) await dialog(page).getByRole("navigation").getByRole("button", { name: pageLabel, exact: true }).click();
}

async function choose(page, trigger, option) {
  await trigger.click();
  await page.getByRole("option", { name: option, exact: true }).click();
}

/** A screenshot in light and in dark mode; the page's own mode is put back after. */
async function shoot(page, name) {
  const was = await page.evaluate(() => {
    const still = document.createElement("style");
    still.id = "e2e-no-transitions";
    still.textContent = "*, *::before, *::after { transition: none !important; animation: none !important; }";
    document.head.appendChild(still);
    return document.documentElement.classList.contains("dark");
  });
  for (const scheme of ["light", "dark"]) {
    await page.evaluate((s) => document.documentElement.classList.toggle("dark", s === "dark"), scheme);
    await page.screenshot({ path: join(shots, `${name}-${scheme}.png`) });
  }
  await page.evaluate((d) => {
    document.documentElement.classList.toggle("dark", d);
    document.getElementById("e2e-no-transitions")?.remove();
  }, was);
}

describe("a new user on a fresh data folder", () => {
  it("sets Raven, creates a project, finds it, sets preferences and theme, archives and removes it; all survives reloads", async () => {
    assert.ok(existsSync(RAVEN_STANDIN), `the Raven stand-in is needed at ${RAVEN_STANDIN} (or set QUILLMOOR_RAVEN_STANDIN)`);
    await withPage({}, async (page) => {
      await page.goto(url("/"));
      await page.getByText("No saved projects yet").waitFor();
      await page.getByText("Create a workspace or open a folder with Raven input files.").waitFor();
      assert.equal(await page.getByLabel("Search saved projects").count(), 0, "no search without projects");
      // In a browser the typed path is offered next to "Open folder".
      await page.getByRole("button", { name: "Enter path" }).waitFor();
      await shoot(page, "dashboard-empty");

      // Raven: missing, with the install help; then typed, tested and saved.
      await openSettings(page, "Raven");
      const raven = dialog(page);
      assert.equal(await raven.getByTestId("raven-status").innerText(), "Not found");
      await raven.getByText("Install Raven").waitFor();
      await raven.getByRole("link", { name: "Raven website" }).waitFor();
      await shoot(page, "settings-raven-missing");
      assert.equal(await raven.getByRole("button", { name: "Browse" }).count(), 0, "no file browser outside the window");
      const field = raven.getByLabel("Executable path");
      await field.fill("   ");
      assert.ok(await raven.getByRole("button", { name: "Save", exact: true }).isDisabled(), "Save stays off for blanks");
      await raven.getByRole("button", { name: "Test", exact: true }).click();
      await toast(page, "Path required", "Please enter a path to test");
      await field.fill(RAVEN_STANDIN);
      await raven.getByRole("button", { name: "Test", exact: true }).click();
      await toast(page, "Raven executable verified");
      assert.equal(await field.inputValue(), RAVEN_STANDIN, "a tested path stays in its field to be saved");
      await raven.getByRole("button", { name: "Save", exact: true }).click();
      await toast(page, "Raven path saved", "Executable path saved");
      await raven.getByTestId("raven-status").filter({ hasText: "Found" }).waitFor();
      await raven.getByText(/Version 4\.12/).waitFor();
      await shoot(page, "settings-raven");
      await raven.getByRole("navigation").getByRole("button", { name: "System" }).click();
      await raven.getByText("2 of 2 checks passing.").waitFor();
      await shoot(page, "settings-system");
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });

      // A project from the HBV-EC template.
      await page.getByRole("button", { name: "New project" }).click();
      const create = page.getByRole("dialog", { name: "Create project" });
      await create.getByText("Run the desktop app for a native folder picker.").waitFor();
      await create.getByLabel("Project Name *").fill("Bow River");
      await choose(page, create.getByLabel("Model type"), "HBV-EC");
      await create.getByLabel("Description").fill("Upper Bow at Banff");
      await shoot(page, "dashboard-create");
      await create.getByRole("button", { name: "Create project" }).click();
      await toast(page, "Project created successfully", `"Bow River" was saved to`);
      await page.waitForURL(/\/project\/[^/]+\/config$/);
      const projectId = page.url().match(/\/project\/([^/]+)\//)[1];
      const files = await api(`/api/models/${projectId}/files`);
      assert.ok(files.some((f) => f.filename.endsWith(".rvi")), "the template's model was written");

      // Found on the dashboard by search; a search that matches nothing says so.
      await page.goto(url("/"));
      const rows = page.getByTestId("project-row");
      await rows.first().waitFor();
      await page.getByLabel("Search saved projects").fill("bow");
      assert.equal(await rows.count(), 1);
      assert.match(await rows.first().innerText(), /Bow River[\s\S]*HBV[\s\S]*Idle[\s\S]*just now/);
      await page.getByLabel("Search saved projects").fill("zzz");
      await page.getByText("No projects match").waitFor();
      await page.getByLabel("Search saved projects").fill("");
      await shoot(page, "dashboard");

      // A global preference, saved.
      await openSettings(page, "Simulation");
      await dialog(page).getByLabel("Max parallel runs").fill("3");
      await dialog(page).getByTestId("settings-unsaved").filter({ hasText: "Unsaved global" }).waitFor();
      await shoot(page, "settings-simulation");
      await dialog(page).getByRole("button", { name: "Save changes" }).click();
      await toast(page, "Preferences saved", "Your preferences have been updated");
      await page.keyboard.press("Escape");
      await dialog(page).waitFor({ state: "detached" });

      // The same project's own overrides, from within the project.
      await rows.first().click();
      await page.waitForURL(/\/project\/[^/]+\/config$/);
      await page.getByTestId("project-workspace").waitFor();
      await openSettings(page, "This project");
      await dialog(page).getByText("Overrides for Bow River").waitFor();
      await dialog(page).getByRole("switch", { name: "Use project overrides" }).click();
      await dialog(page).getByLabel("Number precision").fill("2");
      await dialog(page).getByTestId("settings-unsaved").filter({ hasText: "Unsaved project" }).waitFor();
      await shoot(page, "settings-project");
      await dialog(page).getByRole("button", { name: "Save changes" }).click();
      await toast(page, "Project preferences saved", "Overrides apply only to this project");

      // Dark mode from the Appearance page, saved with the preferences.
      await dialog(page).getByRole("navigation").getByRole("button", { name: "Appearance" }).click();
      await dialog(page).getByRole("radio", { name: "Dark", exact: true }).click();
      assert.match(await page.evaluate(() => document.documentElement.className), /\bdark\b/);
      await dialog(page).getByTestId("settings-unsaved").waitFor();
      await dialog(page).getByRole("button", { name: "Save changes" }).click();
      await toast(page, "Preferences saved");
      await page.keyboard.press("Escape");

      await page.reload();
      assert.match(await page.evaluate(() => document.documentElement.className), /\bdark\b/, "dark mode survives a reload");
      const settings = await api("/api/settings");
      assert.equal(settings.preferences.simulation.max_parallel_runs, 3);
      assert.equal(settings.preferences.theme, "dark");
      assert.equal(settings.raven.configured_path, RAVEN_STANDIN);
      const overrides = await api(`/api/projects/${projectId}/preferences`);
      assert.equal(overrides.uses_project_overrides, true);
      assert.equal(overrides.preferences.data_formats.number_precision, 2);
      await openSettings(page, "Simulation");
      assert.equal(await dialog(page).getByLabel("Max parallel runs").inputValue(), "3");
      await page.keyboard.press("Escape");

      // Archive: hidden, counted, listed in archived-only mode, still hidden after a reload.
      await page.goto(url("/"));
      await rows.first().hover();
      await rows.first().getByRole("button", { name: "Archive" }).click();
      await page.getByRole("button", { name: "Archived (1)" }).waitFor();
      assert.equal(await rows.count(), 0);
      await page.reload();
      await page.getByRole("button", { name: "Archived (1)" }).click();
      await rows.first().getByText("Archived").waitFor();
      await page.getByRole("button", { name: "Hide archived" }).waitFor();

      // Remove, deleting the folder Quillmoor made.
      const folder = (await api(`/api/projects/${projectId}`)).workspace_path;
      await rows.first().hover();
      await rows.first().getByRole("button", { name: "Remove from list" }).click();
      const remove = page.getByRole("dialog", { name: "Remove from list" });
      await remove.getByText("Also delete its model folder, which Quillmoor made in its data folder").click();
      await shoot(page, "dashboard-remove");
      await remove.getByRole("button", { name: "Remove and delete folder" }).click();
      await toast(page, "Removed “Bow River”", "Its folder was deleted too.");
      await page.reload();
      await page.getByText("No saved projects yet").waitFor();
      assert.ok(!existsSync(folder), "the managed folder is gone");
    });
  });
});

describe("adding projects and guarding settings", () => {
  it("creates from every template, opens a typed folder and the example, and picks a folder in the window", async () => {
    const modelDir = tempDir("qm-e2e-model-");
    writeFileSync(join(modelDir, "basin.rvi"), ":StartDate 2000-01-01 00:00:00\n:Duration 10\n");
    const emptyDir = tempDir("qm-e2e-empty-");
    await withPage({}, async (page) => {
      await page.goto(url("/"));
      await page.getByRole("button", { name: "New project" }).waitFor();
      for (const [label, value] of [
        ["HBV-EC", "HBV"],
        ["GR4J", "GR4J"],
        ["HMETS", "HMETS"],
      ]) {
        await page.getByRole("button", { name: "New project" }).click();
        const create = page.getByRole("dialog", { name: "Create project" });
        await create.getByLabel("Project Name *").fill(`${label} basin`);
        await choose(page, create.getByLabel("Model type"), label);
        await create.getByRole("button", { name: "Create project" }).click();
        await page.waitForURL(/\/config$/);
        const id = page.url().match(/\/project\/([^/]+)\//)[1];
        const project = await api(`/api/projects/${id}`);
        assert.equal(project.model_type, value);
        const names = (await api(`/api/models/${id}/files`)).map((f) => f.filename.split(".").pop()).sort();
        assert.deepEqual(names, ["rvc", "rvh", "rvi", "rvp", "rvt"], `${label} writes the five model files`);
        await page.goto(url("/"));
      }

      // A typed path: blanks are refused here, the server's refusal is shown as it is, a model folder opens.
      await page.getByRole("button", { name: "Enter path" }).click();
      const open = page.getByRole("dialog", { name: "Open project folder" });
      await shoot(page, "dashboard-open-path");
      await open.getByLabel("Folder path").fill("   ");
      await open.getByRole("button", { name: "Open", exact: true }).click();
      await toast(page, "Path required", "Enter the full path to your project folder.");
      await open.getByLabel("Folder path").fill(emptyDir);
      await open.getByRole("button", { name: "Open", exact: true }).click();
      await toast(page, "Failed to open folder", "No Raven model (.rvi file) found in");
      await open.getByLabel("Folder path").fill(modelDir);
      await open.getByRole("button", { name: "Open", exact: true }).click();
      await toast(page, "Project opened");
      await page.waitForURL(/\/config\?imported=1/);

      await page.goto(url("/"));
      await page.getByRole("button", { name: "Try HBV example" }).click();
      await toast(page, "Example opened", "The bundled simple lumped HBV example is ready to explore.");
      await page.waitForURL(/\/config\?imported=1/);

      // A folder the user opened is never deleted: no tick box, delete_files false.
      await page.goto(url("/"));
      await page.getByLabel("Search saved projects").fill(modelDir);
      const row = page.getByTestId("project-row").first();
      await row.hover();
      await row.getByRole("button", { name: "Remove from list" }).click();
      const remove = page.getByRole("dialog", { name: "Remove from list" });
      await remove.getByText("Your model folder isn’t touched:").waitFor();
      assert.equal(await remove.getByRole("checkbox").count(), 0);
      const request = page.waitForRequest((r) => r.method() === "DELETE");
      await remove.getByRole("button", { name: "Remove", exact: true }).click();
      assert.match((await request).url(), /delete_files=false/);
      await toast(page, "Removed “", `Its folder is still at ${modelDir}`);
      assert.ok(existsSync(join(modelDir, "basin.rvi")));
    });

    // Inside the window the folder comes from the native picker, and "Enter path" is gone.
    const picked = tempDir("qm-e2e-picked-");
    mkdirSync(join(picked, "model"));
    writeFileSync(join(picked, "picked.rvi"), ":Duration 1\n");
    const script = `(${fakeDesktopShellScript})();
      const shell = window.__QUILLMOOR_DESKTOP__;
      const invoke = shell.invoke;
      shell.invoke = (c, a) => (c === "select_project_folder" ? (invoke(c, a), Promise.resolve(${JSON.stringify(picked)})) : invoke(c, a));`;
    await withPage({ initScript: script }, async (page) => {
      await page.goto(url("/"));
      await page.getByRole("button", { name: "Open folder" }).waitFor();
      assert.equal(await page.getByRole("button", { name: "Enter path" }).count(), 0);
      await page.getByRole("button", { name: "Open folder" }).click();
      await toast(page, "Project opened");
      await page.waitForURL(/\/config\?imported=1/);
      assert.equal((await api(`/api/projects/${page.url().match(/\/project\/([^/]+)\//)[1]}`)).workspace_path, picked);
    });
  });

  it("asks before losing changes, searches its pages, and tests executable paths of an imported file", async () => {
    await withPage({ colorScheme: "light" }, async (page) => {
      await page.goto(url("/"));
      await openSettings(page, "Visualization");
      await dialog(page).getByLabel("Line thickness").fill("5");
      await dialog(page).getByRole("button", { name: "Close settings" }).click();
      const ask = page.getByRole("dialog", { name: "Close without saving?" });
      await ask.getByRole("button", { name: "Cancel" }).click();
      assert.equal(await dialog(page).getByLabel("Line thickness").inputValue(), "5", "cancelling keeps the edit");
      await shoot(page, "settings-visualization");
      await dialog(page).getByRole("button", { name: "Close settings" }).click();
      await page.getByRole("dialog", { name: "Close without saving?" }).getByRole("button", { name: "Discard changes" }).click();
      await dialog(page).waitFor({ state: "detached" });
      await openSettings(page, "Visualization");
      assert.equal(await dialog(page).getByLabel("Line thickness").inputValue(), "2", "the stored value is back");

      // Search: only matching pages; Enter opens the first; Escape empties the search and keeps the dialog.
      const search = dialog(page).getByLabel("Search settings");
      await search.fill("sim");
      const nav = dialog(page).getByRole("navigation");
      assert.deepEqual(await nav.getByRole("button").allInnerTexts(), ["Simulation"]);
      await search.press("Enter");
      assert.equal(await dialog(page).getAttribute("data-tab"), "simulation");
      await search.press("Escape");
      assert.equal(await search.inputValue(), "");
      assert.ok(await dialog(page).isVisible());

      // Each remaining page, for the record.
      for (const [label, name] of [
        ["General", "settings-general"],
        ["Data formats", "settings-data"],
        ["Editor", "settings-editor"],
        ["Notifications", "settings-notifications"],
        ["Ostrich", "settings-ostrich"],
        ["Appearance", "settings-appearance"],
      ]) {
        await nav.getByRole("button", { name: label, exact: true }).click();
        await shoot(page, name);
      }

      // A copy of a preset, named after it, previewed while edited and then kept among the user's themes.
      await dialog(page).getByRole("button", { name: "Graphite theme actions" }).click();
      await page.getByRole("menuitem", { name: "Customize a copy" }).click();
      const editor = page.getByRole("dialog", { name: "New theme" });
      assert.equal(await editor.getByLabel("Name").inputValue(), "My Graphite");
      await shoot(page, "settings-theme-editor");
      await editor.getByRole("button", { name: "Create theme" }).click();
      await dialog(page).getByText("Your themes").waitFor();
      await dialog(page).getByText("My Graphite in light and dark mode.", { exact: false }).waitFor();

      // Import: the file's Raven path is tested first; one that fails is listed as not used and left out.
      await nav.getByRole("button", { name: "General", exact: true }).click();
      const before = (await api("/api/settings")).raven.configured_path;
      const backup = join(tempDir("qm-e2e-backup-"), "backup.json");
      writeFileSync(
        backup,
        JSON.stringify({ raven: { executable_path: "/nowhere/Raven" }, preferences: { default_model_type: "GR4J" }, appearance: { lightThemeId: "moss", darkThemeId: "moss" } }),
      );
      await dialog(page).getByTestId("settings-import-file").setInputFiles(backup);
      const confirm = page.getByRole("dialog", { name: "Import settings?" });
      await confirm.getByText("/nowhere/Raven", { exact: true }).waitFor();
      await confirm.getByText(/^Not used:/).waitFor();
      await shoot(page, "settings-import");
      await confirm.getByRole("button", { name: "Import" }).click();
      await toast(page, "Settings imported", "Your settings were restored from the backup file");
      const after = await api("/api/settings");
      assert.equal(after.preferences.default_model_type, "GR4J");
      assert.equal(after.raven.configured_path, before, "the refused path was not used");
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("tarnlight-appearance")));
      assert.equal(stored.lightThemeId, "moss", "the appearance of the file is applied on this device");
      await page.getByRole("combobox", { name: "Default model type" }).filter({ hasText: "GR4J" }).waitFor();
    });
  });
});
