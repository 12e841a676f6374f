import { describe, expect, it } from "vitest";
import { secondObservationWarning } from "./observation-links";

describe("a second observation file for a subbasin", () => {
  const pairs = [
    { pair_id: "pair-1", label: "Sub20", observation_type: "HYDROGRAPH", observed_file: "obs/Sub20.rvt", subbasin_id: "20" },
    { pair_id: "pair-2", label: "Res3", observation_type: "RESERVOIR_STAGE", observed_file: "obs/Res3.rvt", subbasin_id: 3 },
  ];
  it.each([
    [20, "flow", "Subbasin 20 already has observed HYDROGRAPH data (obs/Sub20.rvt)."],
    [3, "water_level", "Subbasin 3 already has observed RESERVOIR_STAGE data (obs/Res3.rvt)."],
    [3, "flow", undefined],
    [21, "flow", undefined],
    [undefined, "flow", undefined],
  ])("subbasin %j, %s: %j", (subbasin, semantic, start) => {
    const text = secondObservationWarning(pairs, subbasin, semantic);
    if (start === undefined) expect(text).toBeUndefined();
    else expect(text?.startsWith(start)).toBe(true);
  });
  it("says nothing before the model's pairs are known", () => expect(secondObservationWarning(undefined, 20, "flow")).toBeUndefined());
});
