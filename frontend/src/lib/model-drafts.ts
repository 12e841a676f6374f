// Unsaved model-file texts of one project, kept in local storage, and what the
// workspace derives from them beside the saved files.
import { isPlainObject, storageGetJson, storageRemove, storageSet } from "./storage";

export type DraftMap = Record<string, string>;

export const draftStorageKey = (projectId: string) => `tarnlight:model-drafts:v1:${projectId}`;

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

export function withoutKey(drafts: DraftMap, name: string): DraftMap {
  if (!Object.prototype.hasOwnProperty.call(drafts, name)) return drafts;
  const next = { ...drafts };
  delete next[name];
  return next;
}
