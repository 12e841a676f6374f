import { describe, expect, it } from "vitest";
import { fileAge, modelFileRows, ravenVersionLabel, redirectedAtTopLevel, runControlLabel, textsAtOpen } from "./workspace-files";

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

describe("texts read when a project opens", () => {
  const obs = Array.from({ length: 100 }, (_, i) => `data_obs/flow_${i + 1}.rvt`);
  const names = (list: string[]) => list.map((filename) => ({ filename }));
  it.each([
    [
      "the model's file of each kind, none of its sub-folder observations",
      ["data_obs/met_1.rvt", ...obs, "model.rvc", "model.rvh", "model.rvi", "model.rvp", "model.rvt", "res/lower_reservoir.rvh"],
      {},
      ["model.rvi", "model.rvp", "model.rvh", "model.rvc", "model.rvt"],
    ],
    [
      "the files named after the primary .rvi, and the first top-level .rvh for the data import",
      ["alt.rvh", "alt.rvt", "basin.rvh", "basin.rvi", "basin.rvp", "basin.rvt", "other.rvi", "forcing.rvt"],
      { primaryRvi: "basin.rvi" },
      ["basin.rvi", "basin.rvp", "basin.rvh", "alt.rvh", "basin.rvt"],
    ],
    [
      "the project's own .rvt when no file shares the .rvi's name",
      ["run.rvi", "run.rvh", "Salmon.rvt", "forcing.rvt"],
      { projectName: "Salmon" },
      ["run.rvi", "run.rvh", "Salmon.rvt"],
    ],
    [
      "every top-level .rvt when no name tells which is the model's, still no sub-folder one",
      ["run.rvi", "gauges.rvt", "forcing.rvt", ...obs.slice(0, 3)],
      {},
      ["run.rvi", "gauges.rvt", "forcing.rvt"],
    ],
    ["the one .rvt there is, wherever it is", ["run.rvi", "data/only.rvt"], {}, ["run.rvi", "data/only.rvt"]],
  ])("%s", (_, list, project, wanted) => {
    expect(textsAtOpen(names(list), project)).toEqual(wanted);
  });

  it("adds the top-level files the model's .rvt redirects to, by their base name as the readiness check finds them", () => {
    const rvt = ":Gauge g\r\n  :RedirectToFile forcing.rvt\r\n:EndGauge\r\n:RedirectToFile .\\obs.rvt\r\n:RedirectToFile data_obs/flow_1.rvt\r\n# :RedirectToFile gone.rvt\r\n";
    expect(redirectedAtTopLevel(rvt, names(["forcing.rvt", "obs.rvt", "data_obs/flow_1.rvt", "gone.rvt"]))).toEqual(["forcing.rvt", "obs.rvt"]);
    expect(redirectedAtTopLevel(undefined, names(["forcing.rvt"]))).toEqual([]);
  });
});
