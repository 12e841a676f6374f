// The two halves of reading a long answer of series off the page's thread:
// the worker's (parse the text, send every distinct list of timestamps once
// and then each series in a message of its own) and the page's (put the
// series back together as the answer held them).

export type SeriesMessage =
  | { id: number; kind: "whole"; value: unknown }
  | { id: number; kind: "timestamps"; list: number; timestamps: unknown[] }
  | { id: number; kind: "series"; list: number; keys: string[]; fields: Record<string, unknown> }
  | { id: number; kind: "done"; count: number };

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

/**
 * The worker's half: the body's text as messages. A body that is not a list
 * of series goes whole, as the API client would read it (nothing when empty,
 * the text when it is not JSON).
 */
export function splitSeriesAnswer(id: number, text: string, post: (m: SeriesMessage) => void) {
  let value: unknown;
  try {
    value = text === "" ? undefined : JSON.parse(text);
  } catch {
    post({ id, kind: "whole", value: text });
    return;
  }
  if (!Array.isArray(value) || !value.every(isSeries)) {
    post({ id, kind: "whole", value });
    return;
  }
  const lists: unknown[][] = [];
  for (const s of value) {
    let list = lists.findIndex((l) => sameList(l, s.timestamps));
    if (list < 0) {
      list = lists.length;
      lists.push(s.timestamps);
      post({ id, kind: "timestamps", list, timestamps: s.timestamps });
    }
    const fields: Record<string, unknown> = {};
    for (const k of Object.keys(s)) if (k !== "timestamps") fields[k] = s[k];
    post({ id, kind: "series", list, keys: Object.keys(s), fields });
  }
  post({ id, kind: "done", count: value.length });
}

/** The page's half for one answer: takes its messages in order; `done` names the answer once it is whole. */
export class SeriesAssembler {
  private lists: unknown[][] = [];
  private series: unknown[] = [];
  done = false;
  value: unknown;

  take(m: SeriesMessage) {
    switch (m.kind) {
      case "whole":
        this.value = m.value;
        this.done = true;
        break;
      case "timestamps":
        this.lists[m.list] = m.timestamps;
        break;
      case "series": {
        const timestamps = this.lists[m.list] ?? [];
        const out: Record<string, unknown> = {};
        for (const k of m.keys) out[k] = k === "timestamps" ? timestamps : m.fields[k];
        this.series.push(out);
        break;
      }
      case "done":
        this.value = this.series;
        this.done = true;
        break;
    }
  }
}
