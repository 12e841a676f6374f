// The arithmetic of the small SVG charts: nice ticks, value texts, the
// smallest and largest finite values, label texts and the series colours.

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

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

export function finiteMin(values: Iterable<unknown>): number | undefined {
  let m: number | undefined;
  for (const v of values) if (isNum(v) && (m === undefined || v < m)) m = v;
  return m;
}

export function finiteMax(values: Iterable<unknown>): number | undefined {
  let m: number | undefined;
  for (const v of values) if (isNum(v) && (m === undefined || v > m)) m = v;
  return m;
}

const GROUPED = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });

/** The kit's value text: grouped integers, fewer decimals as values grow. */
export function kitValue(value: unknown): string {
  if (!isNum(value)) return "—";
  const a = Math.abs(value);
  if (Number.isInteger(value) || a >= 1000) return GROUPED.format(value);
  if (a >= 10) return value.toFixed(1);
  if (a >= 1 || a === 0) return value.toFixed(2);
  return String(Number(value.toPrecision(2)));
}

/** Left margin: room for the longest tick text, and for the title when there is one. */
export const leftMargin = (tickTexts: readonly string[], hasTitle: boolean) =>
  6.5 * Math.max(0, ...tickTexts.map((t) => t.length)) + (hasTitle ? 30 : 12);

const MIDNIGHT = /([T ])00:00(:00(\.0+)?)?Z?$/;

/** A position label: a midnight time is dropped, and the rest cut to 16 characters. */
export function kitLabel(label: string): string {
  const m = label.match(MIDNIGHT);
  const text = m ? label.slice(0, m.index) : label;
  return text.length > 16 ? `${text.slice(0, 15)}…` : text;
}

export const cutText = (text: string, n: number) => (text.length > n ? `${text.slice(0, Math.max(1, n - 1))}…` : text);

/** Which positions get an X text: every k-th, and the last, which replaces a neighbour closer than k. */
export function labelPositions(count: number, plotWidth: number, longest: number): number[] {
  if (count <= 0) return [];
  const per = 1.5 * 6.6 * Math.max(longest, 4) + 12;
  const fit = Math.max(2, Math.floor(plotWidth / per));
  const k = Math.ceil(count / Math.max(fit, 2));
  const out: number[] = [];
  for (let i = 0; i < count; i += k) out.push(i);
  const last = count - 1;
  if (out[out.length - 1] !== last) {
    if (out.length > 1 && last - out[out.length - 1] < k) out.pop();
    out.push(last);
  }
  return out;
}

export const KIT_PALETTE = ["#2a78d6", "#eb6834", "#1baf7a", "#eda100", "#e87ba4"];

/** Own colour first; observed series take the observed colour; the rest step through the palette. */
export function kitSeriesColours(
  series: readonly { name: string; color?: string; role?: string }[],
  palette: readonly string[],
  observed: string,
): string[] {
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

/** Segments of a line between non-finite values, as lists of [position, value]. */
export function lineSegments(values: readonly unknown[]): [number, number][][] {
  const out: [number, number][][] = [];
  let cur: [number, number][] = [];
  values.forEach((v, i) => {
    if (isNum(v)) cur.push([i, v]);
    else if (cur.length) {
      out.push(cur);
      cur = [];
    }
  });
  if (cur.length) out.push(cur);
  return out;
}
