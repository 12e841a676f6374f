import { describe, expect, it } from "vitest";
import { jsonBody } from "./json-body";

const long = Array.from({ length: 1500 }, (_, i) => (i % 7 === 0 ? Number.NaN : i / 3));
const dates = Array.from({ length: 1200 }, (_, i) => `2000-01-${String((i % 28) + 1).padStart(2, "0")} "q"`);

describe("jsonBody", () => {
  it.each([
    ["empty", {}],
    ["short fields only", { project_id: "p1", alpha: 0.05, tests: ["mk"], nested: { a: [1, 2] }, none: null }],
    ["undefined fields left out", { a: undefined, b: 1, c: undefined }],
    ["long arrays with blanks and quotes", { observed: long, timestamps: dates, metric: "NSE" }],
    ["the same long array twice", { observed: long, simulated: long }],
  ])("reads as JSON.stringify: %s", async (_, fields) => {
    const body = jsonBody(fields as Record<string, unknown>);
    expect(await body.text()).toBe(JSON.stringify(fields));
    expect(body.type).toBe("application/json");
  });

  it("a later body with the same array reads the same", async () => {
    jsonBody({ data: long });
    expect(await jsonBody({ data: long, level: 0.9 }).text()).toBe(JSON.stringify({ data: long, level: 0.9 }));
  });
});
