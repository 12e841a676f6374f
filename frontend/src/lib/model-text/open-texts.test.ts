import { describe, expect, it } from "vitest";
import { textsAtOpen } from "./open-texts";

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
});
