import { describe, expect, it } from "vitest";
import { processType } from "@/lib/process-catalogue";
import {
  addHru,
  addProcess,
  moveProcess,
  processTypeEdits,
  readAlgorithmParameters,
  readProcessList,
  removeHru,
  removeProcess,
  setAlgorithmParameter,
} from "./structural-edits";

const P =
  ":HydrologicProcesses\n  :Infiltration INF_HBV PONDED_WATER MULTIPLE\n  :-->Conditional HRU_TYPE IS_NOT GLACIER\n  # melt\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n:EndHydrologicProcesses\n";
const NEW = "  :Precipitation    PRECIP_RAVEN       ATMOS_PRECIP     PONDED_WATER";

describe("process list edits", () => {
  it.each([
    ["a list in CRLF gets a CRLF line", ":HydrologicProcesses\r\n:EndHydrologicProcesses\r\n", `:HydrologicProcesses\r\n${NEW}\r\n:EndHydrologicProcesses\r\n`],
    [
      "a file without a list gets one before :End",
      ":RunName a\n:End\n",
      `:RunName a\n# Hydrologic Processes\n:HydrologicProcesses\n${NEW}\n:EndHydrologicProcesses\n\n:End\n`,
    ],
    [
      "a file without a list or :End gets one at its end",
      ":RunName a",
      `:RunName a\n\n# Hydrologic Processes\n:HydrologicProcesses\n${NEW}\n:EndHydrologicProcesses\n`,
    ],
    [
      "a list that never closes is left alone",
      ":HydrologicProcesses\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n",
      ":HydrologicProcesses\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n",
    ],
  ])("%s", (_what, text, out) => expect(addProcess(text)).toBe(out));

  it("removes and moves a process together with its conditions, leaving comments in place", () => {
    expect(readProcessList(P)!.processes.map((p) => [p.type.value, p.line, p.lastLine])).toEqual([
      ["Infiltration", 1, 2],
      ["Baseflow", 4, 4],
    ]);
    expect(removeProcess(P, 0)).toBe(":HydrologicProcesses\n  # melt\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n:EndHydrologicProcesses\n");
    expect(moveProcess(P, 1, 0)).toBe(
      ":HydrologicProcesses\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n  :Infiltration INF_HBV PONDED_WATER MULTIPLE\n  :-->Conditional HRU_TYPE IS_NOT GLACIER\n  # melt\n:EndHydrologicProcesses\n",
    );
  });

  it("writes open water evaporation as Raven's process command, not the PET method option", () => {
    const baseflow = readProcessList(P)!.processes[1]!;
    const typeEdit = (word: string) => processTypeEdits(baseflow, word).find((e) => e.slot === baseflow.type)!.value;
    expect(typeEdit("Evaporation")).toBe("OpenWaterEvaporation");
    expect(typeEdit("OpenWaterEvaporation")).toBe("OpenWaterEvaporation");
    expect(processType(":Evaporation".slice(1))).toBe(processType("OpenWaterEvaporation"));
    expect(typeEdit("Baseflow")).toBe("Baseflow");
  });

  it("keeps processes of a process group in place", () => {
    const text =
      ":HydrologicProcesses\n :ProcessGroup\n  :Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER\n :EndProcessGroup\n  :Overflow OVERFLOW_RAVEN SOIL[0] SURFACE_WATER\n:EndHydrologicProcesses\n";
    expect(readProcessList(text)!.processes.map((p) => p.grouped)).toEqual([true, false]);
    expect(removeProcess(text, 0)).toBe(text);
    expect(moveProcess(text, 1, 0)).toBe(text);
  });
});

describe("HRU rows", () => {
  it.each([
    [
      "copies the last row's spacing with the next id",
      ":HRUs\n  :Attributes AREA SLOPE\n  8, 10.0,  1 # steep\n  9, 20.0,  2\n:EndHRUs",
      ":HRUs\n  :Attributes AREA SLOPE\n  8, 10.0,  1 # steep\n  9, 20.0,  2\n  10, 20.0,  2\n:EndHRUs",
    ],
    [
      "takes the room of a longer id from the indentation",
      ":HRUs\n :Attributes AREA\n     9, 5 # x\r\n:EndHRUs",
      ":HRUs\n :Attributes AREA\n     9, 5 # x\r\n    10, 5\r\n:EndHRUs",
    ],
    [
      "starts an empty table with the usual values",
      ":HRUs\n  :Attributes AREA ELEVATION FOO\n:EndHRUs\n",
      ":HRUs\n  :Attributes AREA ELEVATION FOO\n  1, 100.0, 500.0, 0\n:EndHRUs\n",
    ],
  ])("%s", (_what, text, out) => {
    expect(addHru(text)).toBe(out);
    expect(removeHru(out, out.split("\n").length - (out.endsWith("\n") ? 3 : 2))).toBe(text);
  });
});

describe("algorithm parameters", () => {
  const LIST = ":HydrologicProcesses\n  :Precipitation RAINSNOW_HBV ATMOS_PRECIP MULTIPLE\n:EndHydrologicProcesses\n";
  it.each([
    ["a new block after the process list", LIST + ":End\n", LIST + "\n:AlgorithmParameters RAINSNOW_HBV\n  TT 1.5\n:EndAlgorithmParameters\n:End\n"],
    [
      "a new line in the algorithm's block",
      ":AlgorithmParameters RAINSNOW_HBV\r\n  TTINT 2 # wide\r\n:EndAlgorithmParameters\r\n",
      ":AlgorithmParameters RAINSNOW_HBV\r\n  TTINT 2 # wide\r\n  TT 1.5\r\n:EndAlgorithmParameters\r\n",
    ],
    [
      "the value where the file has it",
      ":AlgorithmParameters RAINSNOW_HBV\n  tt   0 # cold\n:EndAlgorithmParameters\n",
      ":AlgorithmParameters RAINSNOW_HBV\n  tt   1.5 # cold\n:EndAlgorithmParameters\n",
    ],
    [
      "a new block before :End without a process list",
      ":RunName a\n:End\n",
      ":RunName a\n:AlgorithmParameters RAINSNOW_HBV\n  TT 1.5\n:EndAlgorithmParameters\n\n:End\n",
    ],
  ])("%s", (_what, text, out) => {
    expect(setAlgorithmParameter(text, "RAINSNOW_HBV", "tt", "1.5")).toBe(out);
    expect(readAlgorithmParameters(out).get("RAINSNOW_HBV")!.values.get("tt")!.value).toBe("1.5");
  });
});
