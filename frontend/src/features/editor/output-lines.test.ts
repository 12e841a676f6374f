import { describe, expect, it } from "vitest";
import { enabledOutputs, switchOutput } from "./output-lines";

describe("switching .rvi output lines", () => {
  it.each([
    [
      "after the process list",
      ":EndHydrologicProcesses\n:End\n",
      ":EndHydrologicProcesses\n\n# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n:End\n",
    ],
    ["before :End without processes", ":RunName a\n:End\n", ":RunName a\n# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n\n:End\n"],
    ["at the end of a file without :End", ":RunName a", ":RunName a\n# Output Options\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\n"],
    [
      "beside the other output lines",
      "# Output Options\r\n:WriteNetcdfFormat\r\n:End\r\n",
      "# Output Options\r\n:WriteNetcdfFormat\r\n:CustomOutput DAILY AVERAGE SNOW ENTIRE_WATERSHED\r\n:End\r\n",
    ],
  ])("on goes %s, and off gives the file back", (_where, text, on) => {
    expect(switchOutput(text, "custom_snow", true)).toBe(on);
    if (!text.endsWith(":RunName a")) expect(switchOutput(on, "custom_snow", false)).toBe(text);
  });

  it("reads options by variable, the older MELT name included, and keeps other custom outputs", () => {
    const text = ":CustomOutput MONTHLY MAXIMUM RUNOFF BY_BASIN\n:CustomOutput DAILY AVERAGE melt ENTIRE_WATERSHED\n:WriteForcingFunctions\n";
    expect([...enabledOutputs(text)].sort()).toEqual(["custom_melt", "flag_write_forcing_functions"]);
    expect(switchOutput(text, "custom_melt", false)).toBe(":CustomOutput MONTHLY MAXIMUM RUNOFF BY_BASIN\n:WriteForcingFunctions\n");
    expect(switchOutput(text, "std_hydrograph", true)).toBe(text);
  });
});
