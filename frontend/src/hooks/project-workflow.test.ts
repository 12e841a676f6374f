import { describe, expect, it } from "vitest";
import { forcingReadinessOfFacts } from "./project-workflow";

const missing = (target: string, reason = "missing") => ({ target, from: "model.rvt", line: 3, reason });

describe("the forcing check of a main .rvt whose text is not read", () => {
  it.each([
    ["no main .rvt", undefined, [], false, ["Primary .rvt manifest is missing or empty."]],
    ["an empty main .rvt", { size: 0 }, [], false, ["Primary .rvt manifest is missing or empty."]],
    ["a main .rvt whose data files the server found", { size: 120 }, [], true, []],
    [
      "a forcing file the server found missing, named once",
      { size: 120 },
      [missing("met/station.rvt"), missing("met/station.rvt")],
      false,
      ['Referenced forcing file "met/station.rvt" is missing from the model input folder.'],
    ],
    ["a missing .tb0", { size: 120 }, [missing("flow.tb0")], false, ['Referenced forcing file "flow.tb0" is missing from the model input folder.']],
    // The server's own check names these; they are not forcing.
    ["a file outside the project, or a missing .rvh", { size: 120 }, [missing("../shared/obs.rvt", "outside"), missing("lakes.rvh")], true, []],
  ] as const)("%s", (_, rvt, notRead, ready, reasons) => {
    expect(forcingReadinessOfFacts(rvt, { not_read: [...notRead] })).toEqual({ ready, reasons });
  });
});
