import { describe, expect, it } from "vitest";
import { locateMessage } from "./locate";

// Messages as Raven 4.12 writes them (ParseTimeSeriesFile.cpp, ParseHRUFile.cpp).
describe("where a message of Raven's points", () => {
  const files = [
    { filename: "model.rvi", content: ":StartDate 2000-01-01\n:DefineHRUGroups Lakes\n" },
    {
      filename: "model.rvh",
      content:
        ":HRUs\n 1, 10, 200, 45, -75, 1, LU_X, VEG, SOIL, [NONE], [NONE], 0, 0\n:EndHRUs\n:PopulateHRUGroup Lakes With LANDUSE EQUALS LU_X\n:PopulateHRUGroup Crops With LANDUSE EQUALS LU_X\n",
    },
    { filename: "model.rvt", content: ":RedirectToFile data_obs/X.rvt\n" },
    { filename: "data_obs/X.rvt" },
  ];
  it.each([
    ["Unrecognized command in .rvt file: |:Foo| file: data_obs//X.rvt line: 2", { file: "data_obs/X.rvt", line: 2 }],
    ["Unrecognized command in .rvt file: |:Foo| file: /home/u/run-7/data_obs/X.rvt line: 2", { file: "data_obs/X.rvt", line: 2 }],
    ["IGNORING unrecognized command: |:Foo| in .rvt file model.rvt line: 5", { file: "model.rvt", line: 5 }],
    ['Parse HRU File: Unrecognized Land Use Code/index: "LU_X"', { file: "model.rvh", line: 2 }],
    [
      "ParseHRUPropsFile: Command found between :HRUGroup...:EndHRUGroup commands at line 7 of .rvh file. ONly HRU IDs should be in this command block.",
      { file: "model.rvh", line: 7 },
    ],
    ["HRU groups should ideally be defined in .rvi file (using :DefineHRUGroup(s) commands) before being populated in .rvh file", { file: "model.rvh" }],
    [
      "HRU groups should ideally be defined in .rvi file (using :DefineHRUGroup(s) commands) before being populated in .rvh file (2)",
      { file: "model.rvh", line: 5 },
    ],
    ["ERROR opening file: model.rvt", { file: "model.rvt" }],
    ["Something went wrong", undefined],
  ])("%s", (message, place) => expect(locateMessage(message, files)).toEqual(place));
});
