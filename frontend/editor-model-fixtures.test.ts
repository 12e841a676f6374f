// The editor's readers and writers on the small real-shaped model of
// tests/data/models/hbv-crlf: CRLF files without a final newline, an HBV
// parameter file with a blank :Attributes, basin-wide start values and
// observations and a reservoir in sub-folders.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keepLineEnds, lfText } from "./src/lib/line-edits";

const model = (name: string) => readFileSync(new URL(`../tests/data/models/hbv-crlf/${name}`, import.meta.url), "utf8");
const RVI = model("model.rvi");

describe("source edits keep the file's line ends", () => {
  it("a one-token edit of a CRLF .rvi with no final newline changes only that token", () => {
    const edited = lfText(RVI).replace("ROUTE_RANDOM_WALK", "ROUTE_DIFFUSIVE_WAVE");
    const out = keepLineEnds(RVI, edited);
    expect(out).toBe(RVI.replace("ROUTE_RANDOM_WALK", "ROUTE_DIFFUSIVE_WAVE"));
    expect(out.endsWith("RMSE")).toBe(true);
  });

  it.each([
    ["added line takes the usual ending", "a\r\nb\r\nc", "a\nb\nx\nc", "a\r\nb\r\nx\r\nc"],
    ["mixed ends stay where untouched", "a\nb\r\nc\r\n", "a\nB\nc\n", "a\nB\r\nc\r\n"],
    ["lone CR kept", "a\rb\r\n", "a\nb2\n", "a\rb2\r\n"],
    ["LF file unchanged", "a\nb\n", "a\nc\n", "a\nc\n"],
    ["line removed", "a\r\nb\r\nc\r\n", "a\nc\n", "a\r\nc\r\n"],
  ])("%s", (_what, before, edited, after) => {
    expect(keepLineEnds(before, edited)).toBe(after);
  });
});
