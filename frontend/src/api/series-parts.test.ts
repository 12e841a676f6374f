import { describe, expect, it } from "vitest";
import { SeriesAssembler, splitSeriesAnswer, type SeriesMessage } from "./series-parts";

/** What the page ends with after the worker's messages cross the thread boundary (structured clone). */
function roundTrip(text: string): { value: unknown; messages: SeriesMessage[] } {
  const messages: SeriesMessage[] = [];
  splitSeriesAnswer(7, text, (m) => messages.push(structuredClone(m)));
  const answer = new SeriesAssembler();
  for (const m of messages) {
    expect(answer.done).toBe(false);
    answer.take(m);
  }
  expect(answer.done).toBe(true);
  return { value: answer.value, messages };
}

const days = ["2001-01-01 00:00:00", "2001-01-02 00:00:00", "2001-01-03 00:00:00"];
const hydrographs = [
  { variable: "sub1 [m3/s]", unit: "m3/s", role: "simulated", source: "Hydrographs.csv", timestamps: days, values: [1.5, null, 2] },
  { variable: "sub1 (observed) [m3/s]", unit: "m3/s", role: "observed", source: "Hydrographs.csv", timestamps: [...days], values: [1, 1.25, null] },
  // Another file's series on other days, its members in another order.
  { timestamps: days.slice(1), values: [0, -3e-7], variable: "Snow", unit: "mm", role: "other", source: "x", file: "Snow.csv" },
];

describe("series read off the page's thread", () => {
  it.each([
    ["a list of series", JSON.stringify(hydrographs)],
    ["an empty list", "[]"],
    ["an empty body", ""],
    ["text that is not JSON", "Internal error"],
    ["an object", JSON.stringify({ detail: "no run" })],
    ["a list of numbers", "[1,2,3]"],
    ["series and something else", JSON.stringify([hydrographs[0], 4])],
  ])("%s reads as the API client reads it", (_, text) => {
    let expected: unknown;
    try {
      expected = text === "" ? undefined : JSON.parse(text);
    } catch {
      expected = text;
    }
    const { value } = roundTrip(text);
    expect(value).toEqual(expected);
    // Member order too, as JSON.stringify shows it.
    if (expected !== undefined) expect(JSON.stringify(value)).toBe(JSON.stringify(expected));
  });

  it("sends each distinct list of timestamps once and series that share one share it", () => {
    const { value, messages } = roundTrip(JSON.stringify(hydrographs));
    expect(messages.filter((m) => m.kind === "timestamps")).toHaveLength(2);
    expect(messages.filter((m) => m.kind === "series")).toHaveLength(3);
    const series = value as { timestamps: string[] }[];
    expect(series[0].timestamps).toBe(series[1].timestamps);
    expect(series[2].timestamps).not.toBe(series[0].timestamps);
  });
});
