// A window whose local storage is an in-memory map, for the tests of what the
// interface keeps in the browser (they run without a browser).

/** Installs the window; answers the map that holds what is stored. */
export function installMemoryStorage(): Map<string, string> {
  const store = new Map<string, string>();
  globalThis.window = {
    localStorage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, String(v)),
      removeItem: (k: string) => void store.delete(k),
      key: (i: number) => [...store.keys()][i] ?? null,
      get length() {
        return store.size;
      },
    },
  } as unknown as Window & typeof globalThis;
  return store;
}
