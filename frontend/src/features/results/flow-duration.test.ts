import { describe, expect, it } from "vitest";
import type { FlowDurationAnswer } from "@/api";
import { flowDurationRows } from "./flow-duration";

describe("flowDurationRows", () => {
  it.each([
    {
      name: "observations with a gap: each curve at its own probabilities, both to 100 %",
      // Observed 21, (gap), 38, 50 and simulated 20, 30, 40, 50, as the service answers them.
      answer: {
        single_series: false,
        exceedance_prob: [1 / 3, 2 / 3, 1],
        flows: [50, 38, 21],
        observed_flow: [50, 38, 21],
        simulated_flow: [50, 40, 30, 20],
        simulated_exceedance_prob: [0.25, 0.5, 0.75, 1],
      },
      rows: [
        { exceedance: 25, a: null, b: 50 },
        { exceedance: 33.3, a: 50, b: null },
        { exceedance: 50, a: null, b: 40 },
        { exceedance: 66.7, a: 38, b: null },
        { exceedance: 75, a: null, b: 30 },
        { exceedance: 100, a: 21, b: 20 },
      ],
      hasSecond: true,
    },
    {
      name: "one curve alone; zero and negative flows are left off the logarithmic axis",
      answer: {
        single_series: true,
        exceedance_prob: [0.25, 0.5, 0.75, 1],
        flows: [3, 2, 0, -1],
        observed_flow: null,
        simulated_flow: null,
        simulated_exceedance_prob: null,
      },
      rows: [
        { exceedance: 25, a: 3 },
        { exceedance: 50, a: 2 },
        { exceedance: 75, a: null },
        { exceedance: 100, a: null },
      ],
      hasSecond: false,
    },
    {
      name: "an answer without the second curve's own probabilities pairs by position",
      answer: {
        single_series: false,
        exceedance_prob: [0.5, 1],
        flows: [4, 2],
        observed_flow: [4, 2],
        simulated_flow: [5, 1],
        simulated_exceedance_prob: null,
      },
      rows: [
        { exceedance: 50, a: 4, b: 5 },
        { exceedance: 100, a: 2, b: 1 },
      ],
      hasSecond: true,
    },
    {
      name: "no series",
      answer: { single_series: true, exceedance_prob: [], flows: [], observed_flow: [], simulated_flow: null, simulated_exceedance_prob: null },
      rows: [],
      hasSecond: false,
    },
  ] satisfies { name: string; answer: FlowDurationAnswer; rows: unknown[]; hasSecond: boolean }[])("$name", ({ answer, rows, hasSecond }) => {
    expect(flowDurationRows(answer)).toEqual({ rows, hasSecond });
  });
});
