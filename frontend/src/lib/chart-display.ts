// The shared arithmetic of the time-series charts: display thinning that
// keeps each series' extremes, date ranges on day texts, tick and tooltip
// number texts, units and unit groups, and series colours.
import { formatDisplayDate, formatDisplayDayMonth, type DataFormats } from "./formats";
import { isFiniteNumber } from "./numbers";

export type ChartRow = Record<string, unknown> & { timestamp?: unknown };
export interface DateRange {
  min: string;
  max: string;
}
interface PeriodLike {
  name?: unknown;
  start?: unknown;
  end?: unknown;
}

// ---------- thinning ----------

/**
 * The positions kept when `n` rows of some series, given as columns (one list
 * of values per series, each at least `n` long), are cut down to about
 * `limit` for drawing. Each bucket keeps its first row and the rows
 * holding every series' smallest and largest value, so peaks survive; the last
 * row is always kept. At most limit + 1 positions, in order.
 */
export function thinColumnIndices(n: number, columns: readonly (readonly unknown[])[], limit = 1500): number[] {
  return thinBuckets(n, columns.length, limit, (k, start, end, picked) => {
    const col = columns[k];
    let lo = -1;
    let hi = -1;
    let loV = Infinity;
    let hiV = -Infinity;
    for (let i = start; i < end; i++) {
      const v = col[i];
      if (!isFiniteNumber(v)) continue;
      if (v < loV) {
        loV = v;
        lo = i;
      }
      if (v > hiV) {
        hiV = v;
        hi = i;
      }
    }
    if (lo >= 0) picked.push(lo);
    if (hi >= 0) picked.push(hi);
  });
}

// The buckets of thinColumnIndices: `extremes` adds the positions of key k's smallest and largest value in [start, end).
function thinBuckets(n: number, keyCount: number, limit: number, extremes: (key: number, start: number, end: number, picked: number[]) => void): number[] {
  if (n <= limit) return Array.from({ length: n }, (_, i) => i);
  const perBucket = 1 + 2 * Math.max(keyCount, 1);
  const buckets = Math.max(1, Math.floor(limit / perBucket));
  const size = Math.ceil(n / buckets);
  const out: number[] = [];
  const picked: number[] = [];
  for (let start = 0; start < n; start += size) {
    const end = Math.min(n, start + size);
    picked.length = 0;
    picked.push(start);
    for (let k = 0; k < keyCount; k++) extremes(k, start, end, picked);
    const unique = [...new Set(picked)].sort((a, b) => a - b);
    for (const i of unique) out.push(i);
  }
  if (out[out.length - 1] !== n - 1) out.push(n - 1);
  return out;
}

/** Rows cut down for drawing; the numeric keys are those found on every n/50-th row. */
export function thinRows<T extends ChartRow>(rows: readonly T[], limit = 1500): T[] {
  const n = rows.length;
  if (n <= limit) return rows as T[];
  const probe = Math.max(1, Math.floor(n / 50));
  const keySet = new Set<string>();
  for (let i = 0; i < n; i += probe) {
    const row = rows[i];
    for (const k in row) if (isFiniteNumber(row[k])) keySet.add(k);
  }
  const columns = [...keySet].map((k) => rows.map((row) => row[k]));
  return thinColumnIndices(n, columns, limit).map((i) => rows[i]);
}

/** Animations only for charts of few points (of all their lines), and only when the user wants them. */
export const shouldAnimate = (points: number, animationsOn: boolean) => animationsOn && points <= 800;

// ---------- days and ranges ----------

// A day, or a day and a time of day with no zone: Raven's model time, whose day is its first ten characters
// whatever the zone of the computer showing it.
const PLAIN_DAY = /^\d{4}-\d{2}-\d{2}(?:[ T]\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)?$/;
const MS_DAY = 86_400_000;

const isDigit = (text: string, at: number) => {
  const c = text.charCodeAt(at);
  return c >= 48 && c <= 57;
};
const digitsAt = (text: string, from: number, to: number) => {
  for (let i = from; i < to; i++) if (!isDigit(text, i)) return false;
  return true;
};

/** PLAIN_DAY.test(text), read character by character: the days of every timestamp of a long run are read with it. */
function isPlainDay(text: string): boolean {
  const n = text.length;
  if (n < 10 || !digitsAt(text, 0, 4) || text[4] !== "-" || !digitsAt(text, 5, 7) || text[7] !== "-" || !digitsAt(text, 8, 10)) return false;
  if (n === 10) return true;
  if (n < 16 || (text[10] !== " " && text[10] !== "T") || !digitsAt(text, 11, 13) || text[13] !== ":" || !digitsAt(text, 14, 16)) return false;
  if (n === 16) return true;
  if (n < 19 || text[16] !== ":" || !digitsAt(text, 17, 19)) return false;
  if (n === 19) return true;
  return n > 20 && text[19] === "." && digitsAt(text, 20, n);
}

/** The calendar day of a timestamp as YYYY-MM-DD: a zoned one's UTC day, else its first ten characters. */
export function dayOf(timestamp: unknown): string {
  const text = String(timestamp ?? "");
  if (isPlainDay(text)) return text.slice(0, 10);
  const t = Date.parse(text);
  if (Number.isNaN(t)) return text.slice(0, 10);
  return new Date(t).toISOString().slice(0, 10);
}

/**
 * Whether the day of `timestamp` (dayOf) lies in [min, max], days written YYYY-MM-DD (an end "" is open). A
 * plain timestamp is compared as it is written (its first ten characters are its day, and such texts order by
 * their day), so that the rows of a long run are not each cut to their day.
 */
export function dayWithin(timestamp: unknown, min: string, max: string): boolean {
  if (typeof timestamp === "string" && min.length <= 10 && max.length <= 10 && isPlainDay(timestamp))
    return (!min || timestamp >= min) && (!max || timestamp < max || (max.length === 10 && timestamp.startsWith(max)));
  const d = dayOf(timestamp);
  return (!min || d >= min) && (!max || d <= max);
}

const dayMs = (day: string) => Date.parse(`${day}T12:00:00Z`);
const msDay = (ms: number) => new Date(ms).toISOString().slice(0, 10);
const addDays = (day: string, n: number) => msDay(dayMs(day) + n * MS_DAY);

/** Days of the month a sub-monthly tick step lands on. */
const DAY_STEPS: readonly (readonly number[])[] = [
  Array.from({ length: 31 }, (_, i) => i + 1),
  [1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23, 25, 27, 29],
  [1, 6, 11, 16, 21, 26],
  [1, 11, 21],
  [1, 16],
];
/** Month steps: months, quarters, half years, then years. */
const MONTH_STEPS = [1, 2, 3, 6, 12, 24, 60, 120, 240, 600, 1200];

/**
 * At most `count` axis ticks on calendar days: the first steps of days of the
 * month (1, 11, 21 …), else month, quarter or year starts, each the first
 * time step on or after that day. A series without days, or one whose whole
 * span is one day, gets evenly spaced ticks with the first and the last.
 */
export function calendarTicks(timestamps: readonly unknown[], count: number): unknown[] {
  const n = timestamps.length;
  if (n === 0) return [];
  const most = Math.max(2, count);
  if (n <= most) return [...timestamps];
  const days = timestamps.map(dayOf);
  const parts = days.map((d) => (PLAIN_DAY.test(d) ? [Number(d.slice(0, 4)), Number(d.slice(5, 7)), Number(d.slice(8, 10))] : undefined));
  const even = () => {
    const step = (n - 1) / (most - 1);
    return Array.from({ length: most }, (_, i) => timestamps[Math.round(i * step)]);
  };
  if (parts.some((p) => !p)) return even();
  // Rows that begin a new calendar day (the first row only when it starts its day's first step).
  const starts: number[] = [];
  for (let i = 0; i < n; i++) if (i === 0 ? true : days[i] !== days[i - 1]) starts.push(i);
  const pick = (keep: (y: number, m: number, d: number, i: number) => boolean) =>
    starts.filter((i) => {
      const [y, m, d] = parts[i]!;
      return keep(y, m, d, i);
    });
  const newMonth = (i: number) => i > 0 && days[i].slice(0, 7) !== days[i - 1].slice(0, 7);
  const candidates: number[][] = [
    ...DAY_STEPS.map((allowed) => pick((_y, _m, d, i) => allowed.includes(d) && (i > 0 || d === 1))),
    ...MONTH_STEPS.map((step) =>
      pick((y, m, d, i) => (newMonth(i) || (i === 0 && d === 1)) && (step < 12 ? (m - 1) % step === 0 : m === 1 && y % (step / 12) === 0)),
    ),
  ];
  const fits = candidates.find((c) => c.length >= 2 && c.length <= most);
  if (!fits) return even();
  return fits.map((i) => timestamps[i]);
}

export function boundsOfTimestamps(timestamps: readonly unknown[]): DateRange | undefined {
  // The earliest and latest plain timestamps as written are those of the earliest and latest day (see
  // dayWithin): only they are cut to their day.
  let first: string | undefined;
  let last: string | undefined;
  const days: string[] = [];
  for (const t of timestamps) {
    if (typeof t === "string" && isPlainDay(t)) {
      if (first === undefined || t < first) first = t;
      if (last === undefined || t > last) last = t;
    } else {
      days.push(dayOf(t));
    }
  }
  if (first !== undefined && last !== undefined) days.push(first.slice(0, 10), last.slice(0, 10));
  return boundsOfDays(days);
}

export function boundsOfRows(rows: readonly ChartRow[]): DateRange | undefined {
  return boundsOfDays(rows.map((r) => dayOf(r.timestamp)));
}

function boundsOfDays(days: readonly string[]): DateRange | undefined {
  let min: string | undefined;
  let max: string | undefined;
  for (const d of days) {
    if (d === "") continue;
    if (min === undefined || d < min) min = d;
    if (max === undefined || d > max) max = d;
  }
  return min !== undefined && max !== undefined ? { min, max } : undefined;
}

export function clampRange(min: string | undefined, max: string | undefined, bounds: DateRange): DateRange {
  // Each end is held on its own side of the bounds; a start past the end then
  // pulls the end up to it, and a range beyond the bounds falls back to them.
  const lo = min && min > bounds.min ? min : bounds.min;
  let hi = max && max < bounds.max ? max : bounds.max;
  if (lo > hi) {
    if (!(min && max && min !== max)) return { ...bounds };
    hi = lo;
    if (hi > bounds.max) return { ...bounds };
  }
  return { min: lo, max: hi };
}

export function filterRows<T extends ChartRow>(rows: readonly T[], min: string, max: string): T[] {
  if (!min && !max) return rows as T[];
  const kept = rows.filter((r) => {
    const d = dayOf(r.timestamp);
    return (!min || d >= min) && (!max || d <= max);
  });
  // A window over every row gives back the same list, so that what is drawn from it need not change.
  return kept.length === rows.length ? (rows as T[]) : kept;
}

const sameName = (a: unknown, b: unknown) => String(a ?? "").toLowerCase() === String(b ?? "").toLowerCase();

function findPeriod<P extends PeriodLike>(name: string | undefined, periods: readonly P[]): P | undefined {
  if (!name || name.toUpperCase() === "ALL") return undefined;
  return periods.find((p) => sameName(p.name, name));
}

/** The window a chosen period shows: the bounds for "all" or an unknown name. */
export function periodWindow(name: string | undefined, periods: readonly PeriodLike[], bounds: DateRange | undefined): DateRange | undefined {
  const p = findPeriod(name, periods);
  if (!p) return bounds;
  const start = dayOf(p.start);
  const end = dayOf(p.end);
  return bounds ? clampRange(start, end, bounds) : { min: start, max: end };
}

export const lastDays = (n: number, bounds: DateRange) => clampRange(addDays(bounds.max, -(Math.max(1, n) - 1)), bounds.max, bounds);

export const calendarYear = (year: number, bounds: DateRange) => clampRange(`${year}-01-01`, `${year}-12-31`, bounds);

export function yearsOf(bounds: DateRange): number[] {
  const a = Number(bounds.min.slice(0, 4));
  const b = Number(bounds.max.slice(0, 4));
  const out: number[] = [];
  for (let y = a; y <= b; y++) out.push(y);
  return out;
}

/** Which menu entry a range matches: "full", "30", "90", "365", "year-YYYY"; none otherwise. */
export function rangePreset(range: DateRange, bounds: DateRange): string | undefined {
  if (range.min === bounds.min && range.max === bounds.max) return "full";
  if (range.max === bounds.max) {
    const days = Math.round((dayMs(range.max) - dayMs(range.min)) / MS_DAY) + 1;
    if (days >= 28 && days <= 31) return "30";
    if (days >= 88 && days <= 93) return "90";
    if (days >= 364 && days <= 367) return "365";
  }
  const y = Number(range.min.slice(0, 4));
  const yr = calendarYear(y, bounds);
  if (yr.min === range.min && yr.max === range.max) return `year-${y}`;
  return undefined;
}

/** "Calibration (2001–2005)"; the name alone when a year is missing. */
export function periodLabel(period: PeriodLike): string {
  const name = String(period.name ?? "");
  const label = name.slice(0, 1) + name.slice(1).toLowerCase();
  const ys = String(period.start ?? "").match(/^\d{4}/)?.[0];
  const ye = String(period.end ?? "").match(/^\d{4}/)?.[0];
  if (!ys || !ye) return label;
  return ys === ye ? `${label} (${ys})` : `${label} (${ys}–${ye})`;
}

/** Both days in the date format, joined by " – ". */
export function rangeLabel(range: DateRange, formats: DataFormats = {}): string {
  return `${formatDisplayDate(range.min, formats)} – ${formatDisplayDate(range.max, formats)}`;
}

/** The Dates button's text: the end date alone carries the year when both fall in one year. */
export function shortRangeLabel(range: DateRange, formats: DataFormats = {}): string {
  if (range.min.slice(0, 4) === range.max.slice(0, 4)) return `${formatDisplayDayMonth(range.min, formats)} – ${formatDisplayDate(range.max, formats)}`;
  return rangeLabel(range, formats);
}

// ---------- numbers ----------

/** Axis tick text: exponential for very large or small values, else at most two decimals. */
export function compactTick(value: unknown): string {
  if (value === null || value === undefined || value === "") return "";
  if (typeof value !== "number" || Number.isNaN(value)) return String(value);
  const a = Math.abs(value);
  if (a >= 1e6 || (a < 0.001 && a !== 0)) return value.toExponential(1);
  if (Number.isInteger(value)) return String(value);
  const digits = a >= 100 ? 0 : a >= 10 ? 1 : 2;
  return value.toLocaleString(undefined, { maximumFractionDigits: digits });
}

export function tooltipValue(value: unknown, unit?: string): string {
  if (!isFiniteNumber(value)) return "—";
  const text = value.toLocaleString(undefined, { maximumFractionDigits: 4 });
  return unit ? `${text} ${unit}` : text;
}

// ---------- units ----------

type UnitKey = "m3_s" | "mj_m2_d" | "mm_swe" | "deg_c" | "mm_d" | "mm" | "dimensionless" | "unknown";
const DISPLAY: Record<Exclude<UnitKey, "unknown">, string> = {
  m3_s: "m³/s",
  mj_m2_d: "MJ/m²/d",
  mm_swe: "mm SWE",
  deg_c: "°C",
  mm_d: "mm/d",
  mm: "mm",
  dimensionless: "—",
};

function normalUnit(text: string): string {
  return text.toLowerCase().replace(/m³/g, "m3").replace(/°/g, "deg").replace(/²/g, "2").replace(/\s+/g, " ").trim();
}

function unitRule(raw: string): Exclude<UnitKey, "unknown"> | undefined {
  const t = normalUnit(raw);
  if (t === "") return undefined;
  if (t.includes("m3/s") || t.includes("m3 s") || t.includes("cms")) return "m3_s";
  if (t.includes("mj/m2/d") || t.includes("mj/m2 d") || t.includes("mj m2 d")) return "mj_m2_d";
  if (t.includes("swe")) return "mm_swe";
  if (t === "c" || t === "deg c" || t === "degc" || t.includes("celsius")) return "deg_c";
  if (t.includes("mm/d") || t.includes("mm d") || t.endsWith("/d")) return "mm_d";
  if (t === "mm" || (t.endsWith("mm") && !t.includes("/") && !t.includes("mj"))) return "mm";
  if (t === "none" || t === "-" || t === "dimensionless") return "dimensionless";
  return undefined;
}

interface UnitSeries {
  unit?: unknown;
  label?: unknown;
  variable?: unknown;
}

interface SeriesUnit {
  key: UnitKey;
  display: string;
}

/** The unit of a series from its unit text, else from the brackets of its label and variable. */
export function seriesUnit(s: UnitSeries): SeriesUnit {
  const unitText = typeof s.unit === "string" ? s.unit : "";
  const whole = [s.label, s.variable].filter((x) => typeof x === "string" && x !== "").join(" ");
  const bracket = whole.match(/\[([^\]]*)\]/)?.[1] ?? "";
  for (const candidate of [unitText, bracket, whole]) {
    const key = unitRule(candidate);
    if (key) return { key, display: DISPLAY[key] };
  }
  const display = unitText.trim() || bracket.trim() || "Value";
  return { key: "unknown", display };
}

interface UnitGroup<S> {
  key: string;
  display: string;
  members: S[];
}

/** Groups by unit key in the order of first appearance; unknown units group by their text. */
export function unitGroups<S extends UnitSeries>(series: readonly S[]): UnitGroup<S>[] {
  const out: UnitGroup<S>[] = [];
  for (const s of series) {
    const u = seriesUnit(s);
    const key = u.key === "unknown" ? `unknown:${u.display}` : u.key;
    const g = out.find((x) => x.key === key);
    if (g) g.members.push(s);
    else out.push({ key, display: u.display, members: [s] });
  }
  return out;
}

export const unitGroupKey = (s: UnitSeries) => {
  const u = seriesUnit(s);
  return u.key === "unknown" ? `unknown:${u.display}` : u.key;
};

/** Whether one more series may join a selection. */
export function canAddSeries(selected: readonly UnitSeries[], candidate: UnitSeries, secondAxis: boolean): boolean {
  if (selected.length === 0) return true;
  const keys = new Set(selected.map(unitGroupKey));
  const key = unitGroupKey(candidate);
  if (keys.has(key)) return true;
  return secondAxis && keys.size < 2;
}

export function selectionSummary(selected: readonly UnitSeries[], secondAxis: boolean): string {
  if (selected.length === 0) return "No series selected";
  const groups = unitGroups(selected);
  const head = `${selected.length} series`;
  if (groups.length === 1) return `${head} · ${groups[0].display}`;
  if (secondAxis && groups.length === 2) return `${head} · ${groups[0].display} + ${groups[1].display} (dual axis)`;
  return `${head} · ${groups.map((g) => g.display).join(", ")}`;
}

// ---------- colours ----------

const FILL_COLOURS = ["#6366f1", "#14b8a6", "#f59e0b", "#ef4444", "#8b5cf6", "#06b6d4"];

/** The theme palette cut or filled to six colours; custom colours override by position. */
export function sixColourPalette(theme: readonly string[], custom?: readonly unknown[]): string[] {
  const base = theme.slice(0, 6);
  for (let i = 0; base.length < 6; i++) base.push(FILL_COLOURS[i]);
  if (custom)
    custom.forEach((c, i) => {
      if (i < 6 && typeof c === "string" && c !== "") base[i] = c;
    });
  return base;
}

type CustomColours = Record<string, unknown> | undefined;
const customOf = (colours: CustomColours, key: string) => {
  const c = colours?.[key];
  return typeof c === "string" && c !== "" ? c : undefined;
};

export function seriesColour(key: string, position: number, custom: CustomColours, palette: readonly string[]): string {
  return customOf(custom, key) ?? (palette.length ? palette[position % palette.length] : "currentColor");
}

/** Observed series take the observed colour; the others step through the palette. */
export function roleColours(series: readonly { key: string; role?: string }[], custom: CustomColours, palette: readonly string[], observed: string): string[] {
  // Simulated series take the palette from its start; the second and later
  // observed series take it from its end, so that gauges stay apart.
  let next = 0;
  let observedSeen = 0;
  return series.map((s) => {
    const own = customOf(custom, s.key);
    if (s.role === "observed") {
      const k = observedSeen++;
      if (own) return own;
      return k === 0 || !palette.length ? observed : palette[(palette.length - (k % palette.length)) % palette.length];
    }
    const colour = own ?? (palette.length ? palette[next % palette.length] : observed);
    next++;
    return colour;
  });
}
