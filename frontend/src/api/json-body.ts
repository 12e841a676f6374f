// Request bodies with long arrays: the JSON text of each long array is made
// once, ideally while the page is idle, and kept with the array, so a run
// button sends its 20,000-value series without writing them out on the click.
// The body goes out as a Blob, which fetch hands on without converting a
// megabyte of text again.

/** Arrays at least this long are written out once and kept. */
const LONG_ARRAY = 1000;

const written = new WeakMap<readonly unknown[], Blob>();

/** The JSON text of an array as a Blob, made once per array. */
function arrayPart(values: readonly unknown[]): Blob {
  let part = written.get(values);
  if (!part) {
    part = new Blob([JSON.stringify(values)]);
    written.set(values, part);
  }
  return part;
}

/**
 * The JSON text of an object as a Blob. It reads as JSON.stringify(fields)
 * would; fields that are long arrays are written once and reused by every
 * later body that holds the same array.
 */
export function jsonBody(fields: Record<string, unknown>): Blob {
  const parts: BlobPart[] = ["{"];
  for (const [key, value] of Object.entries(fields)) {
    const long = Array.isArray(value) && value.length >= LONG_ARRAY;
    const text = long ? undefined : JSON.stringify(value);
    if (!long && text === undefined) continue;
    parts.push(parts.length > 1 ? "," : "", JSON.stringify(key), ":", long ? arrayPart(value) : (text as string));
  }
  parts.push("}");
  return new Blob(parts, { type: "application/json" });
}

/**
 * Writes out these arrays in idle moments, one per callback, so that a body
 * that holds them later is quick to make. Returns a cancel.
 */
export function prepareJsonArrays(arrays: readonly (readonly unknown[] | undefined)[]): () => void {
  const waiting = arrays.filter((a): a is readonly unknown[] => Array.isArray(a) && a.length >= LONG_ARRAY && !written.has(a));
  if (waiting.length === 0 || typeof window === "undefined") return () => {};
  const idle = window.requestIdleCallback ?? ((f: () => void) => window.setTimeout(f, 1));
  const cancelIdle = window.cancelIdleCallback ?? window.clearTimeout;
  let handle = 0;
  const next = () => {
    const a = waiting.shift();
    if (a) arrayPart(a);
    if (waiting.length > 0) handle = idle(next);
  };
  handle = idle(next);
  return () => cancelIdle(handle);
}
