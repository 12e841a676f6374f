import { afterEach, describe, expect, it } from "vitest";
import {
  afterSave,
  draftBaseStorageKey,
  draftStanding,
  draftStorageKey,
  effectiveContent,
  isUnsaved,
  readDrafts,
  readDraftState,
  savedContent,
  versionToSave,
  withDraft,
  withoutDraft,
  writeDrafts,
  writeDraftState,
  type DraftState,
  isDraftConflict,
} from "./model-drafts";
import { installMemoryStorage } from "./memory-storage";

const files = [
  { filename: "model.rvi", content: "saved" },
  { filename: "broken.rvp", loadError: "boom" },
];

describe("draft store", () => {
  const store = installMemoryStorage();
  afterEach(() => store.clear());

  it("keeps only text drafts under the project's key and removes the key when empty", () => {
    store.set(draftStorageKey("p1"), JSON.stringify({ "a.rvi": "x", "b.rvp": 3 }));
    expect(readDrafts("p1")).toEqual({ "a.rvi": "x" });
    store.set(draftStorageKey("p2"), "{not json");
    expect(readDrafts("p2")).toEqual({});
    writeDrafts("p1", {});
    expect(store.has("tarnlight:model-drafts:v1:p1")).toBe(false);
  });

  it.each([
    ["model.rvi", {}, "saved", "saved", false],
    ["model.rvi", { "model.rvi": "saved" }, "saved", "saved", false],
    ["model.rvi", { "model.rvi": "edited" }, "saved", "edited", true],
    ["broken.rvp", { "broken.rvp": "draft" }, "", "draft", false],
    ["broken.rvp", {}, "", "", false],
    ["gone.rvh", {}, "", "", false],
  ])("%s with drafts %j: saved %j, effective %j, unsaved %s", (name, drafts, saved, effective, unsaved) => {
    expect(savedContent(files, name)).toBe(saved);
    expect(effectiveContent(files, drafts, name)).toBe(effective);
    expect(isUnsaved(files, drafts, name)).toBe(unsaved);
  });

  it("keeps each draft's base beside its text, and restores a draft kept without one as of unknown version", () => {
    const empty: DraftState = { drafts: {}, bases: {} };
    const begun = withDraft(empty, "a.rvi", "one", '"v1"');
    const edited = withDraft(begun, "a.rvi", "two", '"v2"');
    // Edits go on from the version the draft was begun on.
    expect(edited).toEqual({ drafts: { "a.rvi": "two" }, bases: { "a.rvi": '"v1"' } });
    const both = withDraft(edited, "b.rvp", "x", undefined);
    writeDraftState("p1", empty, both);
    // The texts stay where and as they always were, so a draft reads back under an older interface too.
    expect(JSON.parse(store.get(draftStorageKey("p1"))!)).toEqual({ "a.rvi": "two", "b.rvp": "x" });
    expect(readDraftState("p1")).toEqual(both);
    // A draft stored before bases were (text alone), and a base left without its draft.
    store.set(draftStorageKey("p2"), JSON.stringify({ "old.rvi": "kept" }));
    store.set(draftBaseStorageKey("p2"), JSON.stringify({ "gone.rvi": '"v9"', "old.rvi": 7 }));
    const old = readDraftState("p2");
    expect(old).toEqual({ drafts: { "old.rvi": "kept" }, bases: {} });
    expect(draftStanding(old, "old.rvi", '"v3"')).toBe("unknown");
    writeDraftState("p1", both, withoutDraft(withoutDraft(both, "a.rvi"), "b.rvp"));
    expect([store.has(draftStorageKey("p1")), store.has(draftBaseStorageKey("p1"))]).toEqual([false, false]);
  });

  it.each([
    ["no draft", {}, {}, '"v1"', "none"],
    ["begun on the text on disk", { f: "t" }, { f: '"v1"' }, '"v1"', "current"],
    ["text on disk not read yet", { f: "t" }, { f: '"v1"' }, undefined, "current"],
    ["the file changed on disk since", { f: "t" }, { f: '"v1"' }, '"v2"', "changed"],
    ["begun on an unknown version", { f: "t" }, {}, '"v1"', "unknown"],
  ])("a draft %s stands %#", (_, drafts, bases, disk, standing) => {
    expect(draftStanding({ drafts, bases }, "f", disk)).toBe(standing);
  });

  it("after a save drops the draft saved, but keeps one edited on while the save was under way, begun on the text saved", () => {
    const state: DraftState = { drafts: { f: "saved text", g: "other" }, bases: { f: '"v1"', g: '"w1"' } };
    expect(afterSave(state, "f", "saved text", '"v2"')).toEqual({ drafts: { g: "other" }, bases: { g: '"w1"' } });
    const typedOn = { ...state, drafts: { ...state.drafts, f: "saved text and more" } };
    expect(afterSave(typedOn, "f", "saved text", '"v2"')).toEqual({ drafts: typedOn.drafts, bases: { f: '"v2"', g: '"w1"' } });
  });

  it("saves a draft on the version it was begun on, not the one read since, and a draft of unknown version not at all", () => {
    const state: DraftState = { drafts: { begun: "t", old: "t" }, bases: { begun: '"v1"' } };
    expect(versionToSave(state, "begun", '"v2"')).toBe('"v1"');
    expect(versionToSave(state, "plain", '"v2"')).toBe('"v2"');
    let refused: unknown;
    try {
      versionToSave(state, "old", '"v2"');
    } catch (e) {
      refused = e;
    }
    expect(isDraftConflict(refused) && [refused.filename, refused.reason]).toEqual(["old", "unknown"]);
  });
});
