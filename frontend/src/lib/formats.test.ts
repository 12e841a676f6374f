import { describe, expect, it } from "vitest";
import {
  chartKindHasTimeAxis,
  clampPrecision,
  formatDisplayDate,
  formatDisplayDateTime,
  formatDisplayTimestamp,
  formatFixed,
  normalizeResultChartKind,
  parseDisplayDate,
} from "./formats";

describe("dates", () => {
  it("reads a plain date as local midnight of that day", () => {
    const d = parseDisplayDate("  2021-03-05 ");
    expect([d.getFullYear(), d.getMonth(), d.getDate(), d.getHours(), d.getMinutes()]).toEqual([2021, 2, 5, 0, 0]);
  });

  it.each([
    ["2021-03-05", { date_format: "MM/DD/YYYY" }, "03/05/2021"],
    ["2021-03-05", { date_format: "DD/MM/YYYY" }, "05/03/2021"],
    ["2021-03-05", { date_format: "YYYY/MM/DD" }, "2021/03/05"],
    ["2021-03-05", { date_format: "bogus" }, "2021-03-05"],
    ["2021-03-05", {}, "2021-03-05"],
    ["0950-01-02", {}, "950-01-02"],
    ["2021-02-30", {}, "2021-03-02"],
    ["2021-00-10", {}, "2020-12-10"],
    ["not a date", {}, "not a date"],
  ])("formatDisplayDate(%j, %j) is %s", (value, formats, expected) => {
    expect(formatDisplayDate(value, formats)).toBe(expected);
  });

  it.each([
    [new Date(2021, 2, 5, 12, 0, 0), {}, "2021-03-05 12:00:00"],
    [new Date(2021, 2, 5, 12, 0, 0), { date_format: "DD/MM/YYYY", timestamp_format: "12h" }, "05/03/2021 12:00:00 PM"],
    [new Date(2021, 2, 5, 0, 0, 0), { timestamp_format: "12h" }, "2021-03-05 12:00:00 AM"],
    [new Date(2021, 2, 5, 0, 5, 9), { timestamp_format: "12h" }, "2021-03-05 12:05:09 AM"],
    [new Date(2021, 2, 5, 13, 0, 0), { timestamp_format: "12h" }, "2021-03-05 1:00:00 PM"],
    [new Date(2021, 2, 5, 13, 0, 0), { timestamp_format: "12H" }, "2021-03-05 13:00:00"],
    ["2021-03-05T07:08:09", {}, "2021-03-05 07:08:09"],
    ["garbage", {}, "garbage"],
  ])("formatDisplayTimestamp(%j, %j) is %s", (value, formats, expected) => {
    expect(formatDisplayTimestamp(value, formats)).toBe(expected);
  });

  it.each([
    [new Date(2026, 11, 16, 20, 53, 41), {}, "2026-12-16 20:53"],
    [new Date(2026, 11, 16, 20, 53, 41), { date_format: "DD/MM/YYYY", timestamp_format: "12h" }, "16/12/2026 8:53 PM"],
    [new Date(2026, 11, 16, 0, 5, 0), { date_format: "MM/DD/YYYY", timestamp_format: "12h" }, "12/16/2026 12:05 AM"],
    ["garbage", {}, "garbage"],
  ])("formatDisplayDateTime(%j, %j) is %s", (value, formats, expected) => {
    expect(formatDisplayDateTime(value, formats)).toBe(expected);
  });
});

describe("numbers", () => {
  it.each([
    [2.5, 0, "3"],
    [-2.5, 0, "-3"],
    [1234.56789, 0, "1235"],
    [1234.56789, 4, "1234.5679"],
    [2, 4, "2.0000"],
    [2, undefined, "2.0000"],
    [1.005, 2, "1.01"],
    [0.000001234, 8, "0.00000123"],
    [-0.00001, 2, "0.00"],
    [999.96, 1, "1000.0"],
    [1e21, 0, "1000000000000000000000"],
  ])("formatFixed(%s, %s) is %s", (value, precision, expected) => {
    expect(formatFixed(value, precision)).toBe(expected);
  });

  it.each([
    [-3, 0],
    [40, 12],
    [2.6, 3],
    ["5", 5],
    ["x", 4],
    [null, 4],
    [Number.NaN, 4],
  ])("precision %j is used as %s", (value, expected) => {
    expect(clampPrecision(value)).toBe(expected);
  });
});

describe("chart kinds", () => {
  it.each([
    ["bar", "fdc"],
    ["diagnostic", "residuals"],
    ["", "hydrograph"],
    [undefined, "hydrograph"],
    ["explore", "explore"],
    ["storage", "storage"],
  ])("normalizeResultChartKind(%j) is %s", (value, expected) => {
    expect(normalizeResultChartKind(value)).toBe(expected);
  });

  it("knows which kinds have a time axis", () => {
    expect(chartKindHasTimeAxis("hydrograph")).toBe(true);
    expect(chartKindHasTimeAxis("fdc")).toBe(false);
  });
});
