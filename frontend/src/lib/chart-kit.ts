// Chart arithmetic shared by the charts: nice ticks and the series colours.

/** Ticks on a 1-2-5 step covering min..max; non-finite ends give [0, 1]. */
export function niceTicks(min: number, max: number, count = 5): number[] {
  if (!Number.isFinite(min) || !Number.isFinite(max)) return [0, 1];
  let lo = Math.min(min, max);
  let hi = Math.max(min, max);
  if (lo === hi) {
    const pad = lo === 0 ? 1 : Math.abs(lo) * 0.1;
    lo -= pad;
    hi += pad;
  }
  const raw = (hi - lo) / Math.max(count - 1, 1);
  const mag = 10 ** Math.floor(Math.log10(raw));
  const s = raw / mag;
  const step = (s >= 5 ? 10 : s >= 2 ? 5 : 2) * mag;
  const first = Math.floor(lo / step) * step;
  const last = Math.ceil(hi / step) * step;
  const out: number[] = [];
  for (let v = first; v <= last + step / 2; v += step) out.push(Number(v.toPrecision(12)));
  return out;
}

export const KIT_PALETTE = ["#2a78d6", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"];

/** Own colour first; observed series take the observed colour; the rest step through the palette. */
export function kitSeriesColours(series: readonly { name: string; color?: string; role?: string }[], palette: readonly string[], observed: string): string[] {
  const colours = palette.length ? palette : KIT_PALETTE;
  let next = 0;
  return series.map((s) => {
    const isObserved = s.role === "observed" || /^observed\b/i.test(s.name);
    if (s.color) {
      if (!isObserved) next++;
      return s.color;
    }
    if (isObserved) return observed;
    return colours[next++ % colours.length];
  });
}
