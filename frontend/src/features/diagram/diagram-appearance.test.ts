import { describe, expect, it } from "vitest";
import { DEFAULT_DIAGRAM_APPEARANCE, kindLook, readDiagramAppearance, setKindOverride, type DiagramAppearance } from "./diagram-appearance";

const look = (patch: Partial<DiagramAppearance>) => ({ ...DEFAULT_DIAGRAM_APPEARANCE, ...patch });

describe("per-kind appearance", () => {
  it("keeps only valid fields when read back and drops kinds left without any", () => {
    const a = readDiagramAppearance({
      kindAppearance: {
        storage: { shapeStyle: "pill", color: "ABC", fontSize: "huge", fontColor: "xyz", colorTheme: "ocean" },
        process: { shapeStyle: "round", color: "not a colour" },
        output: "sharp",
        nonsense: { color: "#123456" },
      },
    });
    expect(a.kindAppearance).toEqual({ storage: { shapeStyle: "pill", color: "#aabbcc", colorTheme: "ocean" } });
    expect(readDiagramAppearance({ kindAppearance: [1, 2] }).kindAppearance).toEqual({});
  });

  it("sets and clears one field, removing the kind with its last override", () => {
    let map = setKindOverride({}, "storage", "fontSize", "xl");
    map = setKindOverride(map, "storage", "color", "#112233");
    expect(map).toEqual({ storage: { fontSize: "xl", color: "#112233" } });
    map = setKindOverride(map, "storage", "fontSize", null);
    expect(map).toEqual({ storage: { color: "#112233" } });
    expect(setKindOverride(map, "storage", "color", null)).toEqual({});
    // The other kinds' entries and the map passed in are left as they were.
    const both = setKindOverride(map, "input", "shapeStyle", "sharp");
    expect(setKindOverride(both, "input", "shapeStyle", null)).toEqual(map);
    expect(map).toEqual({ storage: { color: "#112233" } });
  });

  it.each([
    [
      "the diagram's preset and look without overrides",
      look({}),
      "storage",
      { accent: "#8b93a7", quiet: true, shapeStyle: "default", fontSize: "md", fontColor: undefined },
    ],
    [
      "the kind's own colour before its own preset",
      look({ kindAppearance: { storage: { color: "#ff0000", colorTheme: "ocean" } } }),
      "storage",
      { accent: "#ff0000", quiet: false },
    ],
    ["the kind's own preset before the diagram's", look({ kindAppearance: { storage: { colorTheme: "forest" } } }), "storage", { accent: "#166534" }],
    [
      "the kind's shape and font size before the diagram's",
      look({ shapeStyle: "soft", fontSize: "xs", kindAppearance: { class: { shapeStyle: "pill", fontSize: "lg" } } }),
      "class",
      { shapeStyle: "pill", fontSize: "lg" },
    ],
    ["a process's accent as its font under a loud preset", look({ colorTheme: "default" }), "process", { fontColor: "#0ea5e9" }],
    ["the diagram's font colour before the accent", look({ colorTheme: "default", fontColor: "#222222" }), "process", { fontColor: "#222222" }],
    [
      "the kind's font colour before the diagram's",
      look({ fontColor: "#222222", kindAppearance: { process: { fontColor: "#333333" } } }),
      "process",
      { fontColor: "#333333" },
    ],
    ["no accent font for processes under mono", look({ colorTheme: "mono" }), "process", { fontColor: undefined }],
  ] as const)("%s", (_, appearance, kind, expected) => {
    expect(kindLook(kind, appearance)).toMatchObject(expected);
  });
});
