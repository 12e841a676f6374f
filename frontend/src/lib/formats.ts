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
