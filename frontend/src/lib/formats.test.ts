import { describe, expect, it } from "vitest";
import {
  chartKindHasTimeAxis,
  clampPrecision,
  formatDisplayClock,
  formatDisplayDate,
  formatDisplayDateTime,
  formatDisplayDayMonth,
  formatDisplayTimestamp,
  formatFixed,
  formatRavenDate,
  formatRavenTime,
  normalizeResultChartKind,
  parseDisplayDate,
  parseRavenDate,
  parseRavenTime,
  readDayField,
} from "./formats";
import { setStart } from "@/features/editor/rvi-fields";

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

  it.each([
    [new Date(2026, 11, 16, 20, 53, 41), {}, "20:53"],
    [new Date(2026, 11, 16, 20, 53, 41), { timestamp_format: "12h" }, "8:53 PM"],
    [new Date(2026, 11, 16, 0, 5, 0), { timestamp_format: "12h" }, "12:05 AM"],
    [new Date(2026, 11, 16, 12, 0, 0), { timestamp_format: "12h" }, "12:00 PM"],
    [new Date(2026, 11, 16, 7, 4, 0), {}, "07:04"],
  ])("formatDisplayClock(%j, %j) is %s", (value, formats, expected) => {
    expect(formatDisplayClock(value, formats)).toBe(expected);
  });
});

describe("Raven dates and times in a form", () => {
  const ALL = [
    {},
    { date_format: "DD/MM/YYYY" },
    { date_format: "MM/DD/YYYY" },
    { date_format: "YYYY/MM/DD" },
    { date_format: "YYYY-MM-DD", timestamp_format: "12h" },
    { date_format: "DD/MM/YYYY", timestamp_format: "12h" },
  ];

  it.each([
    // 2003-10-01 written by hand in each order.
    [{}, "2003-10-01", "00:00:00"],
    [{ date_format: "DD/MM/YYYY" }, "01/10/2003", "00:00:00"],
    [{ date_format: "MM/DD/YYYY" }, "10/01/2003", "00:00:00"],
    [{ date_format: "YYYY/MM/DD" }, "2003/10/01", "00:00:00"],
    [{ timestamp_format: "12h" }, "2003-10-01", "12:00:00 AM"],
  ])("under %j, 2003-10-01 00:00:00 shows as %s %s", (formats, date, time) => {
    expect(formatRavenDate("2003-10-01", formats)).toBe(date);
    expect(formatRavenTime("00:00:00", formats)).toBe(time);
  });

  it("reads back what it shows, under every preference, as Raven's yyyy-mm-dd and hh:mm:ss", () => {
    const dates = ["2003-10-01", "1954-01-01", "2000-02-29", "2099-12-31", "0950-07-04"];
    const times = ["00:00:00", "00:05:09", "11:59:59", "12:00:00", "12:30:00", "13:00:00", "23:59:59"];
    for (const f of ALL) {
      for (const d of dates) expect(parseRavenDate(formatRavenDate(d, f), f)).toBe(d);
      for (const t of times) expect(parseRavenTime(formatRavenTime(t, f))).toBe(t);
    }
  });

  it.each([
    // Typed text, preference, Raven date (null: nothing to write).
    ["1/10/2003", { date_format: "DD/MM/YYYY" }, "2003-10-01"],
    ["10/1/2003", { date_format: "MM/DD/YYYY" }, "2003-10-01"],
    [" 2003-10-01 ", { date_format: "DD/MM/YYYY" }, "2003-10-01"],
    ["2003-1-5", {}, "2003-01-05"],
    ["31/12/1999", { date_format: "MM/DD/YYYY" }, null],
    ["29/02/2001", { date_format: "DD/MM/YYYY" }, null],
    ["29/02/2000", { date_format: "DD/MM/YYYY" }, "2000-02-29"],
    ["29/02/1900", { date_format: "DD/MM/YYYY" }, null],
    ["01/10/03", { date_format: "DD/MM/YYYY" }, null],
    ["01/10/200", { date_format: "DD/MM/YYYY" }, null],
    ["2003-10-0", {}, null],
    ["2003-13-01", {}, null],
    ["01/10/2003", {}, null],
    ["", {}, null],
    ["   ", { date_format: "DD/MM/YYYY" }, null],
  ])("parseRavenDate(%j, %j) is %j", (text, formats, expected) => {
    expect(parseRavenDate(text, formats)).toBe(expected);
  });

  it.each([
    ["9:05", "09:05:00"],
    ["21:05:07", "21:05:07"],
    ["12:00 am", "00:00:00"],
    ["12:00:00 PM", "12:00:00"],
    ["1:30 p.m.", "13:30:00"],
    ["13:00 PM", null],
    ["0:00 AM", null],
    ["24:00", null],
    ["10:60", null],
    ["10:0", null],
    ["10", null],
    ["", null],
  ])("parseRavenTime(%j) is %j", (text, expected) => {
    expect(parseRavenTime(text)).toBe(expected);
  });

  it("a cleared start date writes nothing; the date typed again is written in Raven's form", () => {
    const f = { date_format: "DD/MM/YYYY", timestamp_format: "12h" };
    let text = ":StartDate 2003-10-01 00:00:00\r\n:Duration 365\r\n";
    // What the form does on each keystroke: write only text that names a day / time.
    const type = (part: "date" | "time", typed: string) => {
      const v = part === "date" ? parseRavenDate(typed, f) : parseRavenTime(typed);
      if (v !== null) text = setStart(text, part, v);
    };
    for (const step of ["", "1", "15/", "15/06/", "15/06/199", "15/06/1999"]) type("date", step);
    for (const step of ["", "6", "6:3", "6:30", "6:30 P", "6:30 PM"]) type("time", step);
    expect(text).toBe(":StartDate 1999-06-15 18:30:00\r\n:Duration 365\r\n");
  });

  it("leaves text that is no Raven date or time as written", () => {
    expect(formatRavenDate("[yyyy-mm-dd]", { date_format: "DD/MM/YYYY" })).toBe("[yyyy-mm-dd]");
    expect(formatRavenTime("00:00:00.0", { timestamp_format: "12h" })).toBe("00:00:00.0");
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

describe("day and month without the year", () => {
  it.each([
    [{}, "03-05"],
    [{ date_format: "YYYY-MM-DD" }, "03-05"],
    [{ date_format: "DD/MM/YYYY" }, "05/03"],
    [{ date_format: "MM/DD/YYYY" }, "03/05"],
    [{ date_format: "YYYY/MM/DD" }, "03/05"],
    [{ date_format: "bogus" }, "03-05"],
  ])("2021-03-05 under %j is %s", (formats, text) => expect(formatDisplayDayMonth("2021-03-05", formats)).toBe(text));
  it("leaves a value that is no date as written", () => expect(formatDisplayDayMonth("soon", {})).toBe("soon"));
});

describe("a date field read by the date format", () => {
  const dayFirst = { date_format: "DD/MM/YYYY" };
  const monthFirst = { date_format: "MM/DD/YYYY" };
  const limits = { min: "1954-01-01", max: "1960-12-31" };
  it.each([
    // typed text, formats, limits, the day it holds, the reason it holds none
    ["15/03/1955", dayFirst, {}, "1955-03-15", null],
    ["5/3/1955", dayFirst, {}, "1955-03-05", null],
    ["03/15/1955", monthFirst, {}, "1955-03-15", null],
    ["1955-03-15", dayFirst, {}, "1955-03-15", null],
    [" 1955-03-15 ", {}, {}, "1955-03-15", null],
    ["", dayFirst, limits, "", null],
    ["   ", dayFirst, limits, "", null],
    // half typed while retyping: no day yet, and the old one is not kept
    ["15/03/19", dayFirst, {}, "", "Enter the day as DD/MM/YYYY."],
    ["15/03", dayFirst, {}, "", "Enter the day as DD/MM/YYYY."],
    ["1955-03", {}, {}, "", "Enter the day as YYYY-MM-DD."],
    // a month-first reading of a day-first text names no day
    ["15/03/1955", monthFirst, {}, "", "Enter the day as MM/DD/YYYY."],
    ["31/04/1955", dayFirst, {}, "", "Enter the day as DD/MM/YYYY."],
    ["29/02/1956", dayFirst, limits, "1956-02-29", null],
    ["29/02/1955", dayFirst, limits, "", "Enter the day as DD/MM/YYYY."],
    // both limits included
    ["01/01/1954", dayFirst, limits, "1954-01-01", null],
    ["31/12/1960", dayFirst, limits, "1960-12-31", null],
    ["31/12/1953", dayFirst, limits, "", "Pick a day from 01/01/1954 to 31/12/1960."],
    ["01/01/1961", dayFirst, limits, "", "Pick a day from 01/01/1954 to 31/12/1960."],
    ["1953-12-31", {}, { min: "1954-01-01" }, "", "Pick a day from 1954-01-01 on."],
    ["1961-01-01", {}, { max: "1960-12-31" }, "", "Pick a day up to 1960-12-31."],
    // a limit that is no day limits nothing
    ["1900-01-01", {}, { min: "", max: "sometime" }, "1900-01-01", null],
  ] as [string, Record<string, string>, { min?: string; max?: string }, string, string | null][])(
    "%j under %j within %j holds %j",
    (text, formats, lim, day, error) => expect(readDayField(text, formats, lim)).toEqual({ day, error }),
  );

  it("clearing and retyping a field ends on the retyped day", () => {
    const typed = ["15/03/1955", "", "2", "20", "20/0", "20/06/1", "20/06/1958"].map((t) => readDayField(t, dayFirst, limits).day);
    expect(typed).toEqual(["1955-03-15", "", "", "", "", "", "1958-06-20"]);
  });

  it("a day written in the format reads back as that day", () => {
    for (const f of ["YYYY-MM-DD", "DD/MM/YYYY", "MM/DD/YYYY", "YYYY/MM/DD"]) {
      const formats = { date_format: f };
      expect(readDayField(formatRavenDate("1958-06-20", formats), formats)).toEqual({ day: "1958-06-20", error: null });
    }
  });
});
