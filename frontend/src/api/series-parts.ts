// The two halves of reading a long answer of series off the page's thread:
// the worker's (parse the text, send every distinct list of timestamps once
// and then each series in a message of its own, after the rest of an object
// that holds lists of series) and the page's (put the series back together
// as the answer held them).

export type SeriesMessage =
  | { id: number; kind: "unreachable"; reason: string }
  | { id: number; kind: "failed"; status: number; text: string }
  | { id: number; kind: "whole"; value: unknown }
  | { id: number; kind: "timestamps"; list: number; timestamps: unknown[] }
  | { id: number; kind: "shape"; value: Record<string, unknown>; members: string[] }
  | { id: number; kind: "series"; list: number; keys: string[]; fields: Record<string, unknown>; member?: string }
  | { id: number; kind: "done"; count: number; fetched?: FetchTimes };

/** When a request was sent and when its whole answer was in, in milliseconds since the epoch (performance.timeOrigin + now). */
export interface FetchTimes {
  start: number;
  end: number;
}

const clock = () => performance.timeOrigin + performance.now();

/** Whether two lists hold the same values in the same order. */
function sameList(a: readonly unknown[], b: readonly unknown[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

type SeriesLike = Record<string, unknown> & { timestamps: unknown[] };
const isSeries = (s: unknown): s is SeriesLike =>
  typeof s === "object" && s !== null && !Array.isArray(s) && Array.isArray((s as { timestamps?: unknown }).timestamps);

const TIMESTAMPS = '"timestamps":[';

/**
 * The value of a JSON text that holds series, as JSON.parse gives it, except
 * that the series whose timestamps are written alike share one list. Series
 * of one run repeat the same timestamps, most of the text: each distinct
 * list is parsed once and the text of a repeat is not parsed at all.
 */
export function parseSeriesText(text: string): unknown {
  // Each member "timestamps" with a list: its text up to the first "]", and
  // which distinct list it is. Such a member begins after "{" or "," (a quote
  // inside a string is escaped), so only members are found; a list whose
  // text is cut at a "]" inside a string does not parse on its own, and then
  // the text is parsed whole.
  const distinct: { text: string; list: unknown[] }[] = [];
  // The list of each member found, in the order of the text.
  const lists: unknown[][] = [];
  const parts: string[] = [];
  let from = 0;
  for (let at = text.indexOf(TIMESTAMPS); at >= 0; at = text.indexOf(TIMESTAMPS, at + 1)) {
    const before = text[at - 1];
    if (before !== "{" && before !== ",") continue;
    const open = at + TIMESTAMPS.length - 1;
    const close = text.indexOf("]", open);
    if (close < 0) break;
    const span = text.slice(open, close + 1);
    let k = distinct.findIndex((d) => d.text === span);
    if (k < 0) {
      let list: unknown;
      try {
        list = JSON.parse(span);
      } catch {
        return JSON.parse(text);
      }
      if (!Array.isArray(list)) return JSON.parse(text);
      k = distinct.length;
      distinct.push({ text: span, list });
    }
    // In its place its number in the order of the text, which no list of timestamps is.
    parts.push(text.slice(from, open), String(lists.length));
    lists.push(distinct[k].list);
    from = close + 1;
    at = close;
  }
  if (lists.length === 0) return JSON.parse(text);
  parts.push(text.slice(from));
  const value: unknown = JSON.parse(parts.join(""));
  // The numbers put in are the members of the series of the list, or of the object's lists, one each and in
  // order; anything else is read as the text says.
  const series = seriesOfAnswer(value) as { timestamps?: unknown }[] | undefined;
  if (!series || series.length < lists.length) return JSON.parse(text);
  let j = 0;
  for (const s of series) {
    const t = typeof s === "object" && s !== null && !Array.isArray(s) ? s.timestamps : undefined;
    if (typeof t === "number" && t !== j) return JSON.parse(text);
    if (typeof t === "number") j++;
  }
  if (j !== lists.length) return JSON.parse(text);
  for (const s of series) if (typeof s === "object" && s !== null && typeof s.timestamps === "number") s.timestamps = lists[s.timestamps];
  return value;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

/** The elements of a list, or of each list an object holds, in the order of their text. */
function seriesOfAnswer(value: unknown): unknown[] | undefined {
  if (Array.isArray(value)) return value;
  if (!isPlainObject(value)) return undefined;
  return Object.values(value).flatMap((v) => (Array.isArray(v) ? v : []));
}

/**
 * The worker's half: the body's text as messages. A body that is not a list
 * of series goes whole, as the API client would read it (nothing when empty,
 * the text when it is not JSON).
 */
export function splitSeriesAnswer(id: number, text: string, post: (m: SeriesMessage) => void) {
  let value: unknown;
  try {
    value = text === "" ? undefined : parseSeriesText(text);
  } catch {
    post({ id, kind: "whole", value: text });
    return;
  }
  const lists: unknown[][] = [];
  const send = (s: SeriesLike, member?: string) => {
    let list = lists.findIndex((l) => sameList(l, s.timestamps));
    if (list < 0) {
      list = lists.length;
      lists.push(s.timestamps);
      post({ id, kind: "timestamps", list, timestamps: s.timestamps });
    }
    const fields: Record<string, unknown> = {};
    for (const k of Object.keys(s)) if (k !== "timestamps") fields[k] = s[k];
    post({ id, kind: "series", list, keys: Object.keys(s), fields, ...(member === undefined ? {} : { member }) });
  };
  if (Array.isArray(value) && value.every(isSeries)) {
    for (const s of value) send(s);
    post({ id, kind: "done", count: value.length });
    return;
  }
  // An object whose lists of series are most of it (the series catalogue): the rest goes first, then each series.
  const members = isPlainObject(value) ? Object.keys(value).filter((k) => Array.isArray(value[k]) && value[k].length > 0 && value[k].every(isSeries)) : [];
  if (!isPlainObject(value) || members.length === 0) {
    post({ id, kind: "whole", value });
    return;
  }
  const shape: Record<string, unknown> = {};
  for (const k of Object.keys(value)) shape[k] = members.includes(k) ? [] : value[k];
  post({ id, kind: "shape", value: shape, members });
  let count = 0;
  for (const m of members)
    for (const s of value[m] as SeriesLike[]) {
      send(s, m);
      count++;
    }
  post({ id, kind: "done", count });
}

/**
 * The worker's whole task for one request: fetches it as the API client
 * would (no cookies) and sends the answer, or its failure, as messages.
 */
export async function fetchSeriesAnswer(id: number, url: string, headers: Record<string, string>, post: (m: SeriesMessage) => void) {
  const start = clock();
  let res: Response;
  try {
    res = await fetch(url, { method: "GET", headers, credentials: "omit" });
  } catch (e) {
    post({ id, kind: "unreachable", reason: e instanceof Error ? e.message : "" });
    return;
  }
  if (res.status < 200 || res.status > 299) {
    post({ id, kind: "failed", status: res.status, text: await res.text().catch(() => "") });
    return;
  }
  const text = await res.text();
  const fetched = { start, end: clock() };
  splitSeriesAnswer(id, text, (m) => post(m.kind === "done" ? { ...m, fetched } : m));
}

/** The page's half for one answer: takes its messages in order; `done` names the answer once it is whole. */
export class SeriesAssembler {
  private lists: unknown[][] = [];
  private series: unknown[] = [];
  private shape: Record<string, unknown> | undefined;
  done = false;
  value: unknown;

  take(m: SeriesMessage) {
    switch (m.kind) {
      case "whole":
        this.value = m.value;
        this.done = true;
        break;
      case "shape":
        this.shape = m.value;
        break;
      case "timestamps":
        this.lists[m.list] = m.timestamps;
        break;
      case "series": {
        const timestamps = this.lists[m.list] ?? [];
        const out: Record<string, unknown> = {};
        for (const k of m.keys) out[k] = k === "timestamps" ? timestamps : m.fields[k];
        if (m.member !== undefined && this.shape) (this.shape[m.member] as unknown[]).push(out);
        else this.series.push(out);
        break;
      }
      case "done":
        this.value = this.shape ?? this.series;
        this.done = true;
        break;
    }
  }
}
