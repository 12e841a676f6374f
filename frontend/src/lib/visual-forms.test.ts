import { describe, expect, it } from "vitest";
import { parityOf, readRvi, readRvp, rviEdit, writeSlots } from "./visual-forms";

describe("visual parity", () => {
  it.each([
    ["rvi", ":RunName a\n:StartDate 2000-01-01 00:00:00\n:Duration 10\n", true, "Visual edits safe"],
    ["rvi", ":RunName a\n:RunName b\n", false, "Repeated setting"],
    ["rvi", ":Duration 0\n", false, "Zero duration"],
    ["rvp", ":SoilParameterList\n :Parameters, A, B\n S1, 1, 2\n:EndSoilParameterList\n", true, "Visual edits safe"],
    ["rvp", ":SoilParameterList\n :Parameters, A, B\n S1, 1\n:EndSoilParameterList\n", false, "Uneven table"],
    ["rvp", ":Parameters\n X 1\n:EndParameters\n", false, "Legacy parameter layout"],
  ] as const)("%s %j", (kind, text, canWrite, label) => {
    expect(parityOf(kind, text)).toMatchObject({ canWrite, label });
  });
});

describe("visual writers", () => {
  it("replace only the edited value and keep comments, blanks and CRLF line ends", () => {
    const text = "# run\r\n:RunName   old   # note\r\n:SilentMode\r\n";
    const form = readRvi(text);
    expect(writeSlots(text, [rviEdit(form.fields[":RunName"]![0]!, "new")])).toBe("# run\r\n:RunName   new   # note\r\n:SilentMode\r\n");
    const bare = readRvi(":RunName\n");
    expect(writeSlots(":RunName\n", [rviEdit(bare.fields[":RunName"]![0]!, "x")])).toBe(":RunName x\n");
  });

  it("edit one cell of a parameter table and a global parameter", () => {
    const text = ":GlobalParameter SNOW_SWI 0.05\n:LandUseParameterList\n  :Parameters, MELT_FACTOR,  DD\n  [DEFAULT],  3.0,  1\n:EndLandUseParameterList\n";
    const form = readRvp(text);
    expect(form.tables[0]!.parameters).toEqual(["MELT_FACTOR", "DD"]);
    const edits = [
      { slot: form.tables[0]!.rows[0]!.cells[0]!, value: "2.5" },
      { slot: form.globals[0]!.slot, value: "0.1" },
    ];
    expect(writeSlots(text, edits)).toBe(text.replace("3.0", "2.5").replace("0.05", "0.1"));
  });
});
