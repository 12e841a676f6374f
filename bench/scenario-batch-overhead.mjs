// A scenario batch job's overhead beyond Raven, through the API as the user
// meets it: a climate scenario (+2 °C, precipitation × 1.1) of a shared model
// run as a one-job batch (POST /api/scenarios/batch/create, then the batch
// polled every 5 ms until it has ended), against Raven alone on a copy of the
// same model. Two Ravens, alternating run by run:
// - the stand-in, paused 1 s (a 1 s model), on Salmon_GR4J; Raven alone is the
//   stand-in's own time inside each job, from its invocation log (start to end);
// - the real Raven (QM_REAL_RAVEN, from scripts/build-engines.sh --env) on
//   Salmon_GR4J, started alone with its output folder elsewhere and timed
//   from its start to its end.
// Overhead = the job's duration as its record gives it, and the time from the
// request to the batch's end, each minus Raven alone (medians). Goal: at most
// 5 % of Raven alone. Prints each ratio to the goal and the machine's load;
// exits 1 when one misses.
//
//   QUILLMOOR_API_BIN=build-rel/quillmoor-api QUILLMOOR_RAVEN_STANDIN=build-rel/tests/standins/raven_standin \
//     [QM_REAL_RAVEN=/path/to/Raven] node bench/scenario-batch-overhead.mjs [rounds]
import { spawn } from "node:child_process";
import { chmodSync, cpSync, existsSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { apiCall, cleanupTempDirs, RAVEN_STANDIN, SHARED_DIR, startStack, tempDir } from "../tests/e2e/harness.mjs";

const rounds = Number(process.argv[2] ?? 7);
const GOAL = 0.05;
const MODEL = "Salmon_GR4J";

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const n = s.length;
  return n === 0 ? Number.NaN : n % 2 ? s[(n - 1) / 2] : (s[n / 2 - 1] + s[n / 2]) / 2;
};
const load = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function writable(dir) {
  for (const name of readdirSync(dir, { recursive: true })) {
    const p = join(dir, name);
    chmodSync(p, statSync(p).isDirectory() ? 0o755 : 0o644);
  }
  chmodSync(dir, 0o755);
}

function copyModel(prefix) {
  const dir = join(tempDir(prefix), MODEL);
  cpSync(join(SHARED_DIR, "fixtures", "raven", "models", MODEL), dir, { recursive: true });
  writable(dir);
  return dir;
}

const stemOf = (dir) => readdirSync(dir).find((f) => f.endsWith(".rvi")).slice(0, -4);

/** Raven alone in `dir`, its output in a fresh folder beside it: milliseconds from start to end. */
function ravenAlone(raven, dir) {
  const out = join(dir, "..", "alone-out");
  rmSync(out, { recursive: true, force: true });
  return new Promise((resolve, reject) => {
    const t0 = process.hrtime.bigint();
    const child = spawn(raven, [stemOf(dir), "-o", `${out}/`], { cwd: dir, stdio: "ignore" });
    child.on("error", reject);
    child.on("exit", (code) => {
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      if (code !== 0) reject(new Error(`Raven alone exited with ${code}`));
      else resolve(ms);
    });
  });
}

/** One batch of the scenario: the job's recorded duration and the request-to-end time, in ms. */
async function batchJob(stack, scenarioId) {
  const t0 = process.hrtime.bigint();
  const { batch_id } = await apiCall(stack, "POST", "/api/scenarios/batch/create", { name: "bench", scenario_ids: [scenarioId], max_concurrent: 1 });
  let batch;
  for (;;) {
    batch = await apiCall(stack, "GET", `/api/scenarios/batch/${batch_id}`);
    if (batch.status !== "running" && batch.status !== "pending") break;
    await sleep(5);
  }
  const wall = Number(process.hrtime.bigint() - t0) / 1e6;
  if (batch.status !== "complete") throw new Error(`the batch ended ${batch.status}: ${JSON.stringify(batch.jobs?.[0]?.error_message)}`);
  return { job: batch.jobs[0].duration_seconds * 1000, wall };
}

async function measure(stack, { label, raven, standinLog }) {
  await apiCall(stack, "PUT", "/api/settings/raven", { executable_path: raven });
  const dir = copyModel("qm-bench-batch-");
  const alone = copyModel("qm-bench-alone-");
  if (standinLog) writeFileSync(join(dir, "raven_standin.json"), JSON.stringify({ delay_ms: 1000, invocation_log: join(dir, "..", "invocations.jsonl") }));
  const project = await apiCall(stack, "POST", "/api/projects/open-folder", { path: dir });
  const scenario = await apiCall(stack, "POST", "/api/scenarios/create", {
    name: "Warm",
    scenario_type: "climate_change",
    parameters: { temperature_delta: 2, precipitation_factor: 1.1 },
    base_project_id: project.id,
  });
  const lastStandinRun = (d) => {
    const lines = readFileSync(join(d, "..", "invocations.jsonl"), "utf8").trim().split("\n");
    const last = JSON.parse(lines.at(-1));
    return last.end_ms - last.start_ms;
  };
  const jobs = [];
  const walls = [];
  const ravens = [];
  // A warm-up of the caches on both sides.
  await batchJob(stack, scenario.id);
  if (!standinLog) await ravenAlone(raven, alone);
  for (let i = 0; i < rounds; i++) {
    // The stand-in times itself inside the job; the real Raven runs alone between the jobs.
    if (!standinLog) ravens.push(await ravenAlone(raven, alone));
    const b = await batchJob(stack, scenario.id);
    jobs.push(b.job);
    walls.push(b.wall);
    if (standinLog) ravens.push(lastStandinRun(dir));
  }
  const ravenMs = median(ravens);
  const results = [
    { what: `${label}: job record`, ms: median(jobs) },
    { what: `${label}: request to end`, ms: median(walls) },
  ];
  console.log(`${label}: Raven alone ${ravenMs.toFixed(0)} ms (median of ${ravens.length})`);
  let ok = true;
  for (const r of results) {
    const overhead = r.ms - ravenMs;
    const share = overhead / ravenMs;
    const met = share <= GOAL;
    ok &&= met;
    console.log(
      `  ${r.what.padEnd(34)} ${r.ms.toFixed(0).padStart(6)} ms, overhead ${overhead.toFixed(0).padStart(5)} ms = ${(share * 100).toFixed(1)} % of Raven; ratio to the 5 % goal ${(share / GOAL).toFixed(2)}${met ? "" : "  MISSED"}`,
    );
  }
  return ok;
}

const stack = await startStack();
try {
  console.log(`load before: ${load()}`);
  let ok = true;
  if (!existsSync(RAVEN_STANDIN)) throw new Error(`the Raven stand-in is missing at ${RAVEN_STANDIN}; build it or set QUILLMOOR_RAVEN_STANDIN`);
  ok = (await measure(stack, { label: "stand-in, 1 s", raven: RAVEN_STANDIN, standinLog: true })) && ok;
  if (process.env.QM_REAL_RAVEN) ok = (await measure(stack, { label: "real Raven", raven: process.env.QM_REAL_RAVEN, standinLog: false })) && ok;
  else console.log("real Raven: skipped (QM_REAL_RAVEN is not set; eval \"$(scripts/build-engines.sh --env)\")");
  console.log(`load after: ${load()}`);
  process.exitCode = ok ? 0 : 1;
} finally {
  await stack.stop();
  cleanupTempDirs();
}
