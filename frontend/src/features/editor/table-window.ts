// Which rows of a long table of fixed-height rows are drawn: those that meet
// the visible band, a few more on each side, and the row that holds the focus
// (so a value being typed is never taken away by a scroll), with the heights of
// the rows left out above and below.
import { rowOffsets, visibleRange } from "@/lib/windowing";

interface TableWindow {
  start: number;
  end: number;
  /** Heights of the rows not drawn above `start` and from `end` on. */
  before: number;
  after: number;
}

export function tableWindow(count: number, rowHeight: number, top: number, height: number, overscan: number, keep: number | null = null): TableWindow {
  const offsets = rowOffsets([], count, rowHeight);
  let [start, end] = visibleRange(offsets, top, height, overscan);
  if (keep !== null && keep >= 0 && keep < count) {
    start = Math.min(start, keep);
    end = Math.max(end, keep + 1);
  }
  return { start, end, before: offsets[start]!, after: offsets[count]! - offsets[end]! };
}
