// The arithmetic of the calibration charts: which objective is better, the
// number texts, the axes of the convergence chart and the series of the
// parameter-evolution chart.
import type { HistoryEntry } from "@/api";
import { niceTicks } from "@/lib/chart-kit";
import { improved, type MetricCatalogue } from "@/lib/metric-catalogue";
import { isFiniteNumber } from "@/lib/numbers";

export type { HistoryEntry };

// Error sums stored sessions may name as their objective, outside the metric catalogue.
const STORED_ERROR_SUMS = new Set(["MSE", "SSE", "ABSERR"]);

/**
 * Is objective value a better than b for this objective? A metric of the
 * catalogue by its direction; of other names, the error sums are
 * smaller-is-better and the rest (MULTI among them) larger-is-better.
 */
export function isBetterObjective(objective: string | null | undefined, a: number, b: number, catalogue: MetricCatalogue): boolean {
  const known = improved(catalogue, objective, a, b);
  if (known !== undefined) return known;
  return STORED_ERROR_SUMS.has((objective ?? "").toUpperCase()) ? a < b : a > b;
}

export function formatChartNumber(value: unknown): string {
  if (!isFiniteNumber(value)) return "—";
  const a = Math.abs(value);
  return value.toFixed(a >= 1000 ? 0 : a >= 10 ? 1 : a >= 1 ? 2 : 3);
}

/** A value with four decimals, "—" when there is none. */
export const fixed = (value: unknown, digits = 4): string => (isFiniteNumber(value) ? value.toFixed(digits) : "—");

interface Axis {
  domain: [number, number];
  ticks: number[];
}

export function iterationAxis(iterations: readonly unknown[], target = 7): Axis {
  const finite = iterations.filter(isFiniteNumber);
  if (finite.length === 0) return { domain: [0, 1], ticks: [0, 1] };
  const lo = Math.min(...finite);
  const hi = Math.max(...finite);
  if (lo === hi) return { domain: [lo - 1, hi + 1], ticks: [lo] };
  const ticks = niceTicks(lo, hi, target).filter((t) => Number.isInteger(t) && t >= lo && t <= hi);
  if (ticks[0] !== lo && (ticks.length === 0 || ticks[0] - lo >= (hi - lo) / 14)) ticks.unshift(lo);
  return { domain: [lo, hi], ticks };
}

function percentile(sorted: readonly number[], p: number): number {
  const pos = (sorted.length - 1) * p;
  const below = Math.floor(pos);
  const above = Math.ceil(pos);
  return sorted[below] + (sorted[above] - sorted[below]) * (pos - below);
}

export function objectiveAxis(objectives: readonly unknown[], bestSoFar: readonly number[]): Axis {
  const sorted = objectives.filter(isFiniteNumber).sort((a, b) => a - b);
  if (sorted.length === 0) {
    const ticks = niceTicks(0, 1);
    return { domain: [0, 1], ticks };
  }
  const lo = Math.min(percentile(sorted, 0.1), ...bestSoFar);
  const hi = Math.max(percentile(sorted, 0.9), ...bestSoFar);
  const span = hi - lo || Math.abs(hi) * 0.1 || 1;
  const ticks = niceTicks(lo - span * 0.04, hi + span * 0.04, 5);
  return { domain: [ticks[0], ticks[ticks.length - 1]], ticks };
}

interface ConvergencePoint {
  iteration: number;
  objective: number;
  best: number;
}

export function convergencePoints(history: readonly HistoryEntry[], objective: string | null | undefined, catalogue: MetricCatalogue): ConvergencePoint[] {
  const out: ConvergencePoint[] = [];
  let best: number | undefined;
  for (const h of history) {
    if (!isFiniteNumber(h.objective_value)) continue;
    const v = h.objective_value;
    if (best === undefined || isBetterObjective(objective, v, best, catalogue)) best = v;
    out.push({ iteration: Number(h.iteration), objective: v, best });
  }
  return out;
}

export function clippedNote(count: number): string | null {
  if (count <= 0) return null;
  return `${count === 1 ? "1 run scored" : `${count} runs scored`} outside this range and ${count === 1 ? "is" : "are"} cut off, so the runs near the best stay readable.`;
}

interface ParameterSeries {
  key: string;
  label: string;
  min: number;
  max: number;
}

/** The series of the parameter chart: the keys of the first entry with parameters, class keys of a grouped parameter once. */
export function parameterSeries(history: readonly HistoryEntry[], grouped: readonly string[]): ParameterSeries[] {
  const first = history.find((h) => h.parameters && Object.keys(h.parameters).length > 0);
  if (!first?.parameters) return [];
  const groupSet = new Set(grouped);
  const seenBase = new Set<string>();
  const keys: { key: string; label: string }[] = [];
  for (const key of Object.keys(first.parameters)) {
    const at = key.indexOf("::");
    const base = at >= 0 ? key.slice(0, at) : undefined;
    if (base !== undefined && groupSet.has(base)) {
      if (seenBase.has(base)) continue;
      seenBase.add(base);
      keys.push({ key, label: `${base} (all classes)` });
    } else keys.push({ key, label: key });
  }
  const out: ParameterSeries[] = [];
  for (const { key, label } of keys) {
    let min = Infinity;
    let max = -Infinity;
    for (const h of history) {
      const v = h.parameters?.[key];
      if (isFiniteNumber(v)) {
        if (v < min) min = v;
        if (v > max) max = v;
      }
    }
    if (min === Infinity) out.push({ key, label, min: NaN, max: NaN });
    else out.push({ key, label, min, max: max === min ? min + 1 : max });
  }
  return out;
}

export type ParameterMode = "best" | "tried";

/** One point per entry: the fraction of each series' range, and the raw value under "raw:" + index. */
export function parameterPoints(
  history: readonly HistoryEntry[],
  series: readonly ParameterSeries[],
  objective: string | null | undefined,
  mode: ParameterMode,
  catalogue: MetricCatalogue,
): Record<string, number | null>[] {
  const out: Record<string, number | null>[] = [];
  let best: { value: number; parameters: Record<string, unknown> } | undefined;
  for (const h of history) {
    if (h.parameters && isFiniteNumber(h.objective_value) && (!best || isBetterObjective(objective, h.objective_value, best.value, catalogue))) {
      best = { value: h.objective_value, parameters: h.parameters };
    }
    const set = mode === "tried" ? h.parameters : best?.parameters;
    const point: Record<string, number | null> = { iteration: Number(h.iteration) };
    series.forEach((s, i) => {
      const v = set?.[s.key];
      if (isFiniteNumber(v) && Number.isFinite(s.min)) {
        point[`p${i}`] = (v - s.min) / (s.max - s.min);
        point[`raw${i}`] = v;
      } else point[`p${i}`] = null;
    });
    out.push(point);
  }
  return mode === "best" ? keepChanges(out, series.length) : out;
}

/**
 * The best set holds between improvements, so a step line through the points
 * where it changes (and the last one) draws the same line as through them all.
 */
function keepChanges(points: Record<string, number | null>[], n: number): Record<string, number | null>[] {
  const same = (a: Record<string, number | null>, b: Record<string, number | null>) => {
    for (let i = 0; i < n; i++) if (a[`p${i}`] !== b[`p${i}`]) return false;
    return true;
  };
  return points.filter((p, i) => i === 0 || i === points.length - 1 || !same(p, points[i - 1]));
}
