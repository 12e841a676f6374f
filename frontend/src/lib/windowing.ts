// Which rows of a long list are in view: the top offset of every row from the
// heights measured so far (an estimate for the rest) and the range of rows
// that meet the visible band, with a few more on each side.

/** Top offsets of rows 0..count, the last one being the total height. */
export function rowOffsets(measured: readonly (number | undefined)[], count: number, estimate: number): Float64Array {
  const out = new Float64Array(count + 1);
  for (let i = 0; i < count; i++) out[i + 1] = out[i]! + (measured[i] ?? estimate);
  return out;
}

/** The row whose span holds `y` (the last row for a `y` beyond the end). */
function rowAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Rows [start, end) to draw for a band from `top` of `height` pixels. */
export function visibleRange(offsets: Float64Array, top: number, height: number, overscan: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, 0];
  const first = rowAt(offsets, Math.max(0, top));
  const last = rowAt(offsets, Math.max(0, top + Math.max(height, 1) - 1));
  return [Math.max(0, first - overscan), Math.min(count, last + 1 + overscan)];
}
