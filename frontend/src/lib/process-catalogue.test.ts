import { describe, expect, it } from "vitest";
import { sentenceCase } from "./process-catalogue";

describe("sentence case", () => {
  it.each([
    ["Threshold Temperature (TT)", "Threshold temperature (TT)"],
    ["Rain / Snow Partition", "Rain / snow partition"],
    ["Rain/Snow Transition Range", "Rain/Snow transition range"],
    ["Oudin Penman Potential", "Oudin Penman potential"],
  ])("%s", (label, out) => expect(sentenceCase(label)).toBe(out));
});
