import { describe, expect, it } from "vitest";
import {
  calendarTicks,
  canAddSeries,
  clampRange,
  compactTick,
  dayOf,
  dayWithin,
  boundsOfTimestamps,
  lastDays,
  periodLabel,
  periodWindow,
  rangeLabel,
  rangePreset,
  roleColours,
  selectionSummary,
  shortRangeLabel,
  seriesUnit,
  sixColourPalette,
  thinColumnIndices,
  thinRows,
  type ChartRow,
} from "./chart-display";

function dailyRows(n: number, f: (i: number) => Record<string, number | null>): ChartRow[] {
  const start = Date.UTC(1950, 0, 1);
  return Array.from({ length: n }, (_, i) => ({ timestamp: new Date(start + i * 86_400_000).toISOString().slice(0, 10), ...f(i) }));
}

describe("thinRows", () => {
  it("keeps first, last and every series' extremes of 10,000 rows within 1501", () => {
    const rows = dailyRows(10_000, (i) => ({ a: Math.sin(i / 37) + (i === 4321 ? 50 : 0), b: i === 777 ? -80 : Math.cos(i / 11) }));
    const out = thinRows(rows, 1500);
    expect(out.length).toBeLessThanOrEqual(1501);
    expect(out[0]).toBe(rows[0]);
    expect(out[out.length - 1]).toBe(rows[9999]);
    expect(out).toContain(rows[4321]);
    expect(out).toContain(rows[777]);
    // Buckets of 34 rows: the first row of every bucket is kept, in order.
    for (let start = 0; start < 10_000; start += 34) expect(out).toContain(rows[start]);
    const idx = out.map((r) => rows.indexOf(r));
    expect(idx).toEqual([...idx].sort((x, y) => x - y));
  });

  it("passes 1,500 rows or fewer through unchanged and tolerates missing values", () => {
    const rows = dailyRows(1500, (i) => ({ a: i }));
    expect(thinRows(rows)).toBe(rows);
    const gaps = dailyRows(3000, (i) => ({ a: i % 5 === 0 ? null : i }));
    const out = thinRows(gaps, 100);
    expect(out.length).toBeLessThanOrEqual(101);
    expect(out).toContain(gaps[2999]);
  });
});

describe("thinning columns for drawing", () => {
  // Ten years hourly: a flood hour in one series, a dry hour in another, and gaps.
  const n = 87_600;
  const flood = 51_234;
  const dry = 6_001;
  const a = Array.from({ length: n }, (_, i) => (i === flood ? 900 : i % 97 === 0 ? null : 10 + Math.sin(i / 500)));
  const b = Array.from({ length: n }, (_, i) => (i === dry ? -40 : 5 + Math.cos(i / 24)));
  const kept = thinColumnIndices(n, [a, b], 1500);

  it("keeps both ends, every series' peaks and troughs, in order, within the limit", () => {
    expect(kept[0]).toBe(0);
    expect(kept[kept.length - 1]).toBe(n - 1);
    expect(kept).toContain(flood);
    expect(kept).toContain(dry);
    expect(kept.length).toBeLessThanOrEqual(1501);
    expect(kept.every((i, k) => k === 0 || i > kept[k - 1])).toBe(true);
    // Each bucket's largest value of each series is among the rows kept: the drawn line reaches every peak.
    const size = Math.ceil(n / Math.floor(1500 / 5));
    for (let start = 0; start < n; start += size) {
      const bucket = kept.filter((i) => i >= start && i < start + size);
      for (const col of [a, b]) {
        const values = col.slice(start, start + size).filter((v): v is number => v !== null);
        expect(Math.max(...bucket.map((i) => col[i] ?? -Infinity))).toBe(Math.max(...values));
        expect(Math.min(...bucket.map((i) => col[i] ?? Infinity))).toBe(Math.min(...values));
      }
    }
  });

  it("keeps what the rows' thinning keeps, and the values are the columns' own", () => {
    const rows = a.map((v, i) => ({ timestamp: String(i), a: v, b: b[i] }));
    expect(thinRows(rows, 1500)).toEqual(kept.map((i) => rows[i]));
    expect(thinColumnIndices(3, [[1, 2, 3]], 1500)).toEqual([0, 1, 2]);
    // A column with no number at all keeps only the buckets' first rows and the last.
    expect(thinColumnIndices(100, [Array(100).fill(null)], 10)).toEqual([0, 34, 68, 99]);
  });
});

describe("date ranges", () => {
  const bounds = { min: "2000-01-01", max: "2010-12-31" };
  it.each([
    ["inside", "2003-02-01", "2004-05-06", { min: "2003-02-01", max: "2004-05-06" }],
    ["sticking out", "1990-01-01", "2020-01-01", bounds],
    ["start after end", "2005-06-01", "2004-01-01", { min: "2005-06-01", max: "2005-06-01" }],
    ["entirely after", "2011-01-01", "2012-01-01", bounds],
    ["missing ends", undefined, undefined, bounds],
    ["equal ends after", "2015-01-01", "2015-01-01", bounds],
  ])("clamp %s", (_, min, max, expected) => {
    expect(clampRange(min, max, bounds)).toEqual(expected);
  });

  it.each([
    [{ min: "2000-01-01", max: "2010-12-31" }, "full"],
    [{ min: "2010-12-02", max: "2010-12-31" }, "30"],
    [{ min: "2010-10-03", max: "2010-12-31" }, "90"],
    [{ min: "2010-01-01", max: "2010-12-31" }, "365"],
    [{ min: "2001-01-01", max: "2001-12-31" }, "year-2001"],
    [{ min: "2001-01-02", max: "2001-12-31" }, undefined],
  ])("preset of %j is %s", (range, expected) => {
    expect(rangePreset(range, bounds)).toBe(expected);
  });

  it("last n days end at the bounds and count both ends", () => {
    expect(lastDays(30, bounds)).toEqual({ min: "2010-12-02", max: "2010-12-31" });
    expect(lastDays(0, bounds)).toEqual({ min: "2010-12-31", max: "2010-12-31" });
  });

  it("a period window matches names in any case and is clamped; ALL gives the bounds", () => {
    const periods = [{ name: "calibration", start: "1995-10-01", end: "2005-09-30" }];
    expect(periodWindow("CALIBRATION", periods, bounds)).toEqual({ min: "2000-01-01", max: "2005-09-30" });
    expect(periodWindow("all", periods, bounds)).toEqual(bounds);
    expect(periodWindow("VALIDATION", periods, bounds)).toEqual(bounds);
    expect(periodWindow("CALIBRATION", periods, undefined)).toEqual({ min: "1995-10-01", max: "2005-09-30" });
  });

  it.each([
    [{ name: "CALIBRATION", start: "2001-10-01", end: "2005-09-30" }, "Calibration (2001–2005)"],
    [{ name: "VALIDATION", start: "2006-01-01", end: "2006-12-31" }, "Validation (2006)"],
    [{ name: "SPINUP", start: "" }, "Spinup"],
  ])("period label %j", (p, expected) => expect(periodLabel(p)).toBe(expected));

  it("the day of a timestamp is its UTC day, else its first ten characters", () => {
    expect(dayOf("1954-01-02")).toBe("1954-01-02");
    expect(dayOf("1954-01-02T23:30:00Z")).toBe("1954-01-02");
    expect(dayOf("day 17 of the run")).toBe("day 17 of ");
  });

  // Texts that are a plain day (and time), and near misses, which are read as dates with a zone or as text.
  it.each([
    ["2000-01-01", "2000-01-01"],
    ["2000-01-01 05:00", "2000-01-01"],
    ["2000-01-01 05:00:00", "2000-01-01"],
    ["2000-01-01T05:00:00.125", "2000-01-01"],
    ["2000-01-01T01:00:00+02:00", "1999-12-31"],
    ["2000-01-01 23:00:00-02:00", "2000-01-02"],
    ["2000-01-01T01:00:00.+02:00", "2000-01-01"],
    ["2000-01-01T01:00:00.", "2000-01-01"],
    ["x000-01-01", "x000-01-01"],
    ["2000-01-01x", "2000-01-01"],
    ["", ""],
  ])("the day of %j is %j", (text, day) => expect(dayOf(text)).toBe(day));

  // A plain timestamp is windowed as written: the same answer as its day, at every kind of end.
  const stamps = [
    "2000-01-01",
    "2000-01-01 00:00",
    "2000-01-01 23:59:59",
    "2000-01-02T00:00:00.5",
    "1999-12-31 23:00:00",
    "2000-01-01T01:00:00+02:00",
    "x",
    "",
    null,
  ];
  const ends = ["", "2000-01-01", "2000-01-02", "1999-12-31", "2000-01", "2000", "2000-01-01 12:00", "2000-01-01 23:59:59", "2001-01-01T00:00:00Z"];
  it("a timestamp is within days as its day is, whatever the ends", () => {
    for (const t of stamps)
      for (const min of ends)
        for (const max of ends) {
          const d = dayOf(t);
          expect([t, min, max, dayWithin(t, min, max)]).toEqual([t, min, max, (!min || d >= min) && (!max || d <= max)]);
        }
  });

  it("the bounds of timestamps are their first and last days, plain or zoned", () => {
    expect(boundsOfTimestamps(["2000-01-02 05:00:00", "2000-01-01 23:00:00", "2000-01-03T00:30:00+02:00", "2000-01-02T23:00:00"])).toEqual({
      min: "2000-01-01",
      max: "2000-01-02",
    });
    expect(boundsOfTimestamps(["1999-12-30T23:00:00-02:00", "2000-01-01 00:00"])).toEqual({ min: "1999-12-31", max: "2000-01-01" });
    expect(boundsOfTimestamps(["", null])).toBeUndefined();
  });

  // Raven's hourly labels carry no zone: their day is the model's, wherever the computer is.
  it.each(["UTC", "Asia/Tokyo", "America/Toronto"])("a label with no zone keeps its own day in %s", (zone) => {
    // Node reads TZ again when it changes; the tests run in Node.
    const env = (globalThis as unknown as { process: { env: Record<string, string | undefined> } }).process.env;
    const before = env.TZ;
    env.TZ = zone;
    try {
      expect(dayOf("2000-01-01 05:00:00")).toBe("2000-01-01");
      expect(dayOf("2000-01-01 22:00")).toBe("2000-01-01");
      expect(dayOf("2000-01-01T23:59:59.5")).toBe("2000-01-01");
      expect(dayOf("2000-01-01T23:30:00+02:00")).toBe("2000-01-01");
    } finally {
      env.TZ = before;
      if (before === undefined) delete env.TZ;
    }
  });
});

describe("compact ticks", () => {
  it.each([
    [2_500_000, "2.5e+6"],
    [0.0004, "4.0e-4"],
    [0, "0"],
    [12.345, "12.3"],
    [123.4, "123"],
    [1.234, "1.23"],
    [-7, "-7"],
    [null, ""],
    ["n/a", "n/a"],
  ])("%s reads %s", (v, expected) => expect(compactTick(v)).toBe(expected));
});

describe("units", () => {
  it.each([
    [{ unit: "m3/s" }, "m3_s", "m³/s"],
    [{ unit: "", label: "Flow [m³/s]" }, "m3_s", "m³/s"],
    [{ unit: "degC" }, "deg_c", "°C"],
    [{ unit: "mm/day" }, "mm_d", "mm/d"],
    [{ variable: "snowfall [mm/d SWE]" }, "mm_swe", "mm SWE"],
    [{ unit: "MJ/m2/d" }, "mj_m2_d", "MJ/m²/d"],
    [{ variable: "Snow [mm]" }, "mm", "mm"],
    [{ unit: "-" }, "dimensionless", "—"],
    [{ unit: "furlongs" }, "unknown", "furlongs"],
    [{ variable: "index" }, "unknown", "Value"],
  ])("%j is %s", (s, key, display) => expect(seriesUnit(s)).toEqual({ key, display }));

  const flow = { unit: "m3/s" };
  const rain = { unit: "mm/d" };
  const temp = { unit: "degC" };
  it.each([
    [[], temp, false, true],
    [[flow], flow, false, true],
    [[flow], rain, false, false],
    [[flow], rain, true, true],
    [[flow, rain], temp, true, false],
  ])("admits into %j the series %j (second axis %s): %s", (sel, s, dual, expected) => {
    expect(canAddSeries(sel, s, dual)).toBe(expected);
  });

  it.each([
    [[], false, "No series selected"],
    [[flow, flow], false, "2 series · m³/s"],
    [[flow, rain], true, "2 series · m³/s + mm/d (dual axis)"],
    [[flow, rain, temp], false, "3 series · m³/s, mm/d, °C"],
  ])("summary of %j", (sel, dual, expected) => expect(selectionSummary(sel, dual)).toBe(expected));
});

describe("colours", () => {
  it("fills the palette to six and lets custom colours override by position", () => {
    expect(sixColourPalette(["#111111", "#222222"])).toEqual(["#111111", "#222222", "#6366f1", "#14b8a6", "#f59e0b", "#ef4444"]);
    expect(sixColourPalette(["#1", "#2", "#3", "#4", "#5", "#6", "#7"], [null, "#abcdef"])).toEqual(["#1", "#abcdef", "#3", "#4", "#5", "#6"]);
  });

  it("observed series take the observed colour; a custom-coloured series still uses a palette place", () => {
    const series = [
      { key: "obs", role: "observed" },
      { key: "a", role: "simulated" },
      { key: "b", role: "simulated" },
      { key: "c", role: "simulated" },
    ];
    expect(roleColours(series, { a: "#ff0000" }, ["p1", "p2", "p3"], "ink")).toEqual(["ink", "#ff0000", "p2", "p3"]);
  });

  it("draws the observed series of several gauges in distinct colours", () => {
    const series = [
      { key: "obs1", role: "observed" },
      { key: "obs2", role: "observed" },
      { key: "obs3", role: "observed" },
      { key: "sim1", role: "simulated" },
      { key: "sim2", role: "simulated" },
    ];
    const colours = roleColours(series, {}, ["p1", "p2", "p3", "p4", "p5", "p6"], "ink");
    expect(colours).toEqual(["ink", "p6", "p5", "p1", "p2"]);
    expect(new Set(colours).size).toBe(series.length);
  });
});

describe("range labels in the date format", () => {
  const sameYear = { min: "2003-10-01", max: "2003-12-31" };
  const twoYears = { min: "2003-10-01", max: "2004-03-05" };
  it.each([
    [{}, "2003-10-01 – 2003-12-31", "10-01 – 2003-12-31", "2003-10-01 – 2004-03-05"],
    [{ date_format: "DD/MM/YYYY" }, "01/10/2003 – 31/12/2003", "01/10 – 31/12/2003", "01/10/2003 – 05/03/2004"],
    [{ date_format: "MM/DD/YYYY" }, "10/01/2003 – 12/31/2003", "10/01 – 12/31/2003", "10/01/2003 – 03/05/2004"],
  ])("under %j", (formats, full, short, across) => {
    expect(rangeLabel(sameYear, formats)).toBe(full);
    // The year is written once when both days fall in one year, on both otherwise.
    expect(shortRangeLabel(sameYear, formats)).toBe(short);
    expect(shortRangeLabel(twoYears, formats)).toBe(across);
  });
});

describe("date ticks on calendar days", () => {
  const daily = (from: string, to: string) => {
    const out: string[] = [];
    for (let t = Date.parse(`${from}T00:00:00Z`); t <= Date.parse(`${to}T00:00:00Z`); t += 86_400_000) out.push(new Date(t).toISOString().slice(0, 10));
    return out;
  };
  it.each([
    // 27 months in at most 6 ticks: half-year starts, not the odd days an even spread gives (2004-10-15, 2005-12-15).
    [daily("2004-10-15", "2006-12-31"), 6, ["2005-01-01", "2005-07-01", "2006-01-01", "2006-07-01"]],
    [daily("2004-10-15", "2006-12-31"), 8, ["2005-01-01", "2005-04-01", "2005-07-01", "2005-10-01", "2006-01-01", "2006-04-01", "2006-07-01", "2006-10-01"]],
    // 11 years in 6 ticks: every second year's 1 January.
    [daily("2000-03-03", "2011-01-01"), 6, ["2002-01-01", "2004-01-01", "2006-01-01", "2008-01-01", "2010-01-01"]],
    // Two months: the 1st, 11th and 21st.
    [daily("2001-01-05", "2001-02-28"), 6, ["2001-01-11", "2001-01-21", "2001-02-01", "2001-02-11", "2001-02-21"]],
  ])("%#: ticks of %i-day series fall on month or year starts", (rows, count, expected) => {
    expect(calendarTicks(rows, count)).toEqual(expected);
  });
  it("keeps the rows of a short series and spreads times within one day evenly", () => {
    expect(calendarTicks(["2001-01-01", "2001-01-02"], 5)).toEqual(["2001-01-01", "2001-01-02"]);
    const hours = Array.from({ length: 24 }, (_, h) => `2001-01-01 ${String(h).padStart(2, "0")}:00:00`);
    expect(calendarTicks(hours, 3)).toEqual([hours[0], hours[12], hours[23]]);
  });
  it("names each tick's time step: hourly rows tick on the first hour of the day", () => {
    const hours: string[] = [];
    for (let d = 1; d <= 90; d++)
      for (let h = 0; h < 24; h += 6)
        hours.push(
          `2001-${d <= 31 ? "01" : d <= 59 ? "02" : "03"}-${String(d <= 31 ? d : d <= 59 ? d - 31 : d - 59).padStart(2, "0")} ${String(h).padStart(2, "0")}:00:00`,
        );
    expect(calendarTicks(hours, 4)).toEqual(["2001-01-01 00:00:00", "2001-02-01 00:00:00", "2001-03-01 00:00:00"]);
  });
});
