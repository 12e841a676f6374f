// A model run as the user meets it, through HTTP on a real quillmoor-api:
//
// 1. The run request (POST /api/execution, the checks before a run included)
//    on the Irondequoit model, and on the same model with 5,000 other files
//    in its folder. Goal: the crowded folder costs at most 1.25× the plain one.
// 2. The run's overhead beyond Raven: from the request to the completed
//    record (pushed over the run's WebSocket), less the time the same Raven
//    takes alone on a copy of the same folder with the same arguments,
//    started as the server starts it (bench/raven_alone of the server's
//    build folder, or QM_RAVEN_ALONE). Goal: at most 10 ms. Also the
//    server's own CPU per run (its user + system time, Raven's not
//    included), and for comparison Raven alone started by Node's spawn,
//    whose fork of this process and event loop add their own time.
// 3. The run history of a project holding 200 stored runs against one
//    holding 50 (stand-in runs). Goal: at most 1.25× (QM_BENCH_HISTORY=0
//    leaves it out).
//
// Raven is the stand-in of the test build, and also the real Raven when
// QM_REAL_RAVEN names it (scripts/build-engines.sh --env).
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=<build>/quillmoor-api [QM_REAL_RAVEN=...] [QM_BENCH_LOAD=N] node bench/run-request.mjs [runs]
//
// Medians of interleaved runs (with min and p90 for the run's overhead);
// prints each ratio to its goal and the machine's load at the start and the
// end, and exits 1 when a goal is missed. The server serves each run's
// moments (TARNLIGHT_RUN_MARKS=1): the median time of each from the
// request, the step from the one before, and the thread changes on the way,
// so that the place where a run waits shows. QM_BENCH_LOAD=N runs N busy
// loops beside the runs for the whole bench (the overhead should stay flat
// under them); the goal is then not judged.
import { spawn, spawnSync } from "node:child_process";
import { cpSync, existsSync, mkdirSync, readdirSync, readFileSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, loadavg } from "node:os";
import { dirname, join } from "node:path";

// Node 20 has its WebSocket client behind a flag: start again with it.
if (typeof WebSocket === "undefined") {
  const r = spawnSync(process.execPath, ["--experimental-websocket", "--no-warnings", ...process.argv.slice(1)], { stdio: "inherit" });
  process.exit(r.status ?? 1);
}

const { RAVEN_STANDIN, SHARED_DIR, apiCall, cleanupTempDirs, repoRoot, startStack, tempDir } = await import("../tests/e2e/harness.mjs");

const RUNS = Number(process.argv[2] ?? 15);
const GOAL_RATIO = 1.25;
const GOAL_OVERHEAD_MS = 10;
const MODEL = "Irondequoit";

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const quantile = (xs, q) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * q))];
const spread = (xs) => `min ${Math.min(...xs).toFixed(1)}, median ${median(xs).toFixed(1)}, p90 ${quantile(xs, 0.9).toFixed(1)} ms`;
const loadNow = () => loadavg()[0].toFixed(1);
// The machine's CPU time so far (/proc/stat): [busy, waiting for the disk,
// all] in ticks. The load average trails a short bench by a minute (and
// counts the tasks waiting for the disk); the shares over the bench itself
// say how crowded the cores and the disk were.
const cpuTimes = () => {
  const f = readFileSync("/proc/stat", "utf8").split("\n")[0].trim().split(/\s+/).slice(1).map(Number);
  const all = f.slice(0, 8).reduce((a, b) => a + b, 0);
  return [all - f[3] - f[4], f[4], all];
};
const busyShare = (since) => {
  const [busy, iowait, all] = cpuTimes();
  const share = (x, x0) => ((100 * (x - x0)) / Math.max(1, all - since[2])).toFixed(0);
  return `${share(busy, since[0])}% of ${availableParallelism()} cores busy, ${share(iowait, since[1])}% waiting for the disk`;
};

// The server serves each run's moments to this bench.
process.env.TARNLIGHT_RUN_MARKS = "1";

// QM_BENCH_LOAD=N: N busy loops (processes of their own) for the whole bench.
const LOAD = Number(process.env.QM_BENCH_LOAD ?? 0);
const busy = [];
for (let i = 0; i < LOAD; i++) busy.push(spawn(process.execPath, ["-e", "for (;;) {}"], { stdio: "ignore" }));
const stopBusy = () => {
  for (const b of busy.splice(0)) b.kill("SIGKILL");
};
process.on("exit", stopBusy);
const now = () => performance.now();
const ticks = (pid) => {
  const f = readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return Number(f[11]) + Number(f[12]); // utime + stime, in clock ticks
};
const TICK_MS = 1000 / Number(spawnSync("getconf", ["CLK_TCK"]).stdout.toString().trim() || 100);

function copyModel(parent, name) {
  const dir = join(parent, name);
  cpSync(join(SHARED_DIR, "fixtures", "raven", "models", MODEL), dir, { recursive: true });
  return dir;
}

// POSTs the run and waits for its end on the run's feed: [request ms, request-to-end ms].
async function runThroughHttp(stack, projectId) {
  const t0 = now();
  const r = await fetch(`${stack.apiOrigin}/api/execution`, {
    method: "POST",
    headers: { "X-Quillmoor-Token": stack.token, "Content-Type": "application/json" },
    body: JSON.stringify({ project_id: projectId }),
  });
  const view = await r.json();
  const answered = now();
  if (!r.ok) throw new Error(`run request: ${r.status} ${JSON.stringify(view)}`);
  const ws = new WebSocket(`${stack.apiOrigin.replace(/^http/, "ws")}/api/execution/ws/${view.execution_id}?token=${encodeURIComponent(stack.token)}`);
  const status = await new Promise((resolve, reject) => {
    ws.onmessage = (m) => {
      const v = JSON.parse(m.data);
      if (v.status && !["queued", "running"].includes(v.status)) resolve(v.status);
    };
    ws.onerror = () => reject(new Error("run feed failed"));
    ws.onclose = () => resolve(null);
  });
  const ended = now();
  ws.close();
  if (status !== "completed") {
    // The feed may have closed on a run that ended before it opened: read the record.
    const rec = await apiCall(stack, "GET", `/api/execution/${view.execution_id}`);
    if (rec.status !== "completed") throw new Error(`run ended ${rec.status}: ${rec.error ?? rec.error_message ?? ""}`);
  }
  return [answered - t0, ended - t0, view.execution_id];
}

// The moments of a run as the server saw them (while it is live).
async function runMarks(stack, id) {
  // The job saves the project's status after the final record: its last
  // moment may come a little after the client has the record.
  for (let i = 0; i < 50; i++) {
    const m = await apiCall(stack, "GET", `/api/execution/${id}/timings`);
    if (m.phases.some((p) => p.phase === "job_ended")) return m;
    await new Promise((r) => setTimeout(r, 5));
  }
  return apiCall(stack, "GET", `/api/execution/${id}/timings`);
}

// The medians of the runs' moments: from the request, and from the one
// before (in the order of the medians).
function printMarks(all, wholeMs) {
  const names = [];
  const at = new Map();
  const cpuAt = new Map();
  for (const m of all)
    for (const p of m.phases) {
      if (!at.has(p.phase)) {
        at.set(p.phase, []);
        cpuAt.set(p.phase, []);
        names.push(p.phase);
      }
      at.get(p.phase).push(p.ms);
      cpuAt.get(p.phase).push(p.cpu_ms);
    }
  const rows = names.map((n) => [n, median(at.get(n)), median(cpuAt.get(n))]).sort((a, b) => a[1] - b[1]);
  console.log(`  the server's moments (medians from the request, and the step from the one before: time, server CPU):`);
  let before = 0;
  let cpuBefore = 0;
  for (const [n, ms, cpu] of rows) {
    const step = `+${(ms - before).toFixed(2)}`.padStart(7);
    console.log(`    ${n.padEnd(18)} ${ms.toFixed(2).padStart(7)} ${step}   cpu ${cpu.toFixed(2).padStart(6)} +${(cpu - cpuBefore).toFixed(2)}`);
    before = ms;
    cpuBefore = cpu;
  }
  const published = at.get("record_published");
  if (published) console.log(`    (client has it)    ${median(wholeMs).toFixed(2).padStart(7)}   request in, feed out and the client`);
  console.log(`  thread changes on the way: ${spreadInt(all.map((m) => m.thread_changes))}`);
}
const spreadInt = (xs) => `min ${Math.min(...xs)}, median ${median(xs)}, max ${Math.max(...xs)}`;

// Raven alone, as the server starts it: the same program, folder and
// arguments, the output folder as a run leaves it for Raven (the last run's
// files moved into output/.previous), started by raven_alone (the build's
// bench/raven_alone: posix_spawn from a small program, its own process
// group, stdin at /dev/null, stdout and stderr piped and read to their end)
// and timed by it from the start to the reaped exit, so that the time of
// starting this Node process's fork stays out. Its first runs warm the page
// cache beside the server's.
const RAVEN_ALONE =
  process.env.QM_RAVEN_ALONE ?? join(dirname(process.env.QUILLMOOR_API_BIN || join(repoRoot, "build", "quillmoor-api")), "bench", "raven_alone");
function aloneFolder(dir) {
  const out = join(dir, "output");
  const previous = join(out, ".previous");
  mkdirSync(out, { recursive: true });
  rmSync(previous, { recursive: true, force: true });
  mkdirSync(previous);
  for (const e of readdirSync(out, { withFileTypes: true })) if (e.isFile()) renameSync(join(out, e.name), join(previous, e.name));
  return out;
}
function ravenAlone(raven, dir) {
  const out = aloneFolder(dir);
  const r = spawnSync(RAVEN_ALONE, [dir, raven, MODEL, "-o", out + "/"], { encoding: "utf8" });
  const [ms, code] = (r.stdout ?? "").trim().split(" ").map(Number);
  if (r.status !== 0 || code !== 0) throw new Error(`${raven} alone: ${r.error ?? r.stderr ?? ""} (exit ${code})`);
  return ms;
}
function ravenFromNode(raven, dir) {
  const out = aloneFolder(dir);
  return new Promise((resolve, reject) => {
    const t0 = now();
    const child = spawn(raven, [MODEL, "-o", out + "/"], { cwd: dir, stdio: ["ignore", "pipe", "pipe"] });
    child.stdout.resume();
    child.stderr.resume();
    child.on("error", reject);
    child.on("close", (code) => (code === 0 ? resolve(now() - t0) : reject(new Error(`${raven} exited ${code}`))));
  });
}

async function benchRaven(label, raven) {
  const stack = await startStack();
  try {
    await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: raven });
    const parent = tempDir("qm-bench-run-");
    const plainDir = copyModel(parent, "plain");
    const crowdedDir = copyModel(parent, "crowded");
    for (let i = 0; i < 5000; i++) writeFileSync(join(crowdedDir, `note-${String(i).padStart(4, "0")}.txt`), "x\n");
    const aloneDir = copyModel(parent, "alone");
    const plain = await apiCall(stack, "POST", "/api/projects/open-folder", { path: plainDir });
    const crowded = await apiCall(stack, "POST", "/api/projects/open-folder", { path: crowdedDir });
    // First runs: caches, the program's pages, the first scoring.
    for (let i = 0; i < 2; i++) {
      await runThroughHttp(stack, plain.id);
      await runThroughHttp(stack, crowded.id);
      ravenAlone(raven, aloneDir);
      await ravenFromNode(raven, aloneDir);
    }
    const req = { plain: [], crowded: [] };
    const whole = [];
    const alone = [];
    const fromNode = [];
    const marks = [];
    const cpuPerRun = [];
    const loadAtStart = loadNow();
    const cpuAtStart = cpuTimes();
    for (let i = 0; i < RUNS; i++) {
      // Raven alone just before and just after the run it is set against,
      // so that each pair meets the same moment of the machine's load.
      const before = ravenAlone(raven, aloneDir);
      const c0 = ticks(stack.apiPid);
      const [plainReq, plainWhole, id] = await runThroughHttp(stack, plain.id);
      cpuPerRun.push((ticks(stack.apiPid) - c0) * TICK_MS);
      // Once the run's job has ended (its log and the project's status saved).
      marks.push(await runMarks(stack, id));
      const after = ravenAlone(raven, aloneDir);
      req.plain.push(plainReq);
      whole.push(plainWhole);
      alone.push(before, after);
      req.crowded.push((await runThroughHttp(stack, crowded.id))[0]);
      fromNode.push(await ravenFromNode(raven, aloneDir));
    }
    const load = `${loadAtStart} at the start, ${loadNow()} at the end, ${busyShare(cpuAtStart)}${LOAD ? `, with ${LOAD} busy loops beside` : ""}`;
    const p = median(req.plain);
    const c = median(req.crowded);
    const ratio = c / p;
    const overhead = median(whole) - median(alone);
    // Each run less the mean of Raven alone just before and after it.
    const paired = whole.map((w, i) => w - (alone[2 * i] + alone[2 * i + 1]) / 2);
    const cpu = cpuPerRun.reduce((a, b) => a + b, 0);
    console.log(`${label}: ${MODEL}, ${RUNS} interleaved runs (medians); load ${load}`);
    console.log(`  run request, plain folder        ${p.toFixed(1).padStart(7)} ms`);
    console.log(`  run request, 5,000 other files   ${c.toFixed(1).padStart(7)} ms  ${ratio.toFixed(2)}× the plain folder (goal ≤ ${GOAL_RATIO}×)`);
    console.log(`  request to completed record      ${median(whole).toFixed(1).padStart(7)} ms`);
    console.log(`  Raven alone, as the server runs it${median(alone).toFixed(1).padStart(7)} ms`);
    console.log(`  Raven alone, from Node's spawn   ${median(fromNode).toFixed(1).padStart(7)} ms  (for comparison)`);
    console.log(
      `  overhead beyond Raven            ${overhead.toFixed(1).padStart(7)} ms  ${(overhead / GOAL_OVERHEAD_MS).toFixed(2)}× the ${GOAL_OVERHEAD_MS} ms goal`,
    );
    console.log(`  each run less Raven alone beside it: ${spread(paired)}`);
    console.log(`  server CPU per run               ${(cpu / RUNS).toFixed(1).padStart(7)} ms  (${spread(cpuPerRun)}, in clock ticks)`);
    printMarks(marks, whole);
    return ratio <= GOAL_RATIO && (LOAD > 0 || overhead <= GOAL_OVERHEAD_MS);
  } finally {
    await stack.stop();
  }
}

// The run history (ten runs shown, as the Results page asks) of projects
// holding 50 and 200 stored runs, made by runs of the stand-in through the
// API; interleaved. Goal: flat, the 200 at most 1.25× the 50. The run list
// beside it, for comparison.
const HISTORY_GOAL_RATIO = 1.25;
async function benchHistory() {
  const stack = await startStack();
  try {
    await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: RAVEN_STANDIN });
    const parent = tempDir("qm-bench-history-");
    const fifty = await apiCall(stack, "POST", "/api/projects/open-folder", { path: copyModel(parent, "fifty") });
    const many = await apiCall(stack, "POST", "/api/projects/open-folder", { path: copyModel(parent, "many") });
    for (let i = 0; i < 200; i++) {
      if (i < 50) await runThroughHttp(stack, fifty.id);
      await runThroughHttp(stack, many.id);
    }
    const timed = async (path) => {
      const t0 = now();
      await apiCall(stack, "GET", path);
      return now() - t0;
    };
    const t = { history50: [], history200: [], list50: [], list200: [] };
    for (let i = 0; i < Math.max(RUNS, 15); i++) {
      t.history50.push(await timed(`/api/results/${fifty.id}/run-history?limit=10`));
      t.history200.push(await timed(`/api/results/${many.id}/run-history?limit=10`));
      t.list50.push(await timed(`/api/execution/project/${fifty.id}`));
      t.list200.push(await timed(`/api/execution/project/${many.id}`));
    }
    const h50 = median(t.history50);
    const h200 = median(t.history200);
    const ratio = h200 / h50;
    console.log(`Run history (stand-in runs), ${t.history50.length} interleaved requests (medians); load ${loadavg()[0].toFixed(1)}`);
    console.log(`  run-history, 50 stored runs      ${h50.toFixed(1).padStart(7)} ms`);
    console.log(`  run-history, 200 stored runs     ${h200.toFixed(1).padStart(7)} ms  ${ratio.toFixed(2)}× the 50 (goal ≤ ${HISTORY_GOAL_RATIO}×)`);
    console.log(`  run list, 50 stored runs         ${median(t.list50).toFixed(1).padStart(7)} ms`);
    console.log(`  run list, 200 stored runs        ${median(t.list200).toFixed(1).padStart(7)} ms`);
    return ratio <= HISTORY_GOAL_RATIO;
  } finally {
    await stack.stop();
  }
}

let ok = true;
try {
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`Raven stand-in not found at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  if (!existsSync(RAVEN_ALONE)) throw new Error(`raven_alone not found at ${RAVEN_ALONE}; build the benchmarks or set QM_RAVEN_ALONE`);
  ok = (await benchRaven("Raven stand-in", RAVEN_STANDIN)) && ok;
  if (process.env.QM_BENCH_HISTORY !== "0") ok = (await benchHistory()) && ok;
  if (process.env.QM_REAL_RAVEN) ok = (await benchRaven("Raven 4.12", process.env.QM_REAL_RAVEN)) && ok;
  else console.log("Raven 4.12: skipped (QM_REAL_RAVEN is not set; see scripts/build-engines.sh --env)");
} finally {
  stopBusy();
  cleanupTempDirs();
}
if (!ok) console.log("MISSED");
process.exit(ok ? 0 : 1);
