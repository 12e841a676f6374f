// Round tick values for a numeric chart axis.

/** Ticks on a 2-5-10 step covering lo..hi; non-finite ends give [0, 1]. */
export function niceTicks(lo: number, hi: number, count = 5): number[] {
  if (!Number.isFinite(lo) || !Number.isFinite(hi)) return [0, 1];
  if (lo === hi) {
    const pad = Math.abs(lo) * 0.1 || 1;
    lo -= pad;
    hi += pad;
  }
  const raw = (hi - lo) / Math.max(count - 1, 1);
  const power = 10 ** Math.floor(Math.log10(raw));
  const q = raw / power;
  const step = (q < 2 ? 2 : q < 5 ? 5 : 10) * power;
  const first = Math.floor(lo / step) * step;
  const last = Math.ceil(hi / step) * step;
  const out: number[] = [];
  for (let i = 0; first + i * step <= last + step / 2; i++) out.push(Number((first + i * step).toPrecision(12)));
  return out;
}
