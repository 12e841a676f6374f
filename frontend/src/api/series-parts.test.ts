import { afterEach, describe, expect, it, vi } from "vitest";
import { apiRequest } from "./client";
import { fetchSeriesAnswer, parseSeriesText, SeriesAssembler, splitSeriesAnswer, type SeriesMessage } from "./series-parts";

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

// The series catalogue's shape: its series and pairs among members that are not series.
const catalogue = {
  project_id: "p",
  series: hydrographs.map((h, i) => ({ id: `hydro-${i}`, ...h })),
  pairs: [{ id: "pair:hydro-1:hydro-0", timestamps: days.slice(0, 1), observed_values: [1], simulated_values: [1.5] }],
  groups: { hydrology: ["hydro-0", "hydro-1"], other: ["hydro-2"] },
  presets: [],
};

describe("series read off the page's thread", () => {
  it.each([
    ["a list of series", JSON.stringify(hydrographs)],
    ["an empty list", "[]"],
    ["an empty body", ""],
    ["text that is not JSON", "Internal error"],
    ["an object", JSON.stringify({ detail: "no run" })],
    ["a list of numbers", "[1,2,3]"],
    ["series and something else", JSON.stringify([hydrographs[0], 4])],
    ["a catalogue of series and pairs", JSON.stringify(catalogue)],
    ["an object with an empty list of series", JSON.stringify({ ...catalogue, pairs: [] })],
    ["an object of lists of other things", JSON.stringify({ series: [1, 2], groups: { a: ["x"] } })],
    ["an object with a list of series and something else", JSON.stringify({ series: [hydrographs[0], 4], pairs: catalogue.pairs })],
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

  it("sends an object's series one by one after the rest of it, each distinct list of timestamps once", () => {
    const { value, messages } = roundTrip(JSON.stringify(catalogue));
    expect(messages.map((m) => m.kind)).toEqual(["shape", "timestamps", "series", "series", "timestamps", "series", "timestamps", "series", "done"]);
    const got = value as typeof catalogue;
    expect(got.series[0].timestamps).toBe(got.series[1].timestamps);
    expect(got.pairs[0].timestamps).toEqual(days.slice(0, 1));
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

/** JSON.parse's value, with member order, as the reference of every reading. */
function expectAsJsonParse(value: unknown, text: string) {
  const expected: unknown = JSON.parse(text);
  expect(value).toEqual(expected);
  expect(JSON.stringify(value)).toBe(JSON.stringify(expected));
}

describe("series text with repeated timestamps", () => {
  const s = (variable: string, timestamps: unknown, values: unknown[] = [1, 2]) => ({ variable, timestamps, values });
  it.each([
    ["series on the same days", JSON.stringify([s("a", days), s("b", days), s("c", days)])],
    ["series on other days", JSON.stringify([s("a", days), s("b", days.slice(1)), s("c", days)])],
    ["empty lists", JSON.stringify([s("a", []), s("b", []), s("c", days)])],
    ["lists of other things than texts", JSON.stringify([s("a", [1, null, 2]), s("b", [1, null, 2])])],
    // A "]" inside a timestamp: the list is not where the first "]" is, so the text is read whole.
    ["a timestamp that holds ]", JSON.stringify([s("a", ["x]", "y"]), s("b", ["x]", "y"])])],
    // Names that hold the member's own text, escaped as JSON writes them.
    ['a name that holds "timestamps":[', JSON.stringify([s('x","timestamps":["2001', days), s('{"timestamps":[1]}', days)])],
    ['a member named a"timestamps', JSON.stringify([{ 'a"timestamps': [1, 2], timestamps: days }, s("b", days)])],
    ["timestamps members inside a series", JSON.stringify([{ variable: "a", timestamps: days, meta: { timestamps: days } }, s("b", days)])],
    ["a series whose timestamps are a number", JSON.stringify([s("a", days), s("b", 0), s("c", days)])],
    ["a series whose timestamps are a text", JSON.stringify([s("a", days), s("b", "[1]")])],
    ["an object with timestamps", JSON.stringify({ timestamps: days, values: [1, 2, 3] })],
    ["an object of lists of series", JSON.stringify({ series: [s("a", days), s("b", days)], pairs: [s("p", days.slice(1))], n: 3 })],
    ["an object whose numbered member comes first", JSON.stringify({ b: [s("a", days)], 2: [s("b", days.slice(1))] })],
    ["an object with timestamps beside lists of series", JSON.stringify({ timestamps: days, series: [s("a", days)] })],
    ["an object with series deeper down", JSON.stringify({ series: [s("a", days)], more: { series: [s("b", days)] } })],
    ["a list of lists", JSON.stringify([[{ timestamps: days }], [{ timestamps: days }]])],
    ["text laid out with blanks", JSON.stringify([s("a", days), s("b", days)], null, 2)],
    ["no timestamps at all", JSON.stringify([{ variable: "a", values: [1] }])],
    ["a bare number", "4"],
  ])("%s read as JSON.parse reads them", (_, text) => {
    expectAsJsonParse(parseSeriesText(text), text);
  });

  it("gives the series of an object's lists written with the same timestamps one list", () => {
    const value = parseSeriesText(JSON.stringify({ series: [s("a", days), s("b", days)], pairs: [s("p", days)] })) as Record<
      string,
      { timestamps: string[] }[]
    >;
    expect(value.series[1].timestamps).toBe(value.series[0].timestamps);
    expect(value.pairs[0].timestamps).toBe(value.series[0].timestamps);
  });

  it("gives series written with the same timestamps one list, and others their own", () => {
    const value = parseSeriesText(JSON.stringify([s("a", days), s("b", days.slice(1)), s("c", days)])) as { timestamps: string[] }[];
    expect(value[2].timestamps).toBe(value[0].timestamps);
    expect(value[1].timestamps).not.toBe(value[0].timestamps);
  });

  it("refuses what is not JSON as JSON.parse does", () => {
    expect(() => parseSeriesText('[{"timestamps":["a"],')).toThrow(SyntaxError);
    expect(() => parseSeriesText('[{"timestamps":["a"]}')).toThrow(SyntaxError);
  });
});

describe("the worker's request", () => {
  afterEach(() => vi.unstubAllGlobals());

  /** The messages of one request when fetch does `answer`. */
  async function messagesOf(answer: () => Promise<Response>) {
    const fetch = vi.fn(answer);
    vi.stubGlobal("fetch", fetch);
    const messages: SeriesMessage[] = [];
    await fetchSeriesAnswer(3, "http://127.0.0.1:9/api/results/p/hydrographs", { "X-Quillmoor-Token": "t" }, (m) => messages.push(m));
    return { messages, fetch };
  }

  it("asks as the client asks, without cookies, and sends the series", async () => {
    const { messages, fetch } = await messagesOf(async () => new Response(JSON.stringify(hydrographs)));
    expect(fetch).toHaveBeenCalledWith("http://127.0.0.1:9/api/results/p/hydrographs", {
      method: "GET",
      headers: { "X-Quillmoor-Token": "t" },
      credentials: "omit",
    });
    const answer = new SeriesAssembler();
    for (const m of messages) answer.take(structuredClone(m));
    expect(answer.done).toBe(true);
    expect(answer.value).toEqual(hydrographs);
  });

  it.each([
    ["a refusal with a detail", () => Promise.resolve(new Response(JSON.stringify({ detail: "Project not found" }), { status: 404 }))],
    ["a failure without a body", () => Promise.resolve(new Response("", { status: 500 }))],
    ["a failure in plain text", () => Promise.resolve(new Response("Bad gateway", { status: 502 }))],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch"))],
  ])("tells %s, which the page turns into the client's own error", async (_, answer) => {
    const { messages } = await messagesOf(answer);
    expect(messages).toHaveLength(1);
    const [m] = messages;
    // The reference: what the API client itself throws for the same answer.
    vi.stubGlobal("fetch", vi.fn(answer));
    const expected = await apiRequest("GET", "/x").then(
      () => undefined,
      (e: unknown) => e,
    );
    const { bodyOfText, statusError, unreachableError } = await import("./client");
    const got = m.kind === "unreachable" ? unreachableError(m.reason) : m.kind === "failed" ? statusError(m.status, bodyOfText(m.text)) : m;
    expect(got).toEqual(expected);
    expect((got as Error).message).toBe((expected as Error).message);
  });
});
