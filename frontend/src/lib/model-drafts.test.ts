import { afterEach, describe, expect, it } from "vitest";
import { draftStorageKey, effectiveContent, isUnsaved, readDrafts, savedContent, writeDrafts } from "./model-drafts";

const files = [
  { filename: "model.rvi", content: "saved" },
  { filename: "broken.rvp", loadError: "boom" },
];

describe("draft store", () => {
  const store = new Map<string, string>();
  globalThis.window = {
    localStorage: {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
      removeItem: (k: string) => void store.delete(k),
    },
  } as unknown as Window & typeof globalThis;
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
});
