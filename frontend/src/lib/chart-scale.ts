// Axis ticks of the charts: round steps of 2, 5 or 10 times a power of ten.

const round12 = (v: number) => Number(v.toPrecision(12));

export function niceTicks(lowest: number, highest: number, count = 5): number[] {
  if (!Number.isFinite(lowest) || !Number.isFinite(highest)) return [0, 1];
  let lo = lowest;
  let hi = highest;
  if (lo === hi) {
    const pad = Math.abs(lo) / 10 || 1;
    lo -= pad;
    hi += pad;
  }
  const raw = (hi - lo) / (count - 1);
  const power = 10 ** Math.floor(Math.log10(raw));
  const mantissa = raw / power;
  const step = (mantissa < 2 ? 2 : mantissa < 5 ? 5 : 10) * power;
  const start = Math.floor(lo / step) * step;
  const steps = Math.round((Math.ceil(hi / step) * step - start) / step);
  return Array.from({ length: steps + 1 }, (_, i) => round12(start + i * step));
}

export function seriesMin(values: readonly number[], fallback: number): number {
  return values.length === 0 ? fallback : values.reduce((a, b) => (b < a ? b : a), Infinity);
}

export function seriesMax(values: readonly number[], fallback: number): number {
  return values.length === 0 ? fallback : values.reduce((a, b) => (b > a ? b : a), -Infinity);
}
