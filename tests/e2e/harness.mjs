// End-to-end harness: a real quillmoor-api on a free port with its own data
// folder, the built interface served by `vite preview` (which injects the API
// origin and token into the entry page), and headless Chromium driven by
// playwright-core. Builds nothing: it expects frontend/dist and the API binary.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

export const repoRoot = resolve(dirname(fileURLToPath(import.meta.url)), "../..");
export const frontendDir = join(repoRoot, "frontend");
const requireFromFrontend = createRequire(join(frontendDir, "package.json"));
export const { chromium } = requireFromFrontend("playwright-core");

// The shared Raven models and data: QM_SHARED_DIR, else ../shared beside the
// clone, else beside the main checkout of a git worktree; undefined when none holds them.
export const SHARED_DIR = (() => {
  const candidates = [process.env.QM_SHARED_DIR, resolve(repoRoot, "../shared"), resolve(repoRoot, "../../shared")];
  try {
    const common = execFileSync("git", ["rev-parse", "--path-format=absolute", "--git-common-dir"], { cwd: repoRoot, encoding: "utf8" }).trim();
    candidates.push(join(dirname(common), "..", "shared"));
  } catch {
    // not a git checkout
  }
  return candidates.find((d) => d && existsSync(join(d, "fixtures", "raven", "models")));
})();

export const CHROMIUM = process.env.QUILLMOOR_CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_ARGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update", "--disable-sync", "--no-first-run"];

const tempDirs = [];
// A stand-in program of the test build: named outright (the variable), else
// built beside the API binary (QUILLMOOR_API_BIN), else where the build puts it.
function standinProgram(name, variable) {
  if (process.env[variable]) return process.env[variable];
  const candidates = [];
  if (process.env.QUILLMOOR_API_BIN) {
    const dir = dirname(process.env.QUILLMOOR_API_BIN);
    candidates.push(join(dir, "tests", "standins", name), join(dir, name));
  }
  candidates.push(join(repoRoot, "build", "tests", "standins", name));
  return candidates.find((p) => existsSync(p)) ?? candidates[0];
}
export const RAVEN_STANDIN = standinProgram("raven_standin", "QUILLMOOR_RAVEN_STANDIN");
export const OSTRICH_STANDIN = standinProgram("ostrich_standin", "QUILLMOOR_OSTRICH_STANDIN");

// A JSON call to the stack's API with its token; fails the test on an error
// status, else answers the parsed body (null when empty).
export async function apiCall(stack, method, path, body) {
  const r = await fetch(stack.apiOrigin + path, {
    method,
    headers: { "X-Quillmoor-Token": stack.token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await r.text();
  if (!r.ok) throw new Error(`${method} ${path}: ${r.status} ${text}`);
  return text ? JSON.parse(text) : null;
}

export function tempDir(prefix) {
  const d = mkdtempSync(join(tmpdir(), prefix));
  tempDirs.push(d);
  return d;
}

function freePort() {
  return new Promise((res, rej) => {
    const srv = createServer();
    srv.once("error", rej);
    srv.listen(0, "127.0.0.1", () => {
      const { port } = srv.address();
      srv.close(() => res(port));
    });
  });
}

function waitForLine(child, pattern, timeoutMs, label) {
  return new Promise((res, rej) => {
    let buffer = "";
    const timer = setTimeout(() => rej(new Error(`${label}: no "${pattern}" within ${timeoutMs} ms. Output:\n${buffer}`)), timeoutMs);
    const onData = (chunk) => {
      buffer += chunk.toString();
      const m = buffer.match(pattern);
      if (m) {
        clearTimeout(timer);
        child.stdout?.off("data", onData);
        child.stderr?.off("data", onData);
        res(m);
      }
    };
    child.stdout?.on("data", onData);
    child.stderr?.on("data", onData);
    child.once("exit", (code) => {
      clearTimeout(timer);
      rej(new Error(`${label} exited with ${code} before it was ready. Output:\n${buffer}`));
    });
  });
}

async function waitForHttp(url, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    try {
      const r = await fetch(url);
      if (r.ok) return;
      last = new Error(`status ${r.status}`);
    } catch (e) {
      last = e;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${url} did not answer: ${last}`);
}

function stop(child) {
  return new Promise((res) => {
    if (!child || child.exitCode !== null || child.signalCode !== null) return res();
    const t = setTimeout(() => child.kill("SIGKILL"), 5000);
    child.once("exit", () => {
      clearTimeout(t);
      res();
    });
    child.kill("SIGTERM");
  });
}

/**
 * Starts the API and the preview server; call stop() at the end, or kill() to
 * end the API as a crash would. A data folder of an earlier stack can be
 * given to start again on it.
 */
export async function startStack(options = {}) {
  const apiBin = process.env.QUILLMOOR_API_BIN || join(repoRoot, "build", "quillmoor-api");
  if (!existsSync(apiBin)) throw new Error(`quillmoor-api not found at ${apiBin}; build it or set QUILLMOOR_API_BIN`);
  if (!existsSync(join(frontendDir, "dist", "index.html"))) throw new Error("frontend/dist is missing; run `npm run build` in frontend/");

  const dataDir = options.dataDir ?? tempDir("qm-e2e-data-");
  const env = {
    ...process.env,
    TARNLIGHT_API_PORT: "0",
    TARNLIGHT_PROJECT_STORE_DIR: dataDir,
    TARNLIGHT_SETTINGS_FILE: join(dataDir, "settings.json"),
    TARNLIGHT_ALLOW_DEV_ORIGINS: "1",
  };
  const api = spawn(apiBin, [], { env, stdio: ["ignore", "pipe", "pipe"] });
  let preview;
  try {
    const m = await waitForLine(api, /Quillmoor API listening on (http:\/\/127\.0\.0\.1:(\d+))/, 60_000, "quillmoor-api");
    const apiOrigin = m[1];
    const token = readFileSync(join(dataDir, "api-token"), "utf8").trim();
    // The API's last output, told when it ends before the stack is stopped
    // (a crash, a sanitizer's report), so that a failed test says why.
    let output = "";
    let stopping = false;
    const keep = (chunk) => (output = (output + chunk.toString()).slice(-20_000));
    api.stdout.on("data", keep);
    api.stderr.on("data", keep);
    api.once("exit", (code, signal) => {
      if (!stopping) console.error(`quillmoor-api ended (${signal ?? code}) while its tests ran; its last output:\n${output}`);
    });

    const port = await freePort();
    const vite = join(frontendDir, "node_modules", "vite", "bin", "vite.js");
    // Vite lets one preview server of a project run at a time unless told
    // otherwise; each stack serves the same dist/ on a port of its own.
    preview = spawn(process.execPath, [vite, "preview", "--host", "127.0.0.1", "--port", String(port), "--strictPort", "--bypass-lock"], {
      cwd: frontendDir,
      env: { ...env, QUILLMOOR_API_ORIGIN: apiOrigin },
      stdio: ["ignore", "pipe", "pipe"],
    });
    const pageOrigin = `http://127.0.0.1:${port}`;
    await waitForHttp(pageOrigin + "/", 30_000);

    return {
      apiOrigin,
      pageOrigin,
      token,
      dataDir,
      apiPid: api.pid,
      async stop() {
        stopping = true;
        await stop(preview);
        await stop(api);
      },
      async kill() {
        stopping = true;
        const ended = new Promise((res) => (api.exitCode !== null || api.signalCode !== null ? res() : api.once("exit", res)));
        api.kill("SIGKILL");
        await ended;
        await stop(preview);
      },
    };
  } catch (e) {
    // Leave no server behind when the stack could not start.
    await stop(preview);
    await stop(api);
    throw e;
  }
}

/** A fresh browser profile each time: empty local storage, no cache. */
export async function openBrowser(options = {}) {
  const profile = tempDir("qm-e2e-profile-");
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    args: CHROMIUM_ARGS,
    headless: true,
    viewport: options.viewport ?? { width: 1400, height: 900 },
    colorScheme: options.colorScheme ?? "light",
  });
  if (options.initScript) await context.addInitScript(options.initScript);
  // `onlyStack`: no outside address; tiles and every request not to the stack's page or API are refused.
  if (options.onlyStack) {
    const { pageOrigin, apiOrigin } = options.onlyStack;
    await context.route((u) => !u.href.startsWith(pageOrigin) && !u.href.startsWith(apiOrigin), (route) => route.abort());
  }
  const page = context.pages()[0] ?? (await context.newPage());
  const errors = [];
  page.on("pageerror", (e) => errors.push(e));
  return { context, page, errors, close: () => context.close() };
}

/**
 * Runs `fn(page, browser)` in a fresh browser (options as for openBrowser,
 * which may be left out) and fails when the page threw an uncaught error.
 */
export async function withPage(options, fn) {
  if (typeof options === "function") [options, fn] = [{}, options];
  const b = await openBrowser(options);
  try {
    await fn(b.page, b);
    assert.deepEqual(b.errors.map(String), [], "no uncaught page errors");
  } finally {
    await b.close();
  }
}

export function cleanupTempDirs() {
  for (const d of tempDirs.splice(0)) rmSync(d, { recursive: true, force: true });
}

export const screenshotDir = () => {
  const d = process.env.QUILLMOOR_E2E_SCREENSHOTS || tempDir("qm-e2e-shots-");
  return d;
};

/**
 * A stand-in for the window shell's page interface, installed before the
 * page's scripts. It records every call in window.__desktopCalls and lets the
 * test send events with window.__desktopEmit(event, payload).
 */
export function fakeDesktopShellScript() {
  const listeners = new Map();
  window.__desktopCalls = [];
  window.__desktopMaximized = false;
  window.__desktopEmit = (event, payload) => {
    for (const cb of listeners.get(event) ?? []) cb(payload);
  };
  window.__QUILLMOOR_DESKTOP__ = {
    invoke(command, args) {
      window.__desktopCalls.push({ command, args, rootChildren: document.getElementById("root")?.childElementCount ?? -1 });
      if (command === "window_is_maximized") return Promise.resolve(window.__desktopMaximized);
      if (command === "window_toggle_maximize") {
        window.__desktopMaximized = !window.__desktopMaximized;
        setTimeout(() => window.__desktopEmit("window-maximized-changed", window.__desktopMaximized), 0);
        return Promise.resolve(null);
      }
      if (command === "select_project_folder" || command === "select_executable_file") return Promise.resolve(null);
      return Promise.resolve(null);
    },
    listen(event, cb) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(cb);
      return Promise.resolve(() => listeners.get(event).delete(cb));
    },
    focus() {
      window.__desktopFocus = {
        rootChildren: document.getElementById("root")?.childElementCount ?? -1,
        htmlClasses: document.documentElement.className,
        origin: window.__TARNLIGHT_API_ORIGIN__,
        desktopApi: typeof window.desktopAPI,
      };
      return new Promise((r) => setTimeout(r, 50));
    },
  };
}
