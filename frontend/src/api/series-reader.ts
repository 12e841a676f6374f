// Long answers of series (the run's hydrographs: tens of megabytes for a
// century of many gauges) are parsed in a worker and taken back one series
// at a time, so that no single step of the page's thread parses them all.
// Where a worker cannot run (tests, an old engine) the page parses them
// itself. The answer is the same either way, except that series with equal
// timestamps share one list of them.
import { SeriesAssembler, type SeriesMessage } from "./series-parts";

interface Pending {
  resolve: (value: unknown) => void;
  bytes: ArrayBuffer;
  answer: SeriesAssembler;
}

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

/** The body as the API client reads it: nothing when empty, the text when it is not JSON. */
function parseHere(bytes: ArrayBuffer): unknown {
  const text = new TextDecoder().decode(bytes);
  if (text === "") return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function receive(m: SeriesMessage) {
  const p = pending.get(m.id);
  if (!p) return;
  p.answer.take(m);
  if (!p.answer.done) return;
  pending.delete(m.id);
  p.resolve(p.answer.value);
}

// The worker cannot run here: what it was given is read on the page's thread, and so is all that follows.
function giveUp() {
  worker?.terminate();
  worker = null;
  for (const [id, p] of [...pending]) {
    pending.delete(id);
    p.resolve(parseHere(p.bytes));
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

/** The JSON body of an answer that holds a list of series. */
export async function readSeriesAnswer<T>(res: Response): Promise<T> {
  const bytes = await res.arrayBuffer();
  const w = theWorker();
  if (!w) return parseHere(bytes) as T;
  return new Promise<T>((resolve) => {
    const id = nextId++;
    pending.set(id, { resolve: resolve as (v: unknown) => void, bytes, answer: new SeriesAssembler() });
    // A copy goes to the worker: the page keeps the bytes in case the worker cannot run.
    w.postMessage({ id, bytes });
  });
}
