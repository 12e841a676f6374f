// Helpers of the analysis panels: the user's typed values as a series, series
// from a data selection, histogram bins, the summary of a result object, the
// confidence interval of a record and a result as CSV text.
import { isPlainObject } from "./storage";

export interface Series {
  label: string;
  values: number[];
  timestamps: string[];
}

interface PairSelection {
  kind: "pair";
  pair: { label: string; observed_values: readonly unknown[]; simulated_values: readonly unknown[]; timestamps: readonly string[] };
}
interface SeriesSelection {
  kind: "series";
  series: { label: string; values: readonly unknown[]; timestamps: readonly (string | null | undefined)[]; source?: unknown };
}
type DataSelection = PairSelection | SeriesSelection;

/** Raven writes this value where it has none. */
const RAVEN_BLANK = -1.2345;
const isRavenBlank = (v: number) => Math.abs(v - RAVEN_BLANK) < 1e-9;
const isValue = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v) && !isRavenBlank(v);

export function parseCustomValues(text: string): Series {
  const values = text
    .split(/[\s,]+/)
    .map((piece) => Number.parseFloat(piece))
    .filter(isValue);
  return { label: "Custom data", values, timestamps: values.map((_, i) => `${2000 + i}-01-01`) };
}

/**
 * Whether a catalogue series is Raven's output: the catalogue names such a
 * series by the output file it was read from ("Hydrographs.csv"); "results"
 * is the older name for the same thing.
 */
export function isModelOutput(series: { source?: unknown }): boolean {
  const source = series.source;
  return source === "results" || (typeof source === "string" && /\.csv$/i.test(source));
}

/**
 * The values of a selection with their dates: a pair gives its simulated side.
 * Raven's blanks are left out, and so is the first row of model output, which
 * holds the initial state at the start time rather than a simulated step.
 */
export function seriesFromSelection(sel: DataSelection | null | undefined): Series | undefined {
  if (!sel) return undefined;
  if (sel.kind === "pair") {
    const p = pairValues(sel.pair);
    return { label: sel.pair.label, values: p.simulated, timestamps: p.timestamps };
  }
  const values: number[] = [];
  const timestamps: string[] = [];
  const skipFirst = isModelOutput(sel.series);
  sel.series.values.forEach((v, i) => {
    if ((skipFirst && i === 0) || !isValue(v)) return;
    values.push(v);
    const t = sel.series.timestamps[i];
    timestamps.push(t ? t : String(i));
  });
  return { label: sel.series.label, values, timestamps };
}

export interface PairValues {
  observed: number[];
  simulated: number[];
  timestamps: string[];
}

/** The rows of a pair where both sides hold a value, without blanks. */
export function pairValues(pair: { observed_values?: unknown; simulated_values?: unknown; timestamps?: unknown }): PairValues {
  const obs = Array.isArray(pair.observed_values) ? pair.observed_values : [];
  const sim = Array.isArray(pair.simulated_values) ? pair.simulated_values : [];
  const times = Array.isArray(pair.timestamps) ? pair.timestamps : [];
  const out: PairValues = { observed: [], simulated: [], timestamps: [] };
  const n = Math.min(obs.length, sim.length);
  for (let i = 0; i < n; i++) {
    const o = obs[i];
    const s = sim[i];
    if (!isValue(o) || !isValue(s)) continue;
    out.observed.push(o);
    out.simulated.push(s);
    out.timestamps.push(typeof times[i] === "string" && times[i] ? (times[i] as string) : String(i));
  }
  return out;
}

export function histogramBins(values: readonly number[], bins = 12, digits = 1): { categories: string[]; counts: number[] } {
  if (values.length === 0) return { categories: [], counts: [] };
  let min = Infinity;
  let max = -Infinity;
  for (const v of values) {
    if (v < min) min = v;
    if (v > max) max = v;
  }
  const w = (max - min || 1) / bins;
  const counts = new Array<number>(bins).fill(0);
  for (const v of values) counts[Math.min(bins - 1, Math.floor((v - min) / w))] += 1;
  const categories = counts.map((_, i) => `${(min + i * w).toFixed(digits)}–${(min + (i + 1) * w).toFixed(digits)}`);
  return { categories, counts };
}

function formatResultValue(key: string, value: unknown, locale?: string): string | undefined {
  if (value === null || value === undefined) return undefined;
  if (typeof value === "number") return Number.isInteger(value) ? value.toLocaleString(locale) : value.toFixed(4);
  if (typeof value === "string") return value;
  if (typeof value === "boolean") return value ? "Yes" : "No";
  if (!Array.isArray(value)) return undefined;
  if (value.length === 0) return "—";
  if (value.every((v) => typeof v === "number")) {
    const nums = value as number[];
    if (key === "confidence_interval" && nums.length === 2) return `[${nums[0].toFixed(4)}, ${nums[1].toFixed(4)}]`;
    if (nums.length > 8) return `${nums.length.toLocaleString(locale)} values`;
    return nums.map((n) => n.toFixed(4)).join(", ");
  }
  if (value.length > 8) return `${value.length.toLocaleString(locale)} items`;
  return value
    .slice(0, 6)
    .map((v) => (typeof v === "object" && v !== null ? JSON.stringify(v) : String(v)))
    .join(", ");
}

export function resultRowItems(result: unknown, omit: readonly string[] = [], locale?: string): [string, string][] {
  if (!isPlainObject(result)) return [];
  const items: [string, string][] = [];
  for (const [key, value] of Object.entries(result)) {
    if (omit.includes(key)) continue;
    if (isPlainObject(value)) continue;
    const text = formatResultValue(key, value, locale);
    if (text === undefined) continue;
    const label = key.replaceAll("_", " ");
    items.push([label.charAt(0).toUpperCase() + label.slice(1), text]);
  }
  return items;
}

interface Interval {
  lower: number;
  upper: number;
  estimate: number;
  label: string;
}

const firstPresent = (r: Record<string, unknown>, keys: string[]) => {
  const k = keys.find((key) => r[key] !== undefined && r[key] !== null);
  return k === undefined ? undefined : r[k];
};
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

export function intervalFromResult(result: unknown): Interval | undefined {
  if (!isPlainObject(result)) return undefined;
  const lower = firstPresent(result, ["ci_lower", "lower_bound"]);
  const upper = firstPresent(result, ["ci_upper", "upper_bound"]);
  const estimate = firstPresent(result, ["point_estimate", "estimate", "mean", "bootstrap_mean"]);
  if (!finite(lower) || !finite(upper) || !finite(estimate)) return undefined;
  let label = typeof result.metric === "string" ? result.metric : "Estimate";
  if (finite(result.confidence_level)) label += ` (${Math.round(result.confidence_level * 100)}% CI)`;
  return { lower, upper, estimate, label };
}

// A text cell that a spreadsheet would read as a formula gets an apostrophe in front.
const FORMULA_START = /^[=+\-@]/;

type Cell = { text: string; number: boolean };

/** The key, value rows of a result: one per leaf, inner keys joined by dots. */
export function flattenForCsv(data: unknown): [string, string][] {
  const rows: [string, Cell][] = [];
  flatten(data, "", rows);
  return rows.map(([k, c]) => [k, c.text]);
}

function flatten(data: unknown, prefix: string, rows: [string, Cell][]) {
  if (data === null || data === undefined) return;
  if (typeof data === "number") rows.push([prefix, { text: String(data), number: true }]);
  else if (typeof data === "string" || typeof data === "boolean") rows.push([prefix, { text: String(data), number: false }]);
  else if (Array.isArray(data)) {
    if (data.every((v) => typeof v === "number")) rows.push([prefix, { text: (data as number[]).map((n) => n.toFixed(6)).join(";"), number: true }]);
    else rows.push([prefix, { text: JSON.stringify(data), number: false }]);
  } else if (isPlainObject(data)) {
    for (const [k, v] of Object.entries(data)) flatten(v, prefix ? `${prefix}.${k}` : k, rows);
  }
}

function csvCell(c: Cell): string {
  const text = !c.number && FORMULA_START.test(c.text) ? `'${c.text}` : c.text;
  return `"${text.replaceAll('"', '""')}"`;
}

export function resultCsv(data: unknown, delimiter = ","): string {
  const rows: [string, Cell][] = [];
  flatten(data, "", rows);
  const head: [Cell, Cell] = [
    { text: "key", number: false },
    { text: "value", number: false },
  ];
  return [head, ...rows.map(([k, v]): [Cell, Cell] => [{ text: k, number: false }, v])].map((r) => r.map(csvCell).join(delimiter)).join("\n");
}

const DELIMITERS: Record<string, string> = { comma: ",", semicolon: ";", tab: "\t", space: " " };

/** The character of the user's `csv_delimiter` preference; "," for anything unknown. */
export function csvDelimiter(preference: unknown): string {
  return typeof preference === "string" && Object.hasOwn(DELIMITERS, preference) ? DELIMITERS[preference] : ",";
}
