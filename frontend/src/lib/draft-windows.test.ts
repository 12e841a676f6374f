import { afterEach, describe, expect, it, vi } from "vitest";
import { keepDrafts, learnOpenWindows, markWindowGone, markWindowOpen, sharedOwnerStorageKey, takeUpDrafts, WINDOW_GONE_MS } from "./draft-windows";
import { installMemoryStorage } from "./memory-storage";
import { holdingWrites } from "./storage";
import { draftBaseStorageKey, draftStorageKey, readDraftState, withDraft, withoutDraft, type DraftState } from "./model-drafts";

const store = installMemoryStorage();
afterEach(() => store.clear());

const P = "p1";
const T0 = 1_000_000;

/** A window of the project: it says it is open, opens the project, and edits, as the workspace does. */
function windowOf(id: string, now = T0) {
  markWindowOpen(id, now);
  let seen = takeUpDrafts(P, id, undefined, now);
  return {
    get mine() {
      return seen.mine.drafts;
    },
    get others() {
      return Object.fromEntries(Object.entries(seen.others).map(([n, list]) => [n, list.map((d) => `${d.held}:${d.text}`)]));
    },
    get recheckAt() {
      return seen.recheckAt;
    },
    edit(name: string, text: string, base?: string) {
      this.apply((s) => withDraft(s, name, text, base));
    },
    drop(name: string) {
      this.apply((s) => withoutDraft(s, name));
      this.look();
    },
    apply(fn: (s: DraftState) => DraftState) {
      const next = fn(seen.mine);
      keepDrafts(P, id, next, seen.mine);
      seen = { ...seen, mine: next };
    },
    look(at = now) {
      seen = takeUpDrafts(P, id, seen.mine, at);
    },
  };
}

const sharedTexts = () => JSON.parse(store.get(draftStorageKey(P)) ?? "{}") as Record<string, string>;

describe("drafts of two windows", () => {
  it("restores drafts kept before windows were told apart, and keeps a lone window's drafts where they always were", () => {
    store.set(draftStorageKey(P), JSON.stringify({ "a.rvi": "old draft" }));
    store.set(draftBaseStorageKey(P), JSON.stringify({ "a.rvi": '"v1"' }));
    const a = windowOf("A");
    expect(a.mine).toEqual({ "a.rvi": "old draft" });
    expect(a.others).toEqual({});
    a.edit("b.rvp", "new");
    expect(readDraftState(P)).toEqual({ drafts: { "a.rvi": "old draft", "b.rvp": "new" }, bases: { "a.rvi": '"v1"' } });
    a.drop("a.rvi");
    a.drop("b.rvp");
    expect([store.has(draftStorageKey(P)), store.has(draftBaseStorageKey(P))]).toEqual([false, false]);
  });

  it("keeps a second window's drafts apart: it takes up none of the first's, tells of them, and neither replaces the other's", () => {
    const a = windowOf("A");
    a.edit("a.rvi", "A's text");
    const b = windowOf("B");
    expect(b.mine).toEqual({});
    expect(b.others).toEqual({ "a.rvi": ["open:A's text"] });
    b.edit("a.rvi", "B's text");
    b.edit("b.rvp", "B's rvp");
    a.edit("a.rvi", "A's text, more");
    a.look();
    b.look();
    expect(sharedTexts()).toEqual({ "a.rvi": "A's text, more" });
    expect([a.mine, a.others]).toEqual([{ "a.rvi": "A's text, more" }, { "a.rvi": ["open:B's text"], "b.rvp": ["open:B's rvp"] }]);
    expect([b.mine, b.others]).toEqual([{ "a.rvi": "B's text", "b.rvp": "B's rvp" }, { "a.rvi": ["open:A's text, more"] }]);
    // A text another window wrote over this window's is written again once this window looks.
    store.set(draftStorageKey(P), JSON.stringify({ "a.rvi": "stale" }));
    a.look();
    expect(sharedTexts()).toEqual({ "a.rvi": "A's text, more" });
  });

  it("leaves a gone window's drafts to a window that opens at once, to one open after a while, and a draft of a file it has waits", () => {
    const a = windowOf("A");
    a.edit("a.rvi", "A's rvi");
    a.edit("b.rvp", "A's rvp");
    const b = windowOf("B");
    b.edit("a.rvi", "B's rvi");
    markWindowGone("A", T0 + 10);
    // The window already open waits (the page may be loading again) and says when it looks again.
    b.look(T0 + 20);
    expect(b.mine).toEqual({ "a.rvi": "B's rvi" });
    expect(b.recheckAt).toBeGreaterThan(T0 + 20);
    b.look(b.recheckAt);
    expect([b.mine, b.others]).toEqual([{ "a.rvi": "B's rvi", "b.rvp": "A's rvp" }, { "a.rvi": ["gone:A's rvi"] }]);
    // Its own draft dropped, the one that waited takes its place; the shared place is then this window's.
    b.drop("a.rvi");
    expect([b.mine, b.others]).toEqual([{ "a.rvi": "A's rvi", "b.rvp": "A's rvp" }, {}]);
    expect(sharedTexts()).toEqual({ "a.rvi": "A's rvi", "b.rvp": "A's rvp" });
    expect([...store.keys()].filter((k) => k.includes("model-window-drafts"))).toEqual([]);
  });

  it.each([
    ["said gone", (id: string) => markWindowGone(id, T0), T0 + 1],
    ["silent for longer than a window stays open unheard", () => undefined, T0 + WINDOW_GONE_MS],
    ["never said open (a draft of an older interface)", (id: string) => store.delete(`tarnlight:open-window:v1:${id}`), T0 + 1],
  ])("a window that opens takes up both windows' drafts when they are %s", (_, go, at) => {
    const a = windowOf("A");
    a.edit("a.rvi", "A's rvi");
    const b = windowOf("B");
    b.edit("b.rvp", "B's rvp");
    b.edit("a.rvi", "B's rvi");
    go("A");
    go("B");
    const c = windowOf("C", at);
    expect([c.mine, c.others]).toEqual([{ "a.rvi": "A's rvi", "b.rvp": "B's rvp" }, { "a.rvi": ["gone:B's rvi"] }]);
    c.drop("a.rvi");
    expect([c.mine, c.others]).toEqual([{ "a.rvi": "B's rvi", "b.rvp": "B's rvp" }, {}]);
  });

  it("a window that opens with its writes held takes up what it would have, stores nothing until they are written, and then what it would have, once", () => {
    const a = windowOf("A");
    a.edit("a.rvi", "A's rvi");
    a.edit("b.rvp", "A's rvp", '"v1"');
    const b = windowOf("B");
    b.edit("a.rvi", "B's rvi");
    b.edit("c.rvh", "B's rvh");
    markWindowGone("A", T0 + 1);
    markWindowGone("B", T0 + 1);
    const before = new Map(store);
    const open = () => {
      markWindowOpen("C", T0 + 2);
      return takeUpDrafts(P, "C", undefined, T0 + 2);
    };
    const [held, write] = holdingWrites(open);
    expect(new Map(store)).toEqual(before);
    expect([held.mine, held.others]).toEqual([
      { drafts: { "a.rvi": "A's rvi", "b.rvp": "A's rvp", "c.rvh": "B's rvh" }, bases: { "b.rvp": '"v1"' } },
      { "a.rvi": [{ text: "B's rvi", held: "gone" }] },
    ]);
    write();
    const written = new Map(store);
    store.set(sharedOwnerStorageKey(P), "D");
    write();
    expect(store.get(sharedOwnerStorageKey(P))).toBe("D");
    store.clear();
    for (const [k, v] of before) store.set(k, v);
    expect([held, written]).toEqual([open(), new Map(store)]);
  });

  it("a page loaded again takes up its own drafts before the other window does", () => {
    const a = windowOf("A");
    a.edit("a.rvi", "A's rvi");
    const b = windowOf("B");
    markWindowGone("A", T0 + 1);
    b.look(T0 + 2);
    const again = windowOf("A2", T0 + 3);
    b.look(T0 + 4);
    expect([again.mine, b.mine, b.others]).toEqual([{ "a.rvi": "A's rvi" }, {}, { "a.rvi": ["open:A's rvi"] }]);
  });

  it("where the browser has web locks, a window that holds none is gone at once, and one that holds its lock is open however long it was silent", async () => {
    const held = new Set(["B", "C"]);
    vi.stubGlobal("navigator", { locks: { query: async () => ({ held: [...held].map((id) => ({ name: `tarnlight:window:${id}` })), pending: [] }) } });
    try {
      const a = windowOf("A");
      a.edit("a.rvi", "A's rvi");
      const b = windowOf("B");
      b.edit("b.rvp", "B's rvp");
      // A's program ended without a word; C opens a few seconds later and looks again once the locks are known.
      const c = windowOf("C", T0 + 6_000);
      expect(c.others).toEqual({ "a.rvi": ["open:A's rvi"], "b.rvp": ["open:B's rvp"] });
      await learnOpenWindows(T0 + 6_000);
      c.look(T0 + 6_000);
      expect([c.mine, c.others]).toEqual([{ "a.rvi": "A's rvi" }, { "b.rvp": ["open:B's rvp"] }]);
      // B, silent for far longer than a window stays open unheard, still holds its lock.
      const later = T0 + 10 * WINDOW_GONE_MS;
      await learnOpenWindows(later);
      c.look(later);
      expect(c.others).toEqual({ "b.rvp": ["open:B's rvp"] });
      // A window that said it is open a moment before the locks were asked may not have its lock yet: it is open.
      const d = windowOf("D", later);
      d.edit("d.rvc", "D's rvc");
      await learnOpenWindows(later + 1_000);
      c.look(later + 1_000);
      expect(c.others).toEqual({ "b.rvp": ["open:B's rvp"], "d.rvc": ["open:D's rvc"] });
    } finally {
      vi.unstubAllGlobals();
      await learnOpenWindows();
    }
  });
});
