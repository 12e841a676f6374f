import { describe, expect, it } from "vitest";
import type { DataPreviewRow } from "@/api";
import { attachRoleLabel, catalogEntry, cellText, editorLinkAfterAttach, initialAttachRole, previewColumns, semanticTypeLabel } from "./data-file-texts";

describe("catalogue facts", () => {
  const file = (name: string, in_model_dir: boolean, record = {}) => ({ name, location: "data", in_model_dir, size: 1, modified_at: null, ...record });
  const catalog = {
    project_id: "p1",
    model_dir: "model",
    files: [file("flow.csv", false, { semantic_type: "water_level", attach_role: "observation" }), file("Irondequoit.rvt", true), file("notes.csv", false)],
  };
  it.each([
    ["flow.csv", "Water level", "Observation", "observation"],
    ["Irondequoit.rvt", "Not detected", "Model input", "forcing"],
    ["notes.csv", "Not detected", "Not attached", "forcing"],
    ["absent.csv", "Not detected", "Not attached", "forcing"],
  ])("%s", (name, type, usedAs, role) => {
    const entry = catalogEntry(catalog, name);
    expect([semanticTypeLabel(entry), attachRoleLabel(entry), initialAttachRole(entry)]).toEqual([type, usedAs, role]);
  });
  it("finds nothing in a catalogue that is not loaded", () => {
    expect(catalogEntry(undefined, "flow.csv")).toBeUndefined();
  });
});

describe("preview table", () => {
  it("takes its columns from the first row only and shows null and missing cells empty", () => {
    const rows: DataPreviewRow[] = [{ timestamp: "2018-01-01", value: null }, { timestamp: "2018-01-02", value: 1.5, extra: "x" }, { value: 2 }];
    const columns = previewColumns(rows);
    expect(columns).toEqual(["timestamp", "value"]);
    expect(rows.map((r) => columns.map((c) => cellText(r, c)))).toEqual([
      ["2018-01-01", ""],
      ["2018-01-02", "1.5"],
      ["", "2"],
    ]);
  });
  it("has no columns without rows or for a first row without keys", () => {
    expect(previewColumns([])).toEqual([]);
    expect(previewColumns([{}, { a: 1 }])).toEqual([]);
  });
});

describe("editor link after attach", () => {
  it.each([
    [
      { rvt_role: "gauge", target_filename: "kamloops a_forcing.rvt" },
      "Irondequoit.rvt",
      "/project/p1/config/editor?file=Irondequoit.rvt&rvtRole=forcing&rvtAttach=kamloops%20a_forcing.rvt",
    ],
    [
      { rvt_role: "observation", target_filename: "obs&1.rvt" },
      undefined,
      "/project/p1/config/editor?file=model.rvt&rvtRole=observation&rvtAttach=obs%261.rvt",
    ],
  ])("%j", (answer, main, link) => expect(editorLinkAfterAttach("p1", answer, main)).toBe(link));
});
