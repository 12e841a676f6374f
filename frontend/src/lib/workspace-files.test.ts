import { describe, expect, it } from "vitest";
import { fileAge, modelFileRows, ravenVersionLabel, runControlLabel } from "./workspace-files";

describe("model-file rows", () => {
  it.each([
    [
      "the four required files",
      ["model.rvt", "model.rvi", "model.rvh", "model.rvp"],
      ["model.rvi:Main configuration", "model.rvp:Parameters", "model.rvh:Watershed structure", "model.rvt:Time series data"],
    ],
    [
      "no .rvh file",
      ["model.rvi", "model.rvp", "model.rvt"],
      ["model.rvi:Main configuration", "model.rvp:Parameters", "missing .rvh:Watershed structure", "model.rvt:Time series data"],
    ],
    [
      "a second .rvt and a non-Raven file",
      ["forcing.rvt", "model.rvi", "model.rvp", "model.rvh", "model.rvt", "notes.txt", "extra.RVC"],
      [
        "model.rvi:Main configuration",
        "model.rvp:Parameters",
        "model.rvh:Watershed structure",
        "model.rvt:Time series data",
        "extra.RVC:Initial conditions",
        "forcing.rvt:Raven input file",
      ],
    ],
  ])("%s", (_, files, expected) => {
    const rows = modelFileRows(files, "model.rvi", "Basin");
    expect(rows.map((r) => (r.kind === "file" ? `${r.filename}:${r.label}` : `missing ${r.ext}:${r.label}`))).toEqual(expected);
  });

  it("takes the primary .rvi and files that share its name", () => {
    const rows = modelFileRows(["a.rvi", "b.rvi", "a.rvp", "b.rvp"], "b.rvi");
    expect(rows.slice(0, 2)).toEqual([
      { kind: "file", filename: "b.rvi", label: "Main configuration" },
      { kind: "file", filename: "b.rvp", label: "Parameters" },
    ]);
  });
});

describe("file age and labels", () => {
  const now = new Date("2026-03-15T12:00:00Z");
  it.each([
    [30, "now"],
    [50, "1m"],
    [90, "2m"],
    [5 * 3600, "5h"],
    [3 * 86400, "3d"],
    [10 * 86400, "03-05"],
    [-20, "now"],
  ])("a file saved %i s ago shows %s", (seconds, expected) => {
    expect(fileAge(new Date(now.getTime() - seconds * 1000).toISOString(), now)).toBe(expected);
  });

  it("writes an older file's day and month in the date format", () => {
    const tenDays = new Date(now.getTime() - 10 * 86400_000).toISOString();
    expect(fileAge(tenDays, now, { date_format: "DD/MM/YYYY" })).toBe("05/03");
    expect(fileAge(tenDays, now, { date_format: "MM/DD/YYYY" })).toBe("03/05");
  });

  it("shows no age for a missing or unreadable time", () => {
    expect(fileAge(undefined, now)).toBeUndefined();
    expect(fileAge("yesterday-ish", now)).toBeUndefined();
  });

  it.each([
    ["RAVEN 3.8.1", "RAVEN 3.8.1"],
    ["3.8.1", "Raven 3.8.1"],
    ["  ", "Raven"],
    [undefined, "Raven"],
    ["Ravenous 1", "Raven Ravenous 1"],
  ])("version %j is shown as %j", (v, expected) => {
    expect(ravenVersionLabel(v)).toBe(expected);
  });

  it("labels the run control", () => {
    expect([runControlLabel(true, true), runControlLabel(false, true), runControlLabel(false, false)]).toEqual(["Running…", "Save & run", "Run model"]);
  });
});
