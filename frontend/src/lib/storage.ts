// Local storage that never throws: a web view may refuse access, and the
// interface then goes on with what it holds in memory.

// Writes held back (see `holdingWrites`): the value each key will have, and the writes in their order.
let held: { values: Map<string, string | null>; writes: [string, string | null][] } | null = null;

/**
 * Runs `fn` with its writes to local storage held back: its own reads see
 * them, nothing else does (an enclosing hold's writes included). Answers what
 * `fn` answered and a function that makes the writes, in their order, the
 * first time it is called.
 */
export function holdingWrites<T>(fn: () => T): [T, () => void] {
  const outer = held;
  const mine: NonNullable<typeof held> = { values: new Map(), writes: [] };
  held = mine;
  let result: T;
  try {
    result = fn();
  } finally {
    held = outer;
  }
  let done = false;
  const write = () => {
    if (done) return;
    done = true;
    for (const [key, value] of mine.writes) {
      if (value === null) storageRemove(key);
      else storageSet(key, value);
    }
  };
  return [result, write];
}

export function storageGet(key: string): string | null {
  if (held?.values.has(key)) return held.values.get(key) ?? null;
  try {
    if (typeof window === "undefined" || !window.localStorage) return null;
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function storageSet(key: string, value: string): void {
  if (held) {
    held.values.set(key, value);
    held.writes.push([key, value]);
    return;
  }
  try {
    window.localStorage.setItem(key, value);
  } catch {
    /* ignored: the value stays in memory */
  }
}

export function storageRemove(key: string): void {
  if (held) {
    held.values.set(key, null);
    held.writes.push([key, null]);
    return;
  }
  try {
    window.localStorage.removeItem(key);
  } catch {
    /* ignored */
  }
}

/** The stored keys that begin with `prefix`. */
export function storageKeys(prefix: string): string[] {
  const keys: string[] = [];
  try {
    const store = window.localStorage;
    for (let i = 0; i < store.length; i++) {
      const key = store.key(i);
      if (key !== null && key.startsWith(prefix) && !(held?.values.get(key) === null)) keys.push(key);
    }
  } catch {
    /* none readable */
  }
  if (held) for (const [key, value] of held.values) if (value !== null && key.startsWith(prefix) && !keys.includes(key)) keys.push(key);
  return keys;
}

export function storageGetJson(key: string): unknown {
  const raw = storageGet(key);
  if (raw === null || raw === "") return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Tab-scoped storage, kept until the browser tab is closed; failures read as
// an empty text and are otherwise ignored.
export function sessionText(key: string): string {
  try {
    return window.sessionStorage.getItem(key) ?? "";
  } catch {
    return "";
  }
}

export function setSessionText(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    /* ignored */
  }
}
