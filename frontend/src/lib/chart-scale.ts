// The scales of the statistics charts; their ticks come from the chart kit.

import { niceTicks } from "./chart-kit";

export { niceTicks };

/**
 * Every how many category labels one is shown, as Recharts' numeric interval
 * (that many skipped between two shown), so that labels `widest` pixels wide
 * keep `gap` pixels apart over a plot `plotWidth` wide. Points sit on the
 * ends of count − 1 equal steps; bands (`band`) fill count equal slots.
 */
export function categoryLabelInterval(count: number, widest: number, plotWidth: number, gap: number, band: boolean): number {
  const slots = band ? count : count - 1;
  if (slots < 1) return 0;
  const step = Math.max(1, plotWidth) / slots;
  return Math.max(0, Math.ceil((widest + gap) / step) - 1);
}

export interface LineSeries {
  name: string;
  values: readonly number[];
  dashed?: boolean;
  /** Drawn across the labels where it has no value (a series sampled at its own dates). */
  joined?: boolean;
}
export interface LineBand {
  name: string;
  lower: readonly number[];
  upper: readonly number[];
}

/** The smallest and largest finite values from start to end, null when there are none. */
function extent(values: readonly number[], start: number, end: number): [number | null, number | null] {
  let a: number | null = null;
  let z: number | null = null;
  for (let i = start; i < end; i++) {
    const v = values[i];
    if (typeof v !== "number" || !Number.isFinite(v)) continue;
    if (a === null || v < a) a = v;
    if (z === null || v > z) z = v;
  }
  return [a, z];
}

/**
 * The rows a line chart draws: one per label, or past maxPoints labels the
 * highs and then the lows of equal runs of points, so peaks stay drawn. Each
 * row holds s{k} for series k and b{k} = [lower, upper] for band k; a value
 * that is not finite is null and breaks the line.
 */
export function lineChartRows(labels: readonly string[], series: readonly LineSeries[], bands: readonly LineBand[], maxPoints: number) {
  const rows: Record<string, unknown>[] = [];
  let lowest = Infinity;
  let highest = -Infinity;
  const see = (v: number | null) => {
    if (v === null) return;
    if (v < lowest) lowest = v;
    if (v > highest) highest = v;
  };
  const run = labels.length > maxPoints ? Math.ceil(labels.length / Math.max(1, Math.floor(maxPoints / 2))) : 1;
  for (let start = 0; start < labels.length; start += run) {
    const end = Math.min(labels.length, start + run);
    const high: Record<string, unknown> = { label: labels[start] };
    const low: Record<string, unknown> = { label: labels[Math.min(end - 1, start + Math.floor(run / 2))] };
    series.forEach((s, k) => {
      const [a, z] = extent(s.values, start, end);
      see(a);
      see(z);
      high[`s${k}`] = z;
      low[`s${k}`] = a;
    });
    bands.forEach((b, k) => {
      const a = extent(b.lower, start, end)[0];
      const z = extent(b.upper, start, end)[1];
      see(a);
      see(z);
      high[`b${k}`] = low[`b${k}`] = a === null || z === null ? null : [a, z];
    });
    rows.push(high);
    if (run > 1) rows.push(low);
  }
  return { rows, lowest, highest };
}
