// Rules of the scenario result views: metric ranking, radar scaling and
// tones, flow and timing texts, the spread's groups and the stress grid's
// change colours; plus the batch list's texts.
import type { BatchJobView, BatchView } from "@/api";
import { formatDisplayDayMonth, type DataFormats } from "@/lib/formats";
import { isFiniteNumber } from "@/lib/numbers";
import { findMetric, higherIsBetter, metricScale, orientedValue, type MetricCatalogue } from "@/lib/metric-catalogue";
import { isObject, MINUS, nameBeforeDot, type ScenarioView } from "./scenario-labels";

// ---------------------------------------------------------------------------
// Metrics

// The codes offered, their labels and directions come from the metric catalogue.
export const DEFAULT_METRICS = ["NSE", "KGE", "RMSE"];

const num = (v: unknown): number | null => (isFiniteNumber(v) ? v : null);

/**
 * The ranking score: the mean of the values the scenario has, each turned by
 * the catalogue so that larger is better (a name it does not hold as an
 * error); the errors count a hundredth, as their scale is the flow's or a
 * percentage. Minus infinity without any value.
 */
export function rankScore(metrics: Record<string, unknown>, codes: readonly string[], catalogue: MetricCatalogue): number {
  const parts: number[] = [];
  for (const code of codes) {
    const v = num(metrics[code]);
    if (v === null) continue;
    const oriented = orientedValue(catalogue, code, v) ?? -v;
    parts.push(higherIsBetter(catalogue, code) ? oriented : oriented / 100);
  }
  return parts.length === 0 ? Number.NEGATIVE_INFINITY : parts.reduce((a, b) => a + b, 0) / parts.length;
}

/** 1-based ranks by score, highest first, ties keeping their order. */
export function ranks(scores: readonly number[]): number[] {
  const order = scores.map((s, i) => ({ s, i })).sort((a, b) => (b.s === a.s ? a.i - b.i : b.s - a.s));
  const out = Array(scores.length).fill(0);
  order.forEach(({ i }, k) => (out[i] = k + 1));
  return out;
}

/**
 * A metric value on the radar's 0…1 scale, 1 at the rim, by the catalogue's
 * scale of the metric; null counts as 0. A flow error is read, as its colour
 * is, as a share of the mean observed flow (`observedMean`): 1 − share, at
 * least 0, so errors under half the mean lie outside the middle ring and
 * errors of the whole mean or more at the centre. A flow error without a
 * positive mean has no place on the scale: null. A metric without a scale
 * sits on the middle ring.
 */
export function radarScale(catalogue: MetricCatalogue, code: string, value: unknown, observedMean?: number | null): number | null {
  const v = num(value) ?? 0;
  const clamp = (x: number) => Math.min(1, Math.max(0, x));
  const scale = metricScale(catalogue, code);
  switch (scale?.kind) {
    case "efficiency":
      return clamp((v - scale.floor) / (1 - scale.floor));
    case "flow-share": {
      if (v === 0) return 1;
      const mean = num(observedMean);
      return mean !== null && mean > 0 ? Math.max(0, 1 - v / mean) : null;
    }
    case "percent":
      return Math.max(0, 1 - Math.abs(v) / scale.span);
    default:
      return 0.5;
  }
}

/**
 * The radar's axes and one series per scenario, scaled by `radarScale`. A
 * code that cannot be placed for some scenario (a flow error without a mean
 * observed flow) is left out for all of them and listed in `leftOut`.
 */
export function radarProfile(
  catalogue: MetricCatalogue,
  codes: readonly string[],
  entries: readonly { name: string; metrics: Record<string, unknown>; observed_mean?: number | null }[],
): { axes: string[]; series: { name: string; values: number[] }[]; leftOut: string[] } {
  const scaled = entries.map((e) => codes.map((c) => radarScale(catalogue, c, e.metrics[c], e.observed_mean)));
  const kept = codes.map((_, i) => scaled.every((row) => row[i] !== null));
  return {
    axes: codes.filter((_, i) => kept[i]),
    series: entries.map((e, k) => ({ name: e.name, values: scaled[k].filter((_, i) => kept[i]) as number[] })),
    leftOut: codes.filter((_, i) => !kept[i]),
  };
}

/** Why the radar leaves out these flow errors; null when it leaves out none. */
export function radarLeftOutNote(leftOut: readonly string[]): string | null {
  if (leftOut.length === 0) return null;
  const names = leftOut.join(" and ");
  return leftOut.length === 1
    ? `${names} is left out: it is drawn as a share of the mean observed flow, and not every scenario shown has one.`
    : `${names} are left out: they are drawn as a share of the mean observed flow, and not every scenario shown has one.`;
}

export type Tone = "success" | "warning" | "danger" | "normal";

/**
 * The colour of a metric value by the catalogue's scale of the metric; a
 * missing value, or a metric without a scale, has none. A flow error is read
 * as a share of the mean observed flow at its gauge (`observedMean`): under
 * half is good, under the whole mean fair, more poor; without that mean it
 * has no colour, as its size alone says nothing.
 */
export function metricTone(catalogue: MetricCatalogue, code: string, value: unknown, observedMean?: number | null): Tone {
  const v = num(value);
  const scale = metricScale(catalogue, code);
  if (v === null || !scale) return "normal";
  const tone = (good: boolean, fair: boolean): Tone => (good ? "success" : fair ? "warning" : "danger");
  switch (scale.kind) {
    case "efficiency":
      return tone(v > scale.good, v > scale.fair);
    case "flow-share": {
      const mean = num(observedMean);
      if (mean === null || !(mean > 0)) return "normal";
      return tone(v / mean < scale.good, v / mean < scale.fair);
    }
    case "percent":
      return tone(Math.abs(v) < scale.good, Math.abs(v) < scale.fair);
  }
}

/**
 * The bar charts of the chosen codes: the efficiencies (at most 1, no unit)
 * share one chart; every other score, in the flow's units or in percent,
 * gets its own, so none flattens the others. In the order chosen.
 */
export function barGroups(codes: readonly string[], catalogue: MetricCatalogue): string[][] {
  const isEfficiency = (c: string) => findMetric(catalogue, c)?.unit === "";
  const shared = codes.filter(isEfficiency);
  const groups: string[][] = [];
  let placed = false;
  for (const c of codes) {
    if (isEfficiency(c)) {
      if (!placed) groups.push(shared);
      placed = true;
    } else groups.push([c]);
  }
  return groups;
}

export const metricText = (v: unknown): string => (num(v) === null ? "—" : (v as number).toFixed(3));

/** The fit note of the visible scenarios that have no fit scores; null when there is none. */
export function fitNote(visible: readonly { name: string; fit_applicable?: boolean }[]): string | null {
  const without = visible.filter((s) => s.fit_applicable === false);
  if (without.length === 0) return null;
  if (without.length === 1) {
    return `${without[0].name} changes the climate, land use or water use, so it isn't expected to match the historical observations and has no fit scores. See how its flows change under Flow changes.`;
  }
  const who = without.length === visible.length ? "These scenarios" : without.map((s) => s.name).join(", ");
  return `${who} change the climate, land use or water use, so they aren't expected to match the historical observations and have no fit scores. See how their flows change under Flow changes.`;
}

// ---------------------------------------------------------------------------
// Flow indicators

type IndicatorKind = "flow" | "timing";

export const FLOW_INDICATORS: readonly { key: string; label: string; description: string; kind: IndicatorKind }[] = [
  { key: "mean", label: "Mean flow", description: "Average over the whole run.", kind: "flow" },
  { key: "high_flow_q5", label: "High flow (Q5)", description: "Exceeded 5% of the time.", kind: "flow" },
  { key: "mean_annual_max", label: "Annual peak", description: "Average of each year’s highest flow.", kind: "flow" },
  { key: "low_flow_q95", label: "Low flow (Q95)", description: "Exceeded 95% of the time.", kind: "flow" },
  { key: "mean_annual_low7", label: "7-day low flow", description: "Average of each year’s lowest 7-day flow.", kind: "flow" },
  { key: "half_volume_day", label: "Half-volume date", description: "When half the water year’s flow has passed (from 1 October).", kind: "timing" },
];

export const STRESS_INDICATORS: readonly { key: string; label: string; description: string; kind: IndicatorKind }[] = [
  { key: "mean", label: "Mean flow", description: "Average flow over the whole run.", kind: "flow" },
  { key: "high_flow_q5", label: "High flow (Q5)", description: "Flow exceeded 5% of the time.", kind: "flow" },
  { key: "mean_annual_max", label: "Annual peak", description: "Average of each year’s highest flow.", kind: "flow" },
  { key: "low_flow_q95", label: "Low flow (Q95)", description: "Flow exceeded 95% of the time.", kind: "flow" },
  { key: "mean_annual_low7", label: "7-day low flow", description: "Average of each year’s lowest 7-day flow.", kind: "flow" },
  { key: "half_volume_day", label: "Half-volume date", description: "When half the water year’s flow has passed (from 1 October).", kind: "timing" },
];

export function formatFlow(value: number): string {
  const a = Math.abs(value);
  if (a < 0.000001) return "0";
  if (a >= 1000) return Math.round(value).toLocaleString();
  if (a >= 10) return value.toFixed(1);
  if (a >= 1) return value.toFixed(2);
  return String(Number(value.toPrecision(2)));
}

const WATER_YEAR_START = Date.UTC(2001, 9, 1);

/** The calendar day a timing indicator stands for: days after 1 October. */
export function timingDate(days: number, formats: DataFormats = {}): string {
  // The UTC day read as that calendar day, so the time zone cannot move it.
  return formatDisplayDayMonth(new Date(WATER_YEAR_START + Math.round(days) * 86_400_000).toISOString().slice(0, 10), formats);
}

export const formatIndicatorValue = (value: number, kind: IndicatorKind, formats: DataFormats = {}): string =>
  kind === "timing" ? timingDate(value, formats) : formatFlow(value);

function timingChange(d: number): string {
  const r = Math.round(d);
  if (r === 0) return "same";
  return `${Math.abs(r)} d ${r < 0 ? "earlier" : "later"}`;
}

function percentText(p: number): string {
  if (Math.abs(p) < 0.5) return "±0%";
  const a = Math.abs(p);
  return `${p > 0 ? "+" : MINUS}${a < 10 ? a.toFixed(1) : a.toFixed(0)}%`;
}

/** The comparison's change of one value from the baseline; null when there is none to show. */
export function changeFromBaseline(value: number, baseline: number, kind: IndicatorKind): { text: string; muted: boolean } | null {
  if (kind === "timing") {
    const t = timingChange(value - baseline);
    return { text: t, muted: t === "same" };
  }
  if (Math.abs(baseline) < 0.000001) return Math.abs(value) < 0.000001 ? { text: "same", muted: true } : null;
  const t = percentText(((value - baseline) / Math.abs(baseline)) * 100);
  return { text: t, muted: t === "±0%" };
}

// ---------------------------------------------------------------------------
// Stress grid

export function indicatorChange(value: unknown, baseline: unknown, kind: IndicatorKind): number | null {
  const v = num(value);
  const b = num(baseline);
  if (v === null || b === null) return null;
  if (kind === "timing") return v - b;
  if (Math.abs(b) < 1e-6) return null;
  return ((v - b) / Math.abs(b)) * 100;
}

export const formatIndicatorChange = (change: number, kind: IndicatorKind): string => (kind === "timing" ? timingChange(change) : percentText(change));

const TIMING_STEPS = [5, 10, 15, 20, 30, 45, 60, 90];
const FLOW_STEPS = [5, 10, 20, 30, 50, 75, 100, 150, 200];

export function colourScaleLimit(changes: readonly number[], kind: IndicatorKind): number {
  const m = changes.reduce((acc, c) => Math.max(acc, Math.abs(c)), 0);
  const steps = kind === "timing" ? TIMING_STEPS : FLOW_STEPS;
  return steps.find((s) => s >= m) ?? Math.ceil(m / 100) * 100;
}

export function changeColour(change: number | null, limit: number, colours = { up: "var(--chart-1)", down: "var(--chart-2)", muted: "var(--muted)" }): string {
  if (change === null || !Number.isFinite(change) || !(limit > 0)) return colours.muted;
  const share = Math.round(Math.min(1, Math.abs(change) / limit) * 80);
  return `color-mix(in oklab, ${change >= 0 ? colours.up : colours.down} ${share}%, ${colours.muted})`;
}

// ---------------------------------------------------------------------------
// Spread groups

interface SpreadGroup {
  id: string;
  label: string;
  ids: string[];
}

export function spreadGroups(scenarios: readonly ScenarioView[]): SpreadGroup[] {
  type G = { id: string; kind: 0 | 1 | 2; name: string; ids: string[]; first: number };
  const groups = new Map<string, G>();
  scenarios.forEach((s, i) => {
    const p = isObject(s.parameters) ? s.parameters : {};
    let key: string;
    let g: Omit<G, "ids" | "first">;
    const ensemble = s.ensemble_group || (typeof p.ensemble_group === "string" ? p.ensemble_group : null);
    if (typeof p.stress_group === "string") {
      key = `stress:${p.stress_group}`;
      g = { id: key, kind: 1, name: typeof p.stress_name === "string" ? p.stress_name : s.name };
    } else if (s.scenario_type === "parameter_sensitivity" && ensemble) {
      key = `ensemble:${ensemble}`;
      g = { id: key, kind: 0, name: nameBeforeDot(s.name) };
    } else {
      key = "other";
      g = { id: key, kind: 2, name: "Other scenarios" };
    }
    const found = groups.get(key);
    if (found) found.ids.push(s.id);
    else groups.set(key, { ...g, ids: [s.id], first: i });
  });
  const offered = [...groups.values()]
    .filter((g) => g.ids.length >= 2)
    .sort((a, b) => a.kind - b.kind || b.ids.length - a.ids.length || a.first - b.first)
    .map((g) => ({
      id: g.id,
      ids: g.ids,
      label: `${g.name} (${g.ids.length}${g.kind === 0 ? " members)" : g.kind === 1 ? " runs)" : ")"}`,
    }));
  if (scenarios.length >= 2 && !(offered.length === 1 && offered[0].ids.length === scenarios.length)) {
    offered.push({ id: "all", label: `All selected (${scenarios.length})`, ids: scenarios.map((s) => s.id) });
  }
  return offered;
}

export function bandName(key: string): string {
  const t = Number(key);
  if (Number.isFinite(t) && t > 0 && t <= 1) return `${Math.round(t * 100)}% band`;
  if (Number.isFinite(t) && t > 1 && t <= 100) return `${Math.round(t)}% band`;
  return `${key} band`;
}

// ---------------------------------------------------------------------------
// Batches

/** "1h 2m 5s", "2m 5s", "59s"; null for 0 or none. */
export function formatDuration(seconds: number | null | undefined): string | null {
  if (seconds == null || !Number.isFinite(seconds) || seconds === 0) return null;
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  const s = Math.floor(seconds % 60);
  if (h > 0) return `${h}h ${m}m ${s}s`;
  if (m > 0) return `${m}m ${s}s`;
  return `${s}s`;
}

export function batchCounts(b: BatchView) {
  const succeeded = b.succeeded_jobs ?? b.completed_jobs ?? 0;
  const failed = b.failed_jobs ?? 0;
  return { succeeded, failed, cancelled: b.cancelled_jobs ?? 0, finished: b.finished_jobs ?? succeeded + failed };
}

export function batchLine(b: BatchView): string {
  const c = batchCounts(b);
  let line = `${c.finished} of ${b.total_jobs} done`;
  if (c.succeeded > 0) line += ` · ${c.succeeded} succeeded`;
  if (c.failed > 0) line += ` · ${c.failed} failed`;
  if (c.cancelled > 0) line += ` · ${c.cancelled} cancelled`;
  const d = formatDuration(b.duration_seconds);
  if (d) line += ` · ${d}`;
  if (b.description) line += ` · ${b.description}`;
  return line;
}

export function batchStatusLabel(status: string): string {
  if (status === "complete_with_errors") return "Completed with errors";
  return status
    .split("_")
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(" ");
}

export const completeJobIds = (b: BatchView): string[] => (b.jobs ?? []).filter((j) => j.status === "complete").map((j) => j.scenario_id);
/** Whether a finished batch has runs to compare: also one that completed with errors. */
export const offersCompare = (b: BatchView): boolean => (b.status === "complete" || b.status === "complete_with_errors") && completeJobIds(b).length > 0;

/**
 * The batches to report as finished: complete ones not reported yet. On the
 * first load the complete ones are only remembered.
 */
export function newlyFinished(batches: readonly BatchView[], reported: Set<string>, firstLoad: boolean): BatchView[] {
  const out: BatchView[] = [];
  for (const b of batches) {
    if (b.status !== "complete" || reported.has(b.batch_id)) continue;
    reported.add(b.batch_id);
    if (!firstLoad) out.push(b);
  }
  return out;
}

export function outputTail(path: string): string {
  return path
    .split(/[/\\]/)
    .filter((p) => p !== "")
    .slice(-2)
    .join("/");
}

// ---------------------------------------------------------------------------
// Comparison hydrographs

interface HydrographOf {
  name: string;
  hydrograph?: { dates?: string[]; simulated?: (number | null)[]; observed?: (number | null)[] } | null;
}

const flowOrNaN = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : Number.NaN);

/**
 * The lines of the comparison's hydrograph chart. Each scenario was thinned on
 * its own, so the scenarios keep different dates (and may cover other
 * periods): the chart's labels are every date of any of them, in order, and
 * each line holds its values at its own dates only, joined across the dates
 * it did not keep. The observed line takes each date's observation from the
 * first scenario that kept that date. Without dates the positions are the labels.
 */
export function comparisonHydrograph(entries: readonly HydrographOf[]): { labels: string[]; series: { name: string; values: number[]; joined?: boolean }[] } {
  const withH = entries.filter((e) => (e.hydrograph?.simulated?.length ?? 0) > 0);
  const dated = withH.some((e) => (e.hydrograph?.dates?.length ?? 0) > 0);
  if (!dated) {
    const longest = Math.max(0, ...withH.map((e) => e.hydrograph!.simulated!.length));
    const obs = withH.find((e) => (e.hydrograph?.observed?.length ?? 0) > 0);
    return {
      labels: Array.from({ length: longest }, (_, i) => String(i)),
      series: [
        ...(obs ? [{ name: "Observed", values: obs.hydrograph!.observed!.map(flowOrNaN) }] : []),
        ...withH.map((e) => ({ name: e.name, values: e.hydrograph!.simulated!.map(flowOrNaN) })),
      ],
    };
  }
  const lists = withH.map((e) => e.hydrograph!.dates ?? []);
  const { labels, at } = mergeDates(lists);
  // Copies of one gap-filled line: a copy costs far less than filling each.
  const gaps: number[] = new Array<number>(labels.length).fill(Number.NaN);
  const observed = gaps.slice();
  const seen = new Uint8Array(labels.length);
  let anyObserved = false;
  const lines = withH.map((e, s) => {
    const values = gaps.slice();
    const h = e.hydrograph!;
    const simulated = h.simulated ?? [];
    const obs = h.observed ?? [];
    const where = at[s];
    for (let i = 0; i < where.length; i++) {
      const k = where[i];
      values[k] = flowOrNaN(simulated[i]);
      if (i < obs.length && seen[k] === 0) {
        seen[k] = 1;
        observed[k] = flowOrNaN(obs[i]);
        anyObserved = true;
      }
    }
    return { name: e.name, values, joined: true };
  });
  return { labels, series: [...(anyObserved ? [{ name: "Observed", values: observed }] : []), ...lines] };
}

/**
 * A plain day (2001-02-03) as a number that grows with the date, read a
 * character at a time; -1 for any other text.
 */
function dayNumber(d: string): number {
  if (d.length !== 10 || d.charCodeAt(4) !== 45 || d.charCodeAt(7) !== 45) return -1;
  let year = 0;
  for (let i = 0; i < 4; i++) {
    const c = d.charCodeAt(i) - 48;
    if (c < 0 || c > 9) return -1;
    year = year * 10 + c;
  }
  const m1 = d.charCodeAt(5) - 48;
  const m2 = d.charCodeAt(6) - 48;
  const d1 = d.charCodeAt(8) - 48;
  const d2 = d.charCodeAt(9) - 48;
  if (m1 < 0 || m1 > 1 || m2 < 0 || m2 > 9 || d1 < 0 || d1 > 3 || d2 < 0 || d2 > 9) return -1;
  const month = m1 * 10 + m2;
  const day = d1 * 10 + d2;
  if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
  return year * 372 + (month - 1) * 31 + (day - 1);
}
// A date's place in the merge of at most 2^10 lists of 2^20 dates each: its
// day (a number that grows with the date), its list and its index, in 52 bits.
const LIST_BITS = 1024;
const INDEX_BITS = 1_048_576;

/**
 * Every date of some lists, each once and in order, and for each list the
 * position of each of its dates among them. Plain days (2001-02-03) are
 * merged as numbers, in one sort of a typed array; other dates are sorted as
 * texts and looked up.
 */
export function mergeDates(lists: readonly (readonly string[])[]): { labels: string[]; at: Int32Array[] } {
  const at = lists.map((dates) => new Int32Array(dates.length));
  const total = lists.reduce((n, dates) => n + dates.length, 0);
  const keys = new Float64Array(total);
  let plain = lists.length <= LIST_BITS;
  let n = 0;
  for (let s = 0; s < lists.length && plain; s++) {
    const dates = lists[s];
    if (dates.length > INDEX_BITS) plain = false;
    for (let i = 0; i < dates.length && plain; i++) {
      const day = dayNumber(dates[i]);
      if (day < 0) plain = false;
      else keys[n++] = (day * LIST_BITS + s) * INDEX_BITS + i;
    }
  }
  if (plain) {
    const labels: string[] = [];
    keys.sort();
    let lastDay = -1;
    for (let j = 0; j < total; j++) {
      // Divisions by powers of two are exact.
      const key = keys[j];
      // Small integers as such, so they index arrays without conversion.
      const rest = Math.floor(key / INDEX_BITS);
      const i = (key - rest * INDEX_BITS) | 0;
      const day = Math.floor(rest / LIST_BITS);
      const s = (rest - day * LIST_BITS) | 0;
      if (day !== lastDay) {
        labels.push(lists[s][i]);
        lastDay = day;
      }
      at[s][i] = labels.length - 1;
    }
    return { labels, at };
  }
  const all = new Set<string>();
  for (const dates of lists) for (const d of dates) all.add(d);
  const labels = [...all].sort();
  const place = new Map(labels.map((d, i) => [d, i]));
  lists.forEach((dates, s) => dates.forEach((d, i) => (at[s][i] = place.get(d)!)));
  return { labels, at };
}

interface DrawnDates {
  name: string;
  first: string | null;
  last: string | null;
  /** The date of the series' highest value (the first, on a tie). */
  peak: string | null;
  points: number;
}

/** The dates at which each line of a chart has values: its first, last and highest, and how many. */
export function drawnDates(labels: readonly string[], series: readonly { name: string; values: readonly number[] }[]): DrawnDates[] {
  return series.map((s) => {
    let first: number | null = null;
    let last: number | null = null;
    let peak: number | null = null;
    let points = 0;
    s.values.forEach((v, i) => {
      if (!Number.isFinite(v)) return;
      points += 1;
      if (first === null) first = i;
      last = i;
      if (peak === null || v > s.values[peak]) peak = i;
    });
    const at = (i: number | null) => (i === null ? null : (labels[i] ?? null));
    return { name: s.name, first: at(first), last: at(last), peak: at(peak), points };
  });
}

export type { BatchJobView, BatchView };
