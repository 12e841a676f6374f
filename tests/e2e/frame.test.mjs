// The interface frame in headless Chromium against a real quillmoor-api.
import assert from "node:assert/strict";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { cleanupTempDirs, fakeDesktopShellScript, openBrowser, screenshotDir, startStack } from "./harness.mjs";

let stack;
let shots;

before(async () => {
  stack = await startStack();
  shots = screenshotDir();
  console.log(`screenshots: ${shots}`);
});

after(async () => {
  await stack?.stop();
  if (!process.env.QUILLMOOR_E2E_SCREENSHOTS) cleanupTempDirs();
});

async function withPage(options, fn) {
  const b = await openBrowser(options);
  const failed = [];
  b.page.on("requestfailed", (r) => failed.push(`${r.method()} ${r.url()}: ${r.failure()?.errorText}`));
  try {
    await fn(b.page, b);
    assert.deepEqual(b.errors.map(String), [], "no uncaught page errors");
  } catch (e) {
    if (failed.length) e.message += `\nfailed requests:\n${failed.join("\n")}`;
    throw e;
  } finally {
    await b.close();
  }
}

const url = (path) => stack.pageOrigin + path;

describe("boot", () => {
  it("loads the page, which reaches the API with its injected origin and token", async () => {
    await withPage({}, async (page) => {
      const res = await page.goto(url("/"));
      assert.equal(res.status(), 200);
      assert.equal(res.headers()["cache-control"], "no-store");
      assert.ok(!page.url().includes(stack.token), "the token is not in the address");
      await page.getByTestId("title-bar").waitFor();
      const globals = await page.evaluate(() => ({ origin: window.__TARNLIGHT_API_ORIGIN__, token: window.__TARNLIGHT_API_TOKEN__ }));
      assert.equal(globals.origin, stack.apiOrigin);
      assert.equal(globals.token, stack.token);
      const health = await page.evaluate(async (o) => {
        const r = await fetch(o + "/api/health");
        return { status: r.status, body: await r.json() };
      }, stack.apiOrigin);
      assert.equal(health.status, 200);
      assert.equal(health.body.status, "ok");
      // A guarded route answers the page's token; without it the guard refuses (its 403 carries
      // no cross-origin header, so the page sees a failed request).
      const guarded = await page.evaluate(async ({ o, t }) => {
        const withToken = await fetch(o + "/api/monitoring/status", { headers: { "X-Quillmoor-Token": t } });
        const without = await fetch(o + "/api/monitoring/status").then((r) => r.status, () => "refused");
        return [withToken.status, without];
      }, { o: stack.apiOrigin, t: stack.token });
      assert.equal(guarded[0], 200);
      assert.notEqual(guarded[1], 200);
      assert.equal((await fetch(stack.apiOrigin + "/api/monitoring/status")).status, 403);
      assert.equal(await page.title(), "Projects · Quillmoor");
    });
  });

  it("sets the theme class before the interface code runs and renders after the bridge is installed", async () => {
    await withPage({ initScript: fakeDesktopShellScript, colorScheme: "dark" }, async (page) => {
      await page.goto(url("/"));
      await page.getByTestId("title-bar").waitFor();
      const focus = await page.evaluate(() => window.__desktopFocus);
      assert.equal(focus.rootChildren, 0, "nothing is drawn before the bridge is set up");
      assert.match(focus.htmlClasses, /\bdark\b/, "the start script put the theme class first");
      assert.doesNotMatch(focus.htmlClasses, /tarnlight-desktop/, "window classes come after the first render");
      assert.equal(focus.origin, stack.apiOrigin);
      assert.equal(focus.desktopApi, "object", "the bridge is installed before the focus request");
      const classes = await page.evaluate(() => document.documentElement.className);
      assert.match(classes, /tarnlight-desktop/);
      assert.doesNotMatch(classes, /tarnlight-native-frame/, "only the Windows frame gets the native-frame class");
    });
  });

  it("draws the frame without waiting for the API", async () => {
    await withPage({}, async (page, { context }) => {
      await context.route(`${stack.apiOrigin}/**`, () => {
        /* never answered */
      });
      await page.goto(url("/"));
      await page.getByTestId("title-bar").waitFor({ timeout: 5000 });
      await page.getByText("Loading saved projects…").waitFor({ timeout: 5000 });
    });
  });

  it("shows the stored appearance and theme on the first frame", async () => {
    await withPage({}, async (page) => {
      // Stop before the interface's module runs: only the start script acts. The interface never runs here,
      // so it cannot write its own appearance over the stored one (as a slow first visit once did).
      await page.route("**/assets/*.js", (route) => route.abort());
      await page.goto(url("/"), { waitUntil: "domcontentloaded" });
      await page.evaluate(() => {
        localStorage.setItem("tarnlight-theme-preference", "dark");
        localStorage.setItem("tarnlight-appearance-css", "html.dark { --background: #123456; }");
      });
      await page.goto(url("/"), { waitUntil: "domcontentloaded" });
      const first = await page.evaluate(() => ({
        cls: document.documentElement.className,
        style: document.getElementById("tarnlight-appearance")?.textContent,
        bg: getComputedStyle(document.body).backgroundColor,
      }));
      assert.equal(first.cls, "dark");
      assert.equal(first.style, "html.dark { --background: #123456; }");
      assert.equal(first.bg, "rgb(18, 52, 86)");
    });
  });
});

// Path, final path after redirects, what is shown, whether the project workspace is shown, window title.
const ROUTE_CASES = [
  ["/", "/", "Projects", false, "Projects · Quillmoor"],
  ["/project/p1", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/config", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/config/editor", "/project/p1/config/editor", "Failed to load model files", true, "Model Editor · Quillmoor"],
  ["/project/p1/file/model.rvi", "/project/p1/file/model.rvi", "Failed to load model files", true, "Projects · Quillmoor"],
  ["/project/p1/data/obs.csv", "/project/p1/data/obs.csv", "First rows", true, "Projects · Quillmoor"],
  ["/project/p1/data?x=1#y", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/data-quality", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/spatial", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/utilities", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/hydat-station-map", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/msc-climate-station-map", "/project/p1/config", "Model setup", true, "Model Setup · Quillmoor"],
  ["/project/p1/run", "/project/p1/run", "Project not found", true, "Run · Quillmoor"],
  ["/project/p1/results", "/project/p1/results", "Results", true, "Results · Quillmoor"],
  ["/project/p1/results/fit", "/project/p1/results/fit", "Results", true, "Results · Quillmoor"],
  ["/project/p1/results/nonsense", "/project/p1/results/nonsense", "Results", true, "Results · Quillmoor"],
  ["/project/p1/layout", "/project/p1/layout", "Model layout", true, "Model Layout · Quillmoor"],
  ["/project/p1/map", "/project/p1/map", "Map", true, "Map · Quillmoor"],
  ["/project/p1/statistics", "/project/p1/statistics", "Statistics", true, "Statistics · Quillmoor"],
  ["/project/p1/calibration", "/project/p1/calibration", "Calibration", true, "Calibration · Quillmoor"],
  ["/project/p1/sensitivity", "/project/p1/sensitivity", "Sensitivity", true, "Sensitivity · Quillmoor"],
  ["/project/p1/ensemble", "/project/p1/ensemble", "Scenarios", true, "Scenarios · Quillmoor"],
  ["/project/p1/wiki", "/project/p1/wiki", "Raven reference", true, "Wiki · Quillmoor"],
  ["/project/p1/results/fit/more", "/project/p1/results/fit/more", "Page not found", true, "Results · Quillmoor"],
  ["/project/p1/file", "/project/p1/file", "Page not found", true, "Projects · Quillmoor"],
  ["/project/p1/nowhere", "/project/p1/nowhere", "Page not found", true, "Projects · Quillmoor"],
  ["/project", "/project", "Page not found", false, "Projects · Quillmoor"],
  ["/no/such/page", "/no/such/page", "Page not found", false, "Projects · Quillmoor"],
];

describe("routes", () => {
  it("every address of the route table reaches its page or the not-found page", async () => {
    await withPage({}, async (page) => {
      for (const [path, finalPath, shown, inWorkspace, title] of ROUTE_CASES) {
        await page.goto(url(path));
        await page.getByText(shown, { exact: true }).first().waitFor({ timeout: 10_000 });
        const u = new URL(page.url());
        assert.equal(u.pathname, finalPath, `${path} ends at ${finalPath}`);
        if (finalPath !== path.split(/[?#]/)[0] && path.includes("?")) assert.equal(u.search + u.hash, "", "redirect drops query and hash");
        assert.equal(await page.getByTestId("project-workspace").count(), inWorkspace ? 1 : 0, `${path}: workspace shown`);
        assert.equal(await page.getByTestId("title-bar").count(), inWorkspace ? 0 : 1, `${path}: title bar only outside a project`);
        await page.waitForFunction((t) => document.title === t, title);
      }
    });
  });

  it("redirects replace the history entry", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/no/where"));
      await page.getByText("Page not found").waitFor();
      await page.evaluate(() => {
        history.pushState({ idx: 1 }, "", "/project/p1");
        dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
      });
      await page.waitForURL("**/project/p1/config");
      await page.goBack();
      await page.waitForURL("**/no/where");
    });
  });

  it("shows breadcrumbs from the address, decoding names and keeping malformed escapes as text", async () => {
    await withPage({}, async (page) => {
      const cases = [
        ["/project/p1/config", "Overview"],
        ["/project/p1/file/my%20model%23.rvi", "Files/my model#.rvi"],
        ["/project/p1/file/bad%E0%A4%A", "Files/bad%E0%A4%A"],
        ["/project/p1/results/fit", "Results/Fit"],
        ["/project/p1/results/nonsense", "Results/Hydrographs"],
        ["/project/p1/config/editor", "Results/Model setup"],
        ["/project/p1/layout", "Files/Model diagram"],
      ];
      for (const [path, crumb] of cases) {
        await page.goto(url(path));
        const bc = page.getByTestId("breadcrumb");
        await bc.waitFor();
        assert.equal((await bc.innerText()).replace(/\s+/g, ""), crumb.replace(/\s+/g, ""), path);
      }
    });
  });

  it("/settings opens the Settings dialog and leaves without a new history entry", async () => {
    await withPage({ initScript: () => (window.__historyAtLoad = history.length) }, async (page) => {
      await page.goto(url("/settings?tab=appearance"));
      await page.getByTestId("settings-dialog").waitFor();
      await page.waitForURL(url("/"));
      assert.equal(await page.getByTestId("settings-dialog").getAttribute("data-tab"), "appearance");
      assert.equal(await page.evaluate(() => history.length), await page.evaluate(() => window.__historyAtLoad));
      await page.goto(url("/settings?project=p9"));
      await page.waitForURL("**/project/p9/config");
      assert.equal(await page.getByTestId("settings-dialog").getAttribute("data-project"), "p9");
    });
  });
});

async function columnWidth(page, side) {
  return page.getByTestId(`column-${side}`).evaluate((el) => el.getBoundingClientRect().width);
}

// Waits for a column to settle at a width (a drag's last update may land a frame later).
async function expectWidth(page, side, width, message) {
  try {
    await page.waitForFunction(
      ({ side, width }) => document.querySelector(`[data-testid="column-${side}"]`)?.getBoundingClientRect().width === width,
      { side, width },
      { timeout: 5000 },
    );
  } catch {
    assert.equal(await columnWidth(page, side), width, message);
  }
}

async function drag(page, side, dx) {
  const box = await page.getByTestId(`resizer-${side}`).boundingBox();
  const x = box.x + box.width / 2;
  const y = box.y + box.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y, { steps: 3 });
  await page.mouse.move(x + dx, y, { steps: 3 });
  await page.mouse.up();
}

describe("layout", () => {
  it("columns resize within 208..420 and keep their sizes across a reload", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/project/p1/data/x"));
      await page.getByTestId("column-left").waitFor();
      await expectWidth(page, "left", 264);
      await expectWidth(page, "right", 264);
      await drag(page, "left", 500);
      await expectWidth(page, "left", 420);
      await drag(page, "left", -300);
      await expectWidth(page, "left", 208);
      await drag(page, "left", 40);
      await expectWidth(page, "left", 248);
      await drag(page, "right", 30);
      await expectWidth(page, "right", 234, "dragging right narrows the right column");
      await page.getByRole("heading", { name: "First rows" }).waitFor();
      await page.screenshot({ path: join(shots, "layout-resized.png") });
      await page.reload();
      await page.getByTestId("column-left").waitFor();
      await expectWidth(page, "left", 248);
      await expectWidth(page, "right", 234);
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quillmoor:shell-panels:v1")));
      assert.deepEqual(stored, { left: true, right: true, leftWidth: 248, leftWidthSet: true, rightWidth: 234, consoleHeight: 200 });
      // The last visit of the project is recorded.
      const lastOpened = await page.evaluate(() => JSON.parse(localStorage.getItem("tarnlight-project-last-opened")));
      assert.match(lastOpened.p1, /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
    });
  });

  it("the files column widens with the window until it is dragged", async () => {
    await withPage({ viewport: { width: 1920, height: 1000 } }, async (page) => {
      await page.goto(url("/project/p1/data/x"));
      await page.getByTestId("column-left").waitFor();
      await expectWidth(page, "left", 346);
      await page.setViewportSize({ width: 2400, height: 1000 });
      await expectWidth(page, "left", 420);
      await drag(page, "left", -100);
      await expectWidth(page, "left", 320);
      await page.setViewportSize({ width: 1920, height: 1000 });
      await expectWidth(page, "left", 320, "a dragged width stays");
    });
  });

  it("columns collapse by button and keys, and stay collapsed after a reload", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/project/p1/results"));
      await page.getByTestId("column-left").waitFor();
      await page.getByTestId("column-left").getByRole("button", { name: "Toggle files panel" }).click();
      await page.getByTestId("column-left").waitFor({ state: "detached" });
      // The toggle and the history buttons move into the workspace header.
      const header = page.getByTestId("column-centre");
      await header.getByRole("button", { name: "Toggle files panel" }).waitFor();
      await header.getByRole("button", { name: "Back" }).waitFor();
      await page.keyboard.press("Control+Alt+b");
      await page.getByTestId("column-right").waitFor({ state: "detached" });
      await page.screenshot({ path: join(shots, "layout-collapsed.png") });
      await page.reload();
      await page.getByTestId("column-centre").waitFor();
      assert.equal(await page.getByTestId("column-left").count(), 0);
      assert.equal(await page.getByTestId("column-right").count(), 0);
      await page.keyboard.press("Control+B");
      await page.getByTestId("column-left").waitFor();
      await expectWidth(page, "left", 264, "a hidden column keeps its width");
    });
  });

  it("stored preferences are taken as they are, and unreadable ones give the defaults", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/"));
      await page.evaluate(() => localStorage.setItem("quillmoor:shell-panels:v1", JSON.stringify({ left: false, rightWidth: 1000, extra: 1 })));
      await page.goto(url("/project/p1/config"));
      await page.getByTestId("column-right").waitFor();
      assert.equal(await page.getByTestId("column-left").count(), 0);
      await expectWidth(page, "right", 1000);
      await page.evaluate(() => localStorage.setItem("quillmoor:shell-panels:v1", "{not json"));
      await page.reload();
      await page.getByTestId("column-left").waitFor();
      await expectWidth(page, "left", 264);
    });
  });

  it("history buttons follow back and forward", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/project/p1/run"));
      const left = page.getByTestId("column-left");
      const back = left.getByRole("button", { name: "Back" });
      const fwd = left.getByRole("button", { name: "Forward" });
      await back.waitFor();
      assert.equal(await back.isDisabled(), true);
      for (const p of ["results", "wiki"]) {
        await page.getByRole("link", { name: "Results" }).first().waitFor();
        await page.evaluate((to) => {
          history.pushState({ idx: history.state.idx + 1, key: to, usr: null }, "", to);
          dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
        }, `/project/p1/${p}`);
        await page.waitForURL(`**/project/p1/${p}`);
      }
      await back.click();
      await page.waitForURL("**/project/p1/results");
      await back.click();
      await page.waitForURL("**/project/p1/run");
      await page.waitForFunction(() => !document.querySelector('[data-testid="column-left"] button[aria-label="Forward"]').disabled);
      await fwd.click();
      await page.waitForURL("**/project/p1/results");
    });
  });

  it("a narrow browser window lays the side columns over the page", async () => {
    await withPage({ viewport: { width: 700, height: 700 } }, async (page) => {
      await page.goto(url("/project/p1/run"));
      await page.getByTestId("column-left").waitFor();
      const pos = await page.getByTestId("column-left").evaluate((el) => getComputedStyle(el).position);
      assert.equal(pos, "absolute");
    });
  });
});

const THEMES = ["tarnlight", "graphite", "glacier", "moss", "ember", "iris", "rose", "midnight"];

describe("themes", () => {
  it("the eight built-in themes and dark mode restyle the frame", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/project/p1/data/x"));
      await page.getByTestId("column-left").waitFor();
      const seen = new Map();
      for (const mode of ["light", "dark"]) {
        for (const id of THEMES) {
          await page.evaluate(
            ({ id, mode }) => {
              localStorage.setItem("tarnlight-theme-preference", mode);
              localStorage.setItem("tarnlight-appearance", JSON.stringify({ lightThemeId: id, darkThemeId: id }));
            },
            { id, mode },
          );
          await page.reload();
          await page.getByTestId("column-left").waitFor();
          await page.getByRole("heading", { name: "First rows" }).waitFor();
          const look = await page.evaluate(() => {
            const cs = (el) => getComputedStyle(el);
            const root = document.documentElement;
            return {
              cls: root.className,
              primary: cs(root).getPropertyValue("--primary").trim(),
              background: cs(document.querySelector('[data-testid="column-centre"]')).backgroundColor,
              sidebar: cs(document.querySelector('[data-testid="column-left"]')).backgroundColor,
              storedCss: localStorage.getItem("tarnlight-appearance-css") ?? "",
            };
          });
          assert.match(look.cls, new RegExp(`\\b${mode}\\b`));
          if (id !== "tarnlight") assert.ok(look.storedCss.includes(mode === "dark" ? "html.dark {\n  --background" : "html:not(.dark) {\n  --background"), `${id}: stored sheet`);
          seen.set(`${mode}:${id}`, `${look.primary}|${look.background}|${look.sidebar}`);
          await page.screenshot({ path: join(shots, `theme-${mode}-${id}.png`) });
        }
      }
      const looks = [...seen.values()];
      assert.equal(new Set(looks).size, looks.length, "every theme in every mode looks different");
    });
  });

  it("the theme toggle switches dark mode, stores it and restyles the page", async () => {
    await withPage({ colorScheme: "light" }, async (page) => {
      await page.goto(url("/"));
      const toggle = page.getByTestId("theme-toggle");
      await toggle.waitFor();
      assert.equal(await toggle.getAttribute("aria-label"), "Switch to dark theme");
      const before = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      // Preference "system": toggling is a temporary override, nothing is stored.
      await toggle.click();
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      assert.equal(await page.evaluate(() => localStorage.getItem("tarnlight-theme-preference")), null);
      const after = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
      assert.notEqual(before, after);
      assert.equal(await toggle.getAttribute("aria-label"), "Switch to light theme");
      await page.screenshot({ path: join(shots, "projects-dark.png") });
      await page.reload();
      await page.waitForFunction(() => document.documentElement.classList.contains("light"));
      // An explicit preference is stored under both keys.
      await page.evaluate(() => localStorage.setItem("tarnlight-theme-preference", "light"));
      await page.reload();
      await page.getByTestId("theme-toggle").click();
      await page.waitForFunction(() => document.documentElement.classList.contains("dark"));
      assert.deepEqual(
        await page.evaluate(() => [localStorage.getItem("tarnlight-theme-preference"), localStorage.getItem("tarnlight-theme")]),
        ["dark", "dark"],
      );
    });
  });
});

describe("desktop window", () => {
  it("a plain browser has no window buttons, caption areas or Quit item", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/"));
      await page.getByTestId("title-bar").waitFor();
      assert.equal(await page.getByTestId("window-controls").count(), 0);
      assert.equal(await page.locator(".app-drag").count(), 0);
      assert.equal(await page.evaluate(() => typeof window.desktopAPI), "undefined");
      await page.getByRole("button", { name: "File" }).click();
      await page.getByRole("menuitem", { name: "All projects" }).waitFor();
      assert.equal(await page.getByRole("menuitem", { name: /Quit/ }).count(), 0);
    });
  });

  it("the title bar drives the window through the bridge", async () => {
    await withPage({ initScript: fakeDesktopShellScript }, async (page) => {
      await page.goto(url("/"));
      const controls = page.getByTestId("window-controls");
      await controls.waitFor();
      const calls = () => page.evaluate(() => window.__desktopCalls.map((c) => c.command));
      await page.waitForFunction(() => window.__desktopCalls.some((c) => c.command === "window_set_titlebar_theme"));
      const themeCall = await page.evaluate(() => window.__desktopCalls.find((c) => c.command === "window_set_titlebar_theme").args);
      assert.deepEqual(themeCall, { theme: "light" });
      assert.ok((await page.locator(".app-drag").count()) > 0, "the title bar is a caption area");

      await controls.getByRole("button", { name: "Maximize" }).click();
      await controls.getByRole("button", { name: "Restore" }).waitFor();
      await page.waitForFunction(() => document.documentElement.classList.contains("tarnlight-window-maximized"));
      await page.screenshot({ path: join(shots, "desktop-titlebar.png") });

      // Double-clicking the free stretch toggles; double-clicking a button does not.
      await page.getByTestId("window-drag-region").dblclick();
      await controls.getByRole("button", { name: "Maximize" }).waitFor();
      const before = (await calls()).filter((c) => c === "window_toggle_maximize").length;
      // A button in the title bar takes its double-click for itself. The theme toggle opens nothing
      // (a dialog or menu left open would catch the clicks that follow), and two clicks undo each other.
      const dark = await page.evaluate(() => document.documentElement.classList.contains("dark"));
      await page.getByTestId("theme-toggle").dblclick();
      await page.waitForFunction((d) => document.documentElement.classList.contains("dark") === d, dark);
      await controls.getByRole("button", { name: "Minimize" }).click();
      await controls.getByRole("button", { name: "Close" }).click();
      await page.waitForFunction(() => window.__desktopCalls.some((c) => c.command === "window_close"));
      const all = await calls();
      assert.equal(all.filter((c) => c === "window_toggle_maximize").length, before);
      assert.ok(all.includes("window_minimize") && all.includes("window_close"));

      await page.getByRole("button", { name: "File" }).click();
      await page.getByRole("menuitem", { name: "Quit Quillmoor" }).click();
      await page.waitForFunction(() => window.__desktopCalls.some((c) => c.command === "app_quit"));

      // Inside a project the column headers take over, and the right column holds the window buttons.
      await page.goto(url("/project/p1/run"));
      await page.getByTestId("column-right").getByTestId("window-controls").waitFor();
      await page.keyboard.press("Control+Alt+b");
      await page.getByTestId("column-centre").getByTestId("window-controls").waitFor();
      await page.evaluate(() => window.__desktopEmit("window-maximized-changed", true));
      await page.waitForFunction(() => document.documentElement.classList.contains("tarnlight-window-maximized"));
      await page.getByTestId("column-centre").getByRole("button", { name: "Restore" }).waitFor();
    });
  });

  it("Open project without a folder picker goes to the project list", async () => {
    await withPage({}, async (page) => {
      await page.goto(url("/project/p1/run"));
      await page.getByRole("button", { name: "Quillmoor menu" }).click();
      await page.getByRole("menuitem", { name: "Open project…" }).click();
      await page.waitForURL(url("/"));
    });
  });
});

describe("failures", () => {
  it("a failing settings read hides the banner; an unset Raven shows it", async () => {
    await withPage({}, async (page, { context }) => {
      await context.route(`${stack.apiOrigin}/api/settings`, (route) =>
        route.fulfill({ status: 500, contentType: "application/json", body: JSON.stringify({ detail: "boom" }) }),
      );
      await page.goto(url("/"));
      await page.getByRole("heading", { name: /^Projects/ }).waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.getByText("Raven executable isn’t set, so runs are disabled.").count(), 0);
      await context.unroute(`${stack.apiOrigin}/api/settings`);
      await context.route(`${stack.apiOrigin}/api/settings`, (route) =>
        route.fulfill({ status: 200, contentType: "application/json", body: JSON.stringify({ raven: { available: false }, preferences: {} }) }),
      );
      await page.reload();
      await page.getByText("Raven executable isn’t set, so runs are disabled.").waitFor();
      await page.getByRole("button", { name: "Set path" }).click();
      assert.equal(await page.getByTestId("settings-dialog").getAttribute("data-tab"), "raven");
      await page.keyboard.press("Escape");
      await page.goto(url("/project/p1/config"));
      await page.getByTestId("project-workspace").waitFor();
      assert.equal(await page.getByText("Raven executable isn’t set, so runs are disabled.").count(), 0);
    });
  });

  it("a page whose code cannot be loaded fails inside its own boundary and leaves the frame usable", async () => {
    await withPage({}, async (page, { context, errors }) => {
      await page.goto(url("/project/p1/config"));
      await page.getByTestId("column-left").waitFor();
      await context.route("**/assets/data-file-view-*.js", (route) => route.abort());
      await page.getByTestId("column-left").getByRole("button", { name: "Toggle files panel" }).waitFor();
      await page.evaluate(() => {
        history.pushState({ idx: 1, key: "x", usr: null }, "", "/project/p1/data/x");
        dispatchEvent(new PopStateEvent("popstate", { state: history.state }));
      });
      await page.getByTestId("error-boundary").waitFor();
      await page.getByText("Something went wrong").waitFor();
      // The columns still work.
      await page.getByTestId("column-left").getByRole("button", { name: "Toggle files panel" }).click();
      await page.getByTestId("column-left").waitFor({ state: "detached" });
      errors.length = 0;
    });
  });
});
