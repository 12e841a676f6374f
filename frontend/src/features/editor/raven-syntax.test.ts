import { describe, expect, it } from "vitest";
import { ravenFoldEnd, ravenTokens } from "./raven-syntax";

const kinds = (line: string) => ravenTokens(line).map((t) => [line.slice(t.from, t.to), t.kind]);

describe("Raven colouring", () => {
  it.each([
    [
      ":SoilModel SOIL_MULTILAYER 3",
      [
        [":SoilModel", "directive"],
        ["SOIL_MULTILAYER", "algorithm"],
        ["3", "number"],
      ],
    ],
    [":soilmodel", [[":soilmodel", "plain"]]],
    [":FileType rvi ASCII Raven 3.7", [[":FileType rvi ASCII Raven 3.7", "comment"]]],
    [
      "SOIL[0], PONDED_WATER # moist",
      [
        ["SOIL[0]", "storage"],
        [",", "plain"],
        ["PONDED_WATER", "storage"],
        ["# moist", "comment"],
      ],
    ],
    [
      ":Attributes, AREA",
      [
        [":Attributes", "delimiter"],
        [",", "plain"],
        ["AREA", "plain"],
      ],
    ],
    [
      "-1 0.35 1e-3 .5",
      [
        ["-1", "number"],
        ["0.35", "number"],
        ["1e-3", "number"],
        [".", "plain"],
        ["5", "number"],
      ],
    ],
    [
      '"SNOW" LAKE_X :-->',
      [
        ['"', "plain"],
        ['SNOW"', "plain"],
        ["LAKE_X", "storage"],
        [":-->", "directive"],
      ],
    ],
    [":EndHydrologicProcesses", [[":EndHydrologicProcesses", "directive"]]],
  ])("%s", (line, expected) => expect(kinds(line)).toEqual(expected));
});

describe("Raven folding", () => {
  it.each([
    [[":SubBasins", "  1, a", ":EndSubBasins"], 0, 2],
    [[":SubBasins", "  1, a"], 0, null],
    [[":subbasins", ":endsubbasins"], 0, null],
    [["  :HRUs", ":HRUs", ":EndHRUs", ":EndHRUs"], 0, 2],
    [["# :SubBasins", ":EndSubBasins"], 0, null],
  ])("%j from line %i ends at %s", (lines, from, end) => expect(ravenFoldEnd(lines, from)).toBe(end));
});
