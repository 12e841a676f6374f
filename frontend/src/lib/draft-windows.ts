// Where each open window keeps its drafts of a project, so that two windows of
// one browser never take up or replace each other's unsaved text.
//
// Every stored place has one writer while its window is open. The project's
// shared place (the keys an interface of one window always used, which older
// drafts are in) belongs to one window at a time, named beside it; any other
// window keeps its drafts in a place of its own. Each open window says so
// under a key of its own, renewed every WINDOW_BEAT_MS, and says it is gone as
// its page goes. A window that is gone (or has not said it is open for
// WINDOW_GONE_MS) leaves its drafts to a window that has no draft of the same
// file: to a window that opens at once (a page loaded again takes up its own
// drafts), to one already open LEAVING_MS after it went. A draft of a file
// the taking window has a draft of waits where it is, and is taken up once
// that draft is saved or dropped. The shared place, once emptied of a gone
// window's drafts, passes to the window that took them up.
import { type DraftState, draftBaseStorageKey, draftStorageKey, readDraftState, withoutDraft, withoutKey, writeDraftState } from "./model-drafts";
import { isPlainObject, storageGet, storageGetJson, storageKeys, storageRemove, storageSet } from "./storage";

export const WINDOW_BEAT_MS = 30_000;
export const WINDOW_GONE_MS = 150_000;
const LEAVING_MS = 15_000;

/** This page's window: a new one each time the page loads. */
export const thisWindow: string =
  typeof crypto !== "undefined" && typeof crypto.randomUUID === "function"
    ? crypto.randomUUID()
    : `w${Date.now().toString(36)}${Math.random().toString(36).slice(2)}`;

const OPEN_WINDOW_PREFIX = "tarnlight:open-window:v1:";
export const sharedOwnerStorageKey = (projectId: string) => `tarnlight:model-drafts-window:v1:${projectId}`;
const windowDraftsPrefix = (projectId: string) => `tarnlight:model-window-drafts:v1:${projectId}:`;
export const windowDraftsStorageKey = (projectId: string, windowId: string) => windowDraftsPrefix(projectId) + windowId;

const EMPTY: DraftState = { drafts: {}, bases: {} };
const has = (map: Record<string, string>, name: string) => Object.prototype.hasOwnProperty.call(map, name);

/** Says that `windowId` is open, as of `now`. */
export function markWindowOpen(windowId: string, now: number): void {
  storageSet(OPEN_WINDOW_PREFIX + windowId, String(now));
}

/** Says that `windowId` is gone as of `now` (its page is going): a window that opens takes up its drafts at once. */
export function markWindowGone(windowId: string, now: number): void {
  storageSet(OPEN_WINDOW_PREFIX + windowId, `gone:${now}`);
}

function markWindowForgotten(windowId: string): void {
  storageRemove(OPEN_WINDOW_PREFIX + windowId);
}

// Where the browser has web locks, each window holds one while its page
// lives (the browser lets it go when the page goes, even when it never says
// so: a window closed with its program); a window that said it is open
// LOCK_GRACE_MS before the locks were last asked for, and holds none, is gone.
const LOCK_PREFIX = "tarnlight:window:";
const LOCK_GRACE_MS = 5_000;
let lockHeld = false;
let heldLocks: { windows: ReadonlySet<string>; at: number } | null = null;

function lockManager(): LockManager | undefined {
  return typeof navigator !== "undefined" && navigator.locks && typeof navigator.locks.query === "function" ? navigator.locks : undefined;
}

/** Holds this window's lock until its page goes. */
export function holdWindowLock(): void {
  const locks = lockManager();
  if (!locks || lockHeld) return;
  lockHeld = true;
  locks.request(LOCK_PREFIX + thisWindow, () => new Promise<void>(() => undefined)).catch(() => undefined);
}

/** Asks which windows hold their lock (or wait for it), for the next look at their drafts. */
export async function learnOpenWindows(now = Date.now()): Promise<void> {
  const locks = lockManager();
  if (!locks) {
    heldLocks = null;
    return;
  }
  try {
    const { held = [], pending = [] } = await locks.query();
    const names = [...held, ...pending].map((l) => l.name ?? "").filter((n) => n.startsWith(LOCK_PREFIX));
    heldLocks = { windows: new Set(names.map((n) => n.slice(LOCK_PREFIX.length))), at: now };
  } catch {
    /* the windows are told apart by what they say alone */
  }
}

/**
 * Whether the drafts of `windowId` may be taken up: it said it is gone, or
 * holds no lock, or (where locks are not known) has not said it is open for
 * WINDOW_GONE_MS. A window said gone is taken up at once by a window that
 * opens (a page reloaded takes up its own drafts), by one already open after
 * LEAVING_MS.
 */
function isGone(windowId: string, now: number, opening: boolean): boolean {
  const said = storageGet(OPEN_WINDOW_PREFIX + windowId);
  const gone = said?.startsWith("gone:") === true;
  const at = said === null ? NaN : Number(gone ? said.slice(5) : said);
  if (gone && Number.isFinite(at)) return opening || now - at >= LEAVING_MS;
  if (heldLocks?.windows.has(windowId)) return false;
  if (!Number.isFinite(at)) return true;
  if (heldLocks && heldLocks.at - at >= LOCK_GRACE_MS) return true;
  return now - at >= WINDOW_GONE_MS;
}

/** When `windowId`, not gone now, may be gone to a window already open. */
function goneAt(windowId: string): number {
  const said = storageGet(OPEN_WINDOW_PREFIX + windowId) ?? "";
  if (said.startsWith("gone:")) return Number(said.slice(5)) + LEAVING_MS;
  return Number(said) + (heldLocks ? LOCK_GRACE_MS : WINDOW_GONE_MS);
}

function readPlace(key: string): DraftState {
  const raw = storageGetJson(key);
  if (!isPlainObject(raw)) return EMPTY;
  const drafts: Record<string, string> = {};
  const bases: Record<string, string> = {};
  if (isPlainObject(raw.drafts)) for (const [k, v] of Object.entries(raw.drafts)) if (typeof v === "string") drafts[k] = v;
  if (isPlainObject(raw.bases)) for (const [k, v] of Object.entries(raw.bases)) if (typeof v === "string" && v !== "" && has(drafts, k)) bases[k] = v;
  return { drafts, bases };
}

function writePlace(key: string, state: DraftState): void {
  if (Object.keys(state.drafts).length === 0) storageRemove(key);
  else storageSet(key, JSON.stringify(state));
}

const sameState = (x: DraftState, y: DraftState) => JSON.stringify(sorted(x)) === JSON.stringify(sorted(y));
const sorted = (s: DraftState) => [Object.entries(s.drafts).sort(), Object.entries(s.bases).sort()];

/** `state` with the draft of `name` set to `text`, begun on `base`. */
function setDraft(state: DraftState, name: string, text: string, base: string | undefined): DraftState {
  return { drafts: { ...state.drafts, [name]: text }, bases: base ? { ...state.bases, [name]: base } : withoutKey(state.bases, name) };
}

/** Another window's draft of a file: one of a window still open, or one kept from a window gone that waits to be taken up. */
export interface OtherDraft {
  text: string;
  held: "open" | "gone";
}

export type OtherDrafts = Record<string, OtherDraft[]>;

/** The drafts of the project that `windowId` holds, wherever they are kept. */
function heldBy(projectId: string, windowId: string): DraftState {
  const own = readPlace(windowDraftsStorageKey(projectId, windowId));
  if (storageGet(sharedOwnerStorageKey(projectId)) !== windowId) return own;
  const shared = readDraftState(projectId);
  return { drafts: { ...shared.drafts, ...own.drafts }, bases: { ...shared.bases, ...own.bases } };
}

/**
 * Keeps `mine`, this window's drafts of the project, where this window keeps
 * them (the shared place while it holds it, else its own). `kept`: what this
 * window kept last, which `mine` changes (only what differs is written);
 * without it, what is kept there is read, and written again when it differs.
 */
export function keepDrafts(projectId: string, windowId: string, mine: DraftState, kept?: DraftState): void {
  const ownKey = windowDraftsStorageKey(projectId, windowId);
  if (storageGet(sharedOwnerStorageKey(projectId)) === windowId) {
    const shared = kept ?? readDraftState(projectId);
    if (kept || !sameState(shared, mine)) writeDraftState(projectId, shared, mine);
    // The texts of a window that came to hold the shared place now live there alone.
    if (storageGet(ownKey) !== null) storageRemove(ownKey);
    return;
  }
  if (kept || !sameState(readPlace(ownKey), mine)) writePlace(ownKey, mine);
}

/**
 * This window's drafts of the project after taking up what gone windows left
 * (each file it has no draft of), with the drafts of other windows that
 * stay apart; stores what it took up. `mine` is what the window held before,
 * or undefined when it opens the project.
 */
export function takeUpDrafts(
  projectId: string,
  windowId: string,
  mine: DraftState | undefined,
  now: number,
): { mine: DraftState; others: OtherDrafts; recheckAt?: number } {
  const opening = mine === undefined;
  let recheckAt: number | undefined;
  // A window found gone is gone for every window from now on; one still open may be gone later.
  const gone = (other: string) => {
    if (!isGone(other, now, opening)) {
      const at = goneAt(other);
      if (at > now) recheckAt = Math.min(recheckAt ?? Infinity, at);
      return false;
    }
    markWindowForgotten(other);
    return true;
  };
  let held = mine ?? heldBy(projectId, windowId);
  const others: OtherDrafts = {};
  const note = (state: DraftState, held: OtherDraft["held"]) => {
    for (const [name, text] of Object.entries(state.drafts)) (others[name] ??= []).push({ text, held });
  };
  // Takes up each draft of a file this window has none of; answers what is left.
  const takeUp = (from: DraftState): DraftState => {
    let left = from;
    for (const [name, text] of Object.entries(from.drafts)) {
      if (has(held.drafts, name)) continue;
      held = setDraft(held, name, text, from.bases[name]);
      left = withoutDraft(left, name);
    }
    return left;
  };

  const ownerKey = sharedOwnerStorageKey(projectId);
  const owner = storageGet(ownerKey);
  if (owner !== windowId) {
    const shared = readDraftState(projectId);
    if (owner && !gone(owner)) note(shared, "open");
    else {
      const left = takeUp(shared);
      if (Object.keys(left.drafts).length === 0) {
        // Emptied, the shared place is this window's: its drafts move there.
        storageSet(ownerKey, windowId);
      } else {
        if (left !== shared) writeDraftState(projectId, shared, left);
        note(left, "gone");
      }
    }
  }

  const prefix = windowDraftsPrefix(projectId);
  for (const key of storageKeys(prefix)) {
    const other = key.slice(prefix.length);
    if (other === windowId) continue;
    const place = readPlace(key);
    if (!gone(other)) {
      note(place, "open");
      continue;
    }
    const left = takeUp(place);
    if (left !== place) writePlace(key, left);
    note(left, "gone");
  }
  // Windows gone long since are forgotten (what they left is taken up as from any gone window).
  for (const key of storageKeys(OPEN_WINDOW_PREFIX)) {
    const at = Number(storageGet(key)?.replace(/^gone:/, ""));
    if (heldLocks?.windows.has(key.slice(OPEN_WINDOW_PREFIX.length))) continue;
    if (!Number.isFinite(at) || now - at > 10 * WINDOW_GONE_MS) storageRemove(key);
  }
  keepDrafts(projectId, windowId, held);
  return { mine: held, others, recheckAt };
}

/** Whether a change of the stored `key` (a `storage` event's) may change the project's drafts of any window. */
export function concernsDrafts(projectId: string, key: string | null): boolean {
  return (
    key === null ||
    key === draftStorageKey(projectId) ||
    key === draftBaseStorageKey(projectId) ||
    key === sharedOwnerStorageKey(projectId) ||
    key.startsWith(windowDraftsPrefix(projectId)) ||
    key.startsWith(OPEN_WINDOW_PREFIX)
  );
}
