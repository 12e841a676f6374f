// The window's start as the user meets it: the real `quillmoor` window under
// Xvfb, started cold (fresh web-view storage and cache) on a data folder with
// a few saved projects, against headless Chromium opened cold (a fresh
// profile) on the same interface and projects, interleaved in the same run.
// Both run in the same desktop session: one X server (the window's) and one
// session message bus (unless the caller's session has one).
//
//   QUILLMOOR_BIN=<build>/quillmoor QUILLMOOR_API_BIN=<build>/quillmoor-api \
//     node bench/window-start.mjs [starts]
//
// (frontend/dist must be the interface built into that program: Chromium
// reads it through the test harness's preview server.)
//
// Per start, from the program's or browser's launch until the dashboard's
// first saved project is on screen (the first animation frame that finds
// it), and from the page's navigation to the same. Medians of the starts.
// Goals: the window's list within 1,500 ms of its launch, and at most 1.2×
// Chromium's. Prints the figures, the ratio and the machine's load; exits 1
// when a goal is missed.
import { spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { apiCall, cleanupTempDirs, openBrowser, repoRoot, startStack, tempDir } from "../tests/e2e/harness.mjs";

const STARTS = Number(process.argv[2] ?? 7);
const GOAL_LIST = 1500;
const GOAL_RATIO = 1.2;
const WINDOW_BIN = process.env.QUILLMOOR_BIN || join(repoRoot, "build", "quillmoor");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => performance.now();

if (!existsSync(WINDOW_BIN)) {
  console.error(`quillmoor not found at ${WINDOW_BIN}; build it or set QUILLMOOR_BIN`);
  process.exit(2);
}
for (const [tool, pkg] of [
  ["Xvfb", "xvfb"],
  ["dbus-daemon", "dbus"],
]) {
  if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) {
    console.error(`${tool} is missing (Debian package ${pkg})`);
    process.exit(2);
  }
}

// One X server for the whole run, as a desktop has one.
async function startXvfb() {
  for (let display = 90; display < 140; display++) {
    if (existsSync(`/tmp/.X11-unix/X${display}`) || existsSync(`/tmp/.X${display}-lock`)) continue;
    const x = spawn("Xvfb", [`:${display}`, "-screen", "0", "1920x1080x24", "-nolisten", "tcp"], { stdio: "ignore" });
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${display}`); i++) await new Promise((r) => setTimeout(r, 50));
    if (x.exitCode === null && existsSync(`/tmp/.X11-unix/X${display}`)) return { x, display: `:${display}` };
    x.kill();
  }
  throw new Error("no free X display");
}

// A desktop session has its message bus, and both programs see the same
// one: without it, each process that asks for the bus (the toolkit's
// accessibility, the web engine's helpers) first tries to start one.
async function startSessionBus() {
  if (process.env.DBUS_SESSION_BUS_ADDRESS) return null;
  const bus = spawn("dbus-daemon", ["--session", "--nofork", "--print-address=1"], { stdio: ["ignore", "pipe", "ignore"] });
  const address = await new Promise((resolve, reject) => {
    let out = "";
    bus.stdout.on("data", (d) => {
      out += d;
      if (out.includes("\n")) resolve(out.slice(0, out.indexOf("\n")).trim());
    });
    bus.once("exit", (code) => reject(new Error(`dbus-daemon ended (${code}) before it gave its address`)));
  });
  process.env.DBUS_SESSION_BUS_ADDRESS = address;
  return bus;
}

// Installed before the page's scripts: when the first project row is drawn,
// and the page's own steps by then (the same the window's marks name).
function watchStart() {
  const look = () => {
    if (!document.querySelector('[data-testid="project-row"]')) return requestAnimationFrame(look);
    const at = performance.now();
    const steps = [];
    const n = performance.getEntriesByType("navigation")[0];
    for (const m of performance.getEntriesByType("mark")) steps.push(["page: mark " + m.name, m.startTime]);
    if (n) steps.push(["page: document received", n.responseEnd], ["page: document parsed", n.domInteractive]);
    for (const p of performance.getEntriesByType("paint")) steps.push(["page: " + p.name, p.startTime]);
    for (const r of performance.getEntriesByType("resource")) {
      const u = new URL(r.name);
      const what = u.pathname.startsWith("/api/") ? "request " + u.pathname : "asset " + u.pathname.split("/").pop();
      steps.push(["page: " + what + " began", r.startTime], ["page: " + what + " answered", r.responseEnd]);
    }
    window.__steps = steps;
    window.__listAt = at;
  };
  requestAnimationFrame(look);
}

async function chromiumStart(stack) {
  const t0 = now();
  const b = await openBrowser({ initScript: watchStart });
  try {
    await b.page.goto(stack.pageOrigin + "/");
    const inPage = await (await b.page.waitForFunction(() => window.__listAt, null, { timeout: 60_000 })).jsonValue();
    // The launch-relative figure: the page's clock starts at its navigation.
    const [navAt, steps] = await b.page.evaluate(() => [performance.timeOrigin, window.__steps]);
    const marks = {};
    for (const [what, at] of steps) if (at > 0 && !(what in marks)) marks[what] = at;
    return { launch: navAt - (performance.timeOrigin + t0) + inPage, page: inPage, marks };
  } finally {
    await b.close();
  }
}

function windowStart(display, dataDir) {
  const home = tempDir("qm-window-home-");
  for (const d of ["data", "cache", "config"]) mkdirSync(join(home, d), { recursive: true });
  const env = {
    ...process.env,
    DISPLAY: display,
    HOME: home,
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    XDG_CONFIG_HOME: join(home, "config"),
    TARNLIGHT_API_PORT: "0",
    TARNLIGHT_PROJECT_STORE_DIR: dataDir,
    TARNLIGHT_SETTINGS_FILE: join(dataDir, "settings.json"),
    TARNLIGHT_START_MARKS: "1",
  };
  return new Promise((resolve, reject) => {
    const t0 = now();
    const w = spawn(WINDOW_BIN, [], { env, stdio: ["ignore", "pipe", "pipe"] });
    let out = "";
    let err = "";
    const timer = setTimeout(() => {
      w.kill("SIGKILL");
      reject(new Error(`the window drew no project list within 60 s\n${err.slice(-2000)}`));
    }, 60_000);
    w.stderr.on("data", (d) => (err += d));
    w.stdout.on("data", (d) => {
      out += d;
      const m = /project list on screen (\d+) ms after the page's navigation/.exec(out);
      if (!m) return;
      const launch = now() - t0;
      clearTimeout(timer);
      // The program's own marks: what happened how long after its main() began.
      const marks = {};
      for (const [, what, at] of out.matchAll(/^start mark: (.*?) at ([\d.]+) ms(?: \(.*\))?$/gm)) if (!(what in marks)) marks[what] = Number(at);
      if (process.env.BENCH_VERBOSE) console.log(out.trim());
      w.once("exit", () => resolve({ launch, page: Number(m[1]), marks }));
      w.kill("SIGTERM");
      setTimeout(() => w.kill("SIGKILL"), 5000).unref();
    });
    w.once("exit", (code, signal) => {
      if (!/project list on screen/.test(out)) {
        clearTimeout(timer);
        reject(new Error(`the window ended (${code ?? signal}) before its list\n${err.slice(-2000)}`));
      }
    });
  });
}

const { x, display } = await startXvfb();
const bus = await startSessionBus();
const stack = await startStack();
let missed = false;
try {
  for (let i = 0; i < 3; i++) await apiCall(stack, "POST", "/api/projects", { name: `Window bench ${i + 1}` });
  // The window runs its own API, on a copy of the same projects.
  const windowData = tempDir("qm-window-data-");
  cpSync(stack.dataDir, windowData, { recursive: true });
  await chromiumStart(stack); // first starts warm the disk cache of both programs
  await windowStart(display, windowData);
  const win = [];
  const chrome = [];
  for (let i = 0; i < STARTS; i++) {
    win.push(await windowStart(display, windowData));
    chrome.push(await chromiumStart(stack));
  }
  const pick = (runs, k) => median(runs.map((r) => r[k]));
  const wl = pick(win, "launch");
  const cl = pick(chrome, "launch");
  const wp = pick(win, "page");
  const cp = pick(chrome, "page");
  const load = loadavg()[0].toFixed(1);
  const ratio = wl / cl;
  console.log(`window start, ${STARTS} cold starts each, interleaved (medians); load ${load}`);
  console.log(`  window, launch to project list    ${wl.toFixed(0).padStart(6)} ms  ${(wl / GOAL_LIST).toFixed(2)}× the ${GOAL_LIST} ms goal`);
  console.log(`  Chromium, launch to project list  ${cl.toFixed(0).padStart(6)} ms`);
  console.log(`  window / Chromium                 ${ratio.toFixed(2).padStart(6)}×  (goal ${GOAL_RATIO}×)`);
  console.log(`  navigation to project list        ${wp.toFixed(0).padStart(6)} ms window, ${cp.toFixed(0)} ms Chromium`);
  // Where the window's start goes: each mark's median, in the order of the
  // program's steps; "before main" is the launch's part before main() (the
  // program's loading), from the list's mark.
  const names = [...new Set(win.flatMap((r) => Object.keys(r.marks)))];
  const at = (name) => median(win.filter((r) => name in r.marks).map((r) => r.marks[name]));
  names.sort((a, b) => at(a) - at(b));
  if (names.length) {
    console.log("  the window's steps, ms after its main() began (medians):");
    for (const name of names) console.log(`    ${at(name).toFixed(0).padStart(6)}  ${name}`);
    const listed = win.filter((r) => "project list on screen" in r.marks);
    if (listed.length) console.log(`    before main(): ${median(listed.map((r) => r.launch - r.marks["project list on screen"])).toFixed(0)} ms`);
  }
  // The page's steps on both sides, ms after the page's navigation (the
  // window's from its marks: the list's mark is the page's list time).
  const sinceNavigation = (r) => {
    const nav = "project list on screen" in r.marks ? r.marks["project list on screen"] - r.page : 0;
    return Object.fromEntries(Object.entries(r.marks).filter(([k]) => k.startsWith("page: ")).map(([k, v]) => [k, v - nav]));
  };
  const winPage = win.map(sinceNavigation);
  const chromePage = chrome.map((r) => r.marks);
  const pageNames = [...new Set([...winPage, ...chromePage].flatMap((m) => Object.keys(m)))];
  const med = (runs, name) => {
    const xs = runs.filter((m) => name in m).map((m) => m[name]);
    return xs.length ? median(xs) : undefined;
  };
  const order = (name) => med(chromePage, name) ?? med(winPage, name);
  pageNames.sort((a, b) => order(a) - order(b));
  if (pageNames.length) {
    console.log("  the page's steps, ms after its navigation (medians): window, Chromium");
    const cell = (v) => (v === undefined ? "     -" : v.toFixed(0).padStart(6));
    for (const name of pageNames) console.log(`    ${cell(med(winPage, name))} ${cell(med(chromePage, name))}  ${name.slice(6)}`);
  }
  missed = !(wl <= GOAL_LIST && ratio <= GOAL_RATIO);
  if (missed) console.log("MISSED");
} finally {
  await stack.stop();
  x.kill();
  bus?.kill();
  cleanupTempDirs();
}
process.exit(missed ? 1 : 0);
