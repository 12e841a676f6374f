// Unsaved model-file texts of one project, kept in local storage with the
// version of the saved text each was begun on, and what the workspace derives
// from them beside the saved files.
import { isPlainObject, storageGetJson, storageRemove, storageSet } from "./storage";

export type DraftMap = Record<string, string>;

/**
 * The version of the saved text (its read's ETag) each draft was begun on; a
 * save of the draft names it, so a change made on disk since is refused rather
 * than overwritten. A draft missing here was begun on a text of unknown
 * version: one kept before versions were recorded with drafts.
 */
export type DraftBases = Record<string, string>;

/** A project's drafts and their bases, as the workspace holds them. */
export interface DraftState {
  drafts: DraftMap;
  bases: DraftBases;
}

export const draftStorageKey = (projectId: string) => `tarnlight:model-drafts:v1:${projectId}`;
// Kept apart from the texts, so the texts read as they always did.
export const draftBaseStorageKey = (projectId: string) => `tarnlight:model-draft-bases:v1:${projectId}`;

const has = (map: Record<string, string>, name: string) => Object.prototype.hasOwnProperty.call(map, name);

export function readDrafts(projectId: string): DraftMap {
  const raw = storageGetJson(draftStorageKey(projectId));
  if (!isPlainObject(raw)) return {};
  const out: DraftMap = {};
  for (const [k, v] of Object.entries(raw)) if (typeof v === "string") out[k] = v;
  return out;
}

export function writeDrafts(projectId: string, drafts: DraftMap): void {
  if (Object.keys(drafts).length === 0) storageRemove(draftStorageKey(projectId));
  else storageSet(draftStorageKey(projectId), JSON.stringify(drafts));
}

/** The project's drafts with the bases kept for them; a base of no draft is dropped. */
export function readDraftState(projectId: string): DraftState {
  const drafts = readDrafts(projectId);
  const raw = storageGetJson(draftBaseStorageKey(projectId));
  const bases: DraftBases = {};
  if (isPlainObject(raw)) for (const [k, v] of Object.entries(raw)) if (typeof v === "string" && v !== "" && has(drafts, k)) bases[k] = v;
  return { drafts, bases };
}

/**
 * Stores what changed of `next` against `prev`: the texts first, so that when
 * only one write goes through, a text is never kept with a base newer than the
 * one it was begun on (its save would overwrite unseen); at worst its save is
 * refused, or asks.
 */
export function writeDraftState(projectId: string, prev: DraftState, next: DraftState): void {
  if (next.drafts !== prev.drafts) writeDrafts(projectId, next.drafts);
  if (next.bases !== prev.bases) {
    if (Object.keys(next.bases).length === 0) storageRemove(draftBaseStorageKey(projectId));
    else storageSet(draftBaseStorageKey(projectId), JSON.stringify(next.bases));
  }
}

/**
 * The draft of `name` set to `text`. A new draft takes `base`, the version of
 * the saved text it is begun on (none known: unknown); a draft already begun
 * keeps its own.
 */
export function withDraft(state: DraftState, name: string, text: string, base: string | undefined): DraftState {
  if (has(state.drafts, name)) return state.drafts[name] === text ? state : { ...state, drafts: { ...state.drafts, [name]: text } };
  const bases = base ? { ...state.bases, [name]: base } : withoutKey(state.bases, name);
  return { drafts: { ...state.drafts, [name]: text }, bases };
}

/** Without the draft of `name` and its base. */
export function withoutDraft(state: DraftState, name: string): DraftState {
  const drafts = withoutKey(state.drafts, name);
  const bases = withoutKey(state.bases, name);
  return drafts === state.drafts && bases === state.bases ? state : { drafts, bases };
}

/**
 * After `text` was saved as `version`: its draft goes, unless it was edited
 * on while the save was under way, when it stays, begun on the text saved.
 */
export function afterSave(state: DraftState, name: string, text: string, version: string | undefined): DraftState {
  if (!has(state.drafts, name) || state.drafts[name] === text) return withoutDraft(state, name);
  return { drafts: state.drafts, bases: version ? { ...state.bases, [name]: version } : withoutKey(state.bases, name) };
}

/**
 * How a draft stands against the file on disk, given the version of the
 * text read from disk (none when not read): no draft; begun on the text
 * read; begun on an older text (the file changed on disk since); or begun on
 * a text of unknown version.
 */
export type DraftStanding = "none" | "current" | "changed" | "unknown";

export function draftStanding(state: DraftState, name: string, diskVersion: string | undefined): DraftStanding {
  if (!has(state.drafts, name)) return "none";
  const base = state.bases[name];
  if (base === undefined) return "unknown";
  return diskVersion !== undefined && diskVersion !== base ? "changed" : "current";
}

/**
 * A save of a draft that the file on disk may not hold as the draft was begun
 * on: it changed since (the server refused the save), or the draft's base is
 * unknown (nothing was sent). The draft and the file are both kept.
 */
export class DraftConflict extends Error {
  readonly isDraftConflict = true;
  /** `said`: what the server said of its refusal, told to the user as it is. */
  constructor(
    readonly filename: string,
    readonly reason: "changed" | "unknown",
    said?: string,
  ) {
    super(
      said ||
        (reason === "changed"
          ? `${filename} changed on disk since this draft was made, so the draft was not saved over it. The file on disk and your draft are both kept.`
          : `The version of ${filename} this draft was made on is not known, so a change made on disk since cannot be told. The draft was not saved; the file on disk and your draft are both kept.`),
    );
    this.name = "DraftConflict";
  }
}

/**
 * The version a save of `name` names (its If-Match): a draft's own base, never
 * the version read since, so a change made on disk meanwhile is refused; with
 * no draft, the version read. A draft of unknown base is not saved unasked.
 */
export function versionToSave(state: DraftState, name: string, readVersion: string | undefined): string | undefined {
  if (!has(state.drafts, name)) return readVersion;
  const base = state.bases[name];
  if (base === undefined) throw new DraftConflict(name, "unknown");
  return base;
}

export function isDraftConflict(e: unknown): e is DraftConflict {
  return typeof e === "object" && e !== null && (e as { isDraftConflict?: unknown }).isDraftConflict === true;
}

interface SavedFile {
  filename: string;
  content?: string;
  loadError?: string;
}

export function savedContent(files: readonly SavedFile[], name: string): string {
  const f = files.find((x) => x.filename === name);
  return !f || f.loadError ? "" : (f.content ?? "");
}

export function effectiveContent(files: readonly SavedFile[], drafts: DraftMap, name: string): string {
  const draft = Object.prototype.hasOwnProperty.call(drafts, name) ? drafts[name] : undefined;
  return draft ?? savedContent(files, name);
}

export function isUnsaved(files: readonly SavedFile[], drafts: DraftMap, name: string): boolean {
  const f = files.find((x) => x.filename === name);
  if (f?.loadError || !Object.prototype.hasOwnProperty.call(drafts, name)) return false;
  return drafts[name] !== savedContent(files, name);
}

export function withoutKey<T extends Record<string, string>>(drafts: T, name: string): T {
  if (!has(drafts, name)) return drafts;
  const next = { ...drafts };
  delete next[name];
  return next;
}
