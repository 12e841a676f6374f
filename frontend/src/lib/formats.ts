// Number and date display by the user's preferences.

export interface DataFormats {
  number_precision?: unknown;
  date_format?: unknown;
  timestamp_format?: unknown;
  csv_delimiter?: unknown;
}

export const RESULT_CHART_KINDS = [
  { id: "hydrograph", label: "Hydrograph", timeAxis: true },
  { id: "fdc", label: "Flow duration", timeAxis: false },
  { id: "scatter", label: "Obs vs sim", timeAxis: false },
  { id: "residuals", label: "Residuals", timeAxis: false },
  { id: "storage", label: "Storage", timeAxis: true },
  { id: "monthly", label: "Monthly", timeAxis: false },
  { id: "water-balance", label: "Water balance", timeAxis: true },
  { id: "snowpack", label: "Snowpack", timeAxis: true },
  { id: "watershed-forcings", label: "Forcings", timeAxis: true },
  { id: "explore", label: "Custom", timeAxis: true },
] as const;

export type ResultChartKind = (typeof RESULT_CHART_KINDS)[number]["id"];

export function normalizeResultChartKind(value: unknown): ResultChartKind {
  const hit = RESULT_CHART_KINDS.find((k) => k.id === value);
  if (hit) return hit.id;
  if (value === "bar") return "fdc";
  if (value === "diagnostic") return "residuals";
  return "hydrograph";
}

export function chartKindHasTimeAxis(kind: ResultChartKind): boolean {
  return RESULT_CHART_KINDS.find((k) => k.id === kind)?.timeAxis ?? false;
}

const PLAIN_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

export function parseDisplayDate(value: unknown): Date {
  if (value instanceof Date) return value;
  if (typeof value === "string") {
    const m = value.trim().match(PLAIN_DATE);
    if (m) {
      const d = new Date(2000, 0, 1, 0, 0, 0, 0);
      d.setFullYear(Number(m[1]), Number(m[2]) - 1, Number(m[3]));
      return d;
    }
    return new Date(value);
  }
  if (typeof value === "number") return new Date(value);
  return new Date(NaN);
}

const pad2 = (n: number) => String(n).padStart(2, "0");
const valid = (d: Date) => !Number.isNaN(d.getTime());

export function formatDisplayDate(value: unknown, formats: DataFormats = {}): string {
  const d = parseDisplayDate(value);
  if (!valid(d)) return String(value);
  const Y = String(d.getFullYear());
  const M = pad2(d.getMonth() + 1);
  const D = pad2(d.getDate());
  switch (formats.date_format) {
    case "DD/MM/YYYY":
      return `${D}/${M}/${Y}`;
    case "MM/DD/YYYY":
      return `${M}/${D}/${Y}`;
    case "YYYY/MM/DD":
      return `${Y}/${M}/${D}`;
    default:
      return `${Y}-${M}-${D}`;
  }
}

export function formatDisplayTimestamp(value: unknown, formats: DataFormats = {}): string {
  const d = parseDisplayDate(value);
  if (!valid(d)) return String(value);
  const date = formatDisplayDate(d, formats);
  const mm = pad2(d.getMinutes());
  const ss = pad2(d.getSeconds());
  const h = d.getHours();
  if (formats.timestamp_format === "12h") {
    return `${date} ${h % 12 === 0 ? 12 : h % 12}:${mm}:${ss} ${h < 12 ? "AM" : "PM"}`;
  }
  return `${date} ${pad2(h)}:${mm}:${ss}`;
}

/** A moment's time of day to the minute: HH:MM or, with "12h", h:MM AM/PM. */
export function formatDisplayClock(value: unknown, formats: DataFormats = {}): string {
  const d = parseDisplayDate(value);
  if (!valid(d)) return String(value);
  const mm = pad2(d.getMinutes());
  const h = d.getHours();
  return formats.timestamp_format === "12h" ? `${h % 12 === 0 ? 12 : h % 12}:${mm} ${h < 12 ? "AM" : "PM"}` : `${pad2(h)}:${mm}`;
}

/** A moment to the minute (run lists): the date in the date format, then HH:MM or, with "12h", h:MM AM/PM. */
export function formatDisplayDateTime(value: unknown, formats: DataFormats = {}): string {
  const d = parseDisplayDate(value);
  if (!valid(d)) return String(value);
  const date = formatDisplayDate(d, formats);
  const mm = pad2(d.getMinutes());
  const h = d.getHours();
  if (formats.timestamp_format === "12h") return `${date} ${h % 12 === 0 ? 12 : h % 12}:${mm} ${h < 12 ? "AM" : "PM"}`;
  return `${date} ${pad2(h)}:${mm}`;
}

/** A day and month without the year, in the date format's order: "DD/MM", "MM/DD" or, by default, "MM-DD". */
export function formatDisplayDayMonth(value: unknown, formats: DataFormats = {}): string {
  const d = parseDisplayDate(value);
  if (!valid(d)) return String(value);
  const M = pad2(d.getMonth() + 1);
  const D = pad2(d.getDate());
  switch (formats.date_format) {
    case "DD/MM/YYYY":
      return `${D}/${M}`;
    case "MM/DD/YYYY":
    case "YYYY/MM/DD":
      return `${M}/${D}`;
    default:
      return `${M}-${D}`;
  }
}

// ---- Raven dates and times in a form ---------------------------------------
// A form shows a Raven date (yyyy-mm-dd) and time of day (hh:mm:ss) in the
// user's date format and clock, and reads typed text back into Raven's form.

const DATE_ORDER: Record<string, { order: "ymd" | "dmy" | "mdy"; sep: string }> = {
  "YYYY-MM-DD": { order: "ymd", sep: "-" },
  "YYYY/MM/DD": { order: "ymd", sep: "/" },
  "DD/MM/YYYY": { order: "dmy", sep: "/" },
  "MM/DD/YYYY": { order: "mdy", sep: "/" },
};
const dateOrder = (formats: DataFormats) => DATE_ORDER[String(formats.date_format)] ?? DATE_ORDER["YYYY-MM-DD"]!;
const RAVEN_DATE = /^(\d{4})-(\d{2})-(\d{2})$/;
const RAVEN_TIME = /^(\d{2}):(\d{2}):(\d{2})$/;

/** The pattern a typed date follows under the date format, e.g. "DD/MM/YYYY". */
export function dateInputPattern(formats: DataFormats = {}): string {
  const f = String(formats.date_format);
  return DATE_ORDER[f] ? f : "YYYY-MM-DD";
}

/** The pattern a typed time follows under the clock preference. */
export function timeInputPattern(formats: DataFormats = {}): string {
  return formats.timestamp_format === "12h" ? "h:mm:ss AM/PM" : "HH:mm:ss";
}

function isDay(y: number, m: number, d: number): boolean {
  if (m < 1 || m > 12 || d < 1) return false;
  const leap = (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
  const days = [31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][m - 1]!;
  return d <= days;
}

/** A Raven date in the date format; text that is no Raven date stays as written. */
export function formatRavenDate(value: string, formats: DataFormats = {}): string {
  const m = value.match(RAVEN_DATE);
  if (!m) return value;
  const [, Y, M, D] = m;
  const { order, sep } = dateOrder(formats);
  return order === "ymd" ? `${Y}${sep}${M}${sep}${D}` : order === "dmy" ? `${D}${sep}${M}${sep}${Y}` : `${M}${sep}${D}${sep}${Y}`;
}

/**
 * The Raven date (yyyy-mm-dd) a typed text names: in the date format (day and
 * month with one or two digits, the year with four), or as yyyy-mm-dd. Null
 * when it names no calendar day, so a half-typed or cleared field writes nothing.
 */
export function parseRavenDate(text: string, formats: DataFormats = {}): string | null {
  const t = text.trim();
  let y: number, m: number, d: number;
  const iso = t.match(/^(\d{4})-(\d{1,2})-(\d{1,2})$/);
  const { order } = dateOrder(formats);
  const parts = t.match(/^(\d{1,4})[-/.](\d{1,2})[-/.](\d{1,4})$/);
  if (iso) [y, m, d] = [Number(iso[1]), Number(iso[2]), Number(iso[3])];
  else if (parts && order === "ymd" && parts[1]!.length === 4 && parts[3]!.length <= 2) [y, m, d] = [Number(parts[1]), Number(parts[2]), Number(parts[3])];
  else if (parts && order !== "ymd" && parts[1]!.length <= 2 && parts[3]!.length === 4) {
    const [a, b] = [Number(parts[1]), Number(parts[2])];
    [y, m, d] = order === "dmy" ? [Number(parts[3]), b, a] : [Number(parts[3]), a, b];
  } else return null;
  if (!isDay(y, m, d)) return null;
  return `${String(y).padStart(4, "0")}-${pad2(m)}-${pad2(d)}`;
}

/** What a date field holds: the day it names (yyyy-mm-dd, or "" for none) and why it names none, if it should. */
interface DayFieldReading {
  day: string;
  error: string | null;
}

const dayLimit = (value: string | undefined) => (value && RAVEN_DATE.test(value.slice(0, 10)) ? value.slice(0, 10) : undefined);

/**
 * A typed date field read by the date format, within the first and last day
 * allowed (yyyy-mm-dd, both included; a limit that is no day is ignored). A
 * cleared field holds no day and asks nothing (the form asks when it is sent);
 * text that names no day, or a day outside the limits, holds no day either,
 * so a half-typed or refused entry is never sent in place of what is shown.
 */
export function readDayField(text: string, formats: DataFormats = {}, limits: { min?: string; max?: string } = {}): DayFieldReading {
  if (text.trim() === "") return { day: "", error: null };
  const day = parseRavenDate(text, formats);
  if (day === null) return { day: "", error: `Enter the day as ${dateInputPattern(formats)}.` };
  const min = dayLimit(limits.min);
  const max = dayLimit(limits.max);
  if ((min !== undefined && day < min) || (max !== undefined && day > max)) {
    const [a, b] = [min && formatRavenDate(min, formats), max && formatRavenDate(max, formats)];
    return { day: "", error: a && b ? `Pick a day from ${a} to ${b}.` : a ? `Pick a day from ${a} on.` : `Pick a day up to ${b}.` };
  }
  return { day, error: null };
}

/** A Raven time of day in the clock preference; text that is no hh:mm:ss stays as written. */
export function formatRavenTime(value: string, formats: DataFormats = {}): string {
  const m = value.match(RAVEN_TIME);
  if (!m) return value;
  if (formats.timestamp_format !== "12h") return value;
  const h = Number(m[1]);
  return `${h % 12 === 0 ? 12 : h % 12}:${m[2]}:${m[3]} ${h < 12 ? "AM" : "PM"}`;
}

/**
 * The Raven time (hh:mm:ss) a typed text names: h:mm or h:mm:ss, with or
 * without AM/PM under either clock (without it the text reads as a 24-hour
 * time). Null when it names no time of day.
 */
export function parseRavenTime(text: string): string | null {
  const m = text.trim().match(/^(\d{1,2}):(\d{2})(?::(\d{2}))?\s*([AaPp]\.?[Mm]\.?)?$/);
  if (!m) return null;
  let h = Number(m[1]);
  const min = Number(m[2]);
  const sec = m[3] === undefined ? 0 : Number(m[3]);
  if (min > 59 || sec > 59) return null;
  if (m[4]) {
    if (h < 1 || h > 12) return null;
    const pm = /^p/i.test(m[4]);
    h = (h % 12) + (pm ? 12 : 0);
  } else if (h > 23) return null;
  return `${pad2(h)}:${pad2(min)}:${pad2(sec)}`;
}

/** Decimals for display: a whole number bounded to 0..12; anything unreadable gives 4. */
export function clampPrecision(value: unknown): number {
  const n = typeof value === "string" && value.trim() !== "" ? Number(value) : value;
  if (typeof n !== "number" || !Number.isFinite(n)) return 4;
  return Math.min(12, Math.max(0, Math.round(n)));
}

/** Fixed-point with exactly `precision` decimals, halves away from zero, no grouping. */
export function formatFixed(value: number, precision: unknown): string {
  const p = clampPrecision(precision);
  if (!Number.isFinite(value)) return String(value);
  const sign = value < 0 || Object.is(value, -0) ? -1 : 1;
  const abs = Math.abs(value);
  // Round on the shortest decimal text of the number so that 2.5 -> 3 and 1.005 -> 1.01.
  const [intPart, fracPart = ""] = toPlainDecimal(abs).split(".");
  let digits = intPart + fracPart.padEnd(p + 1, "0").slice(0, p);
  const next = fracPart.padEnd(p + 1, "0")[p];
  if (next >= "5") digits = incrementDigits(digits);
  const intLen = digits.length - p;
  const whole = digits.slice(0, intLen).replace(/^0+(?=\d)/, "") || "0";
  const frac = digits.slice(intLen);
  const text = p > 0 ? `${whole}.${frac}` : whole;
  const isZero = /^[0.]*$/.test(text);
  return sign < 0 && !isZero ? `-${text}` : text;
}

function toPlainDecimal(abs: number): string {
  const s = String(abs);
  if (!/e/i.test(s)) return s;
  const [mant, expText] = s.toLowerCase().split("e");
  const exp = Number(expText);
  const [i, f = ""] = mant.split(".");
  const all = i + f;
  const point = i.length + exp;
  if (point <= 0) return "0." + "0".repeat(-point) + all;
  if (point >= all.length) return all + "0".repeat(point - all.length);
  return all.slice(0, point) + "." + all.slice(point);
}

function incrementDigits(digits: string): string {
  const arr = digits.split("");
  let i = arr.length - 1;
  while (i >= 0) {
    if (arr[i] === "9") {
      arr[i] = "0";
      i--;
    } else {
      arr[i] = String(Number(arr[i]) + 1);
      return arr.join("");
    }
  }
  return "1" + arr.join("");
}
