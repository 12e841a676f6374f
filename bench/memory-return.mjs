// Memory handed back after large requests, as the user's server holds it: a
// real quillmoor-api on loopback, its resident size read from /proc before
// and after each request. The requests are the large ones a user makes: the
// parse preview of a CSV of nearly 20 MB, and descriptive statistics of an
// eleven-year hourly series (96,551 values) sent five times.
//
//   cd frontend && npm run build
//   QUILLMOOR_API_BIN=/path/to/quillmoor-api node ../bench/memory-return.mjs
//
// Goal: within 5 s of each answer (read after at least 2 s) the resident size is back within 50 MB of
// its idle size. Prints each request's peak and settled size against the
// idle size, the ratio of the settled growth to the 50 MB allowance and the
// machine's load; exits 1 when a request misses.
import { readFileSync } from "node:fs";
import { loadavg } from "node:os";
import { apiCall, cleanupTempDirs, startStack } from "../tests/e2e/harness.mjs";

const MB = 1_048_576;
const ALLOWANCE = 50 * MB;

const rss = (pid) => {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
  return Number(m[1]) * 1024;
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function bigCsv() {
  const lines = ["timestamp,value"];
  let size = 16;
  const t = Date.UTC(1920, 0, 1);
  for (let i = 0; size < 20_000_000; i++) {
    const d = new Date(t + i * 3_600_000).toISOString();
    const line = `${d.slice(0, 10)} ${d.slice(11, 19)},${((i * 7919) % 1000) / 100}`;
    lines.push(line);
    size += line.length + 1;
  }
  return `${lines.join("\n")}\n`;
}

async function post(stack, path, init) {
  const r = await fetch(stack.apiOrigin + path, { method: "POST", ...init, headers: { "X-Quillmoor-Token": stack.token, ...init.headers } });
  await r.arrayBuffer();
  if (!r.ok) throw new Error(`${path}: ${r.status}`);
}

const stack = await startStack();
let missed = false;
try {
  const project = await apiCall(stack, "POST", "/api/projects", { name: "Memory bench" });
  const pid = stack.apiPid;
  await apiCall(stack, "GET", "/api/projects");
  await sleep(2000);
  const idle = rss(pid);
  console.log(`idle resident size: ${(idle / MB).toFixed(1)} MB; load ${loadavg()[0].toFixed(1)}`);

  const csv = bigCsv();
  const values = Array.from({ length: 96_551 }, (_, i) => Math.abs(Math.sin(i / 500)) * 40 + (i % 24));
  const cases = [
    ["parse preview of a 19 MB CSV", async () => {
      const form = new FormData();
      form.append("file", new Blob([csv], { type: "text/csv" }), "hourly.csv");
      await post(stack, `/api/data/${project.id}/parse-preview`, { body: form });
    }],
    ["descriptive statistics of 96,551 values, 5 times", async () => {
      const body = JSON.stringify({ values });
      for (let i = 0; i < 5; i++) await post(stack, "/api/statistics/descriptive", { body, headers: { "Content-Type": "application/json" } });
    }],
  ];
  for (const [name, run] of cases) {
    let peak = rss(pid);
    const watch = setInterval(() => (peak = Math.max(peak, rss(pid))), 20);
    await run();
    clearInterval(watch);
    peak = Math.max(peak, rss(pid));
    const t0 = Date.now();
    let now = rss(pid);
    while ((now - idle > ALLOWANCE || Date.now() - t0 < 2000) && Date.now() - t0 < 5000) {
      await sleep(100);
      now = rss(pid);
    }
    const ratio = Math.max(0, now - idle) / ALLOWANCE;
    const ok = ratio <= 1;
    if (!ok) missed = true;
    console.log(
      `${name}: peak +${((peak - idle) / MB).toFixed(0)} MB, settled +${((now - idle) / MB).toFixed(1)} MB after ` +
        `${Date.now() - t0} ms (${ratio.toFixed(2)}× the 50 MB allowance) ${ok ? "ok" : "MISSED"}; load ${loadavg()[0].toFixed(1)}`,
    );
  }
} finally {
  await stack.stop();
  cleanupTempDirs();
}
process.exit(missed ? 1 : 0);
