// Long answers of series (the run's hydrographs and its series catalogue:
// tens of megabytes for a century of many gauges, or ten years hourly) are
// fetched and parsed in a worker and taken back one series at a time, so that the page's thread neither receives nor
// parses the text. Where a worker cannot run (tests, an old engine) the page
// reads them itself. The answer is the same either way, except that series
// with equal timestamps share one list of them.
import { apiRequest, bodyOfText, requestParts, statusError, unreachableError } from "./client";
import { SeriesAssembler, type SeriesMessage } from "./series-parts";

interface Pending {
  resolve: (value: unknown) => void;
  reject: (error: unknown) => void;
  path: string;
  answer: SeriesAssembler;
}

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

/** The answer read on the page's thread, as the API client reads any other. */
const readHere = (path: string) => apiRequest<unknown>("GET", path);

function receive(m: SeriesMessage) {
  const p = pending.get(m.id);
  if (!p) return;
  if (m.kind === "unreachable" || m.kind === "failed") {
    pending.delete(m.id);
    p.reject(m.kind === "unreachable" ? unreachableError(m.reason) : statusError(m.status, bodyOfText(m.text)));
    return;
  }
  p.answer.take(m);
  if (!p.answer.done) return;
  pending.delete(m.id);
  // The request as the page's own timeline shows one (the worker's requests are not among the page's resources).
  if (m.kind === "done" && m.fetched) {
    const origin = performance.timeOrigin;
    try {
      performance.measure(`answer of ${p.path}`, { start: Math.max(0, m.fetched.start - origin), end: Math.max(0, m.fetched.end - origin) });
    } catch {
      // An engine without measures of given times: the answer is read all the same.
    }
  }
  p.resolve(p.answer.value);
}

// The worker cannot run here: what it was asked for is read on the page's thread, and so is all that follows.
function giveUp() {
  worker?.terminate();
  worker = null;
  for (const [id, p] of [...pending]) {
    pending.delete(id);
    readHere(p.path).then(p.resolve, p.reject);
  }
}

function theWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === "undefined") return (worker = null);
  try {
    worker = new Worker(new URL("./series-worker.ts", import.meta.url), { type: "module" });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (e: MessageEvent<SeriesMessage>) => receive(e.data);
  worker.onerror = giveUp;
  return worker;
}

/** The JSON answer of GET `path`, a list of series, with the failures of apiRequest. */
export function getSeriesAnswer<T>(path: string): Promise<T> {
  const w = theWorker();
  if (!w) return readHere(path) as Promise<T>;
  return new Promise<T>((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject, path, answer: new SeriesAssembler() });
    const { url, headers } = requestParts(path);
    w.postMessage({ id, url, headers });
  });
}
