// A scrolling list that draws only the rows in view (and a few around them).
// Rows may wrap to any height: each drawn row is measured, the others count
// with an estimate until they have been seen.
import * as React from "react";
import { cn } from "@/lib/cn";
import { rowOffsets, visibleRange } from "@/lib/windowing";

export interface WindowedListHandle {
  scrollToEnd: () => void;
  /** Brings a row into the middle of the view. */
  scrollToRow: (index: number) => void;
}

interface WindowedListProps extends Omit<React.ComponentProps<"div">, "children" | "ref"> {
  count: number;
  renderRow: (index: number) => React.ReactNode;
  estimatedRowHeight?: number;
  overscan?: number;
  /** Asked after every change of rows or heights: keep the view at the end? */
  followEnd?: () => boolean;
  handleRef?: React.Ref<WindowedListHandle>;
  innerClassName?: string;
}

/**
 * The band of a scrolling element that is in view: measured when it is laid
 * out and resized (while `active`), and again on each `update` (after a scroll).
 */
export function useScrollBand(scroller: React.RefObject<HTMLElement | null>, active = true) {
  const [band, setBand] = React.useState({ top: 0, height: 0 });
  const update = React.useCallback(() => {
    const el = scroller.current;
    if (el) setBand({ top: el.scrollTop, height: el.clientHeight });
  }, [scroller]);
  React.useLayoutEffect(() => {
    if (!active || !scroller.current) return;
    update();
    if (typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(update);
    ro.observe(scroller.current);
    return () => ro.disconnect();
  }, [active, scroller, update]);
  return { band, update };
}

export function WindowedList({
  count,
  renderRow,
  estimatedRowHeight = 20,
  overscan = 12,
  followEnd,
  handleRef,
  className,
  innerClassName,
  onScroll,
  ...props
}: WindowedListProps) {
  const scroller = React.useRef<HTMLDivElement | null>(null);
  const heights = React.useRef<(number | undefined)[]>([]);
  const [version, setVersion] = React.useState(0);
  const { band, update: updateBand } = useScrollBand(scroller);

  const offsets = React.useMemo(
    () => rowOffsets(heights.current, count, estimatedRowHeight),
    // `version` counts the measurements that changed a height.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [count, estimatedRowHeight, version],
  );
  const [start, end] = visibleRange(offsets, band.top, band.height, overscan);

  const rowObserver = React.useMemo(
    () =>
      typeof ResizeObserver === "undefined"
        ? null
        : new ResizeObserver((entries) => {
            let changed = false;
            for (const e of entries) {
              const el = e.target as HTMLElement;
              const i = Number(el.dataset.row);
              const h = el.offsetHeight;
              if (h > 0 && heights.current[i] !== h) {
                heights.current[i] = h;
                changed = true;
              }
            }
            if (changed) setVersion((v) => v + 1);
          }),
    [],
  );
  React.useEffect(() => () => rowObserver?.disconnect(), [rowObserver]);

  const scrollToEnd = React.useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTop = el.scrollHeight;
    updateBand();
  }, [updateBand]);

  React.useLayoutEffect(() => {
    if (followEnd?.()) scrollToEnd();
  }, [offsets, followEnd, scrollToEnd]);

  React.useImperativeHandle(
    handleRef,
    () => ({
      scrollToEnd,
      scrollToRow: (index: number) => {
        const el = scroller.current;
        if (!el || index < 0 || index >= count) return;
        const mid = (offsets[index]! + offsets[index + 1]!) / 2;
        el.scrollTop = Math.max(0, mid - el.clientHeight / 2);
        updateBand();
      },
    }),
    [scrollToEnd, offsets, count, updateBand],
  );

  const rows: React.ReactNode[] = [];
  for (let i = start; i < end; i++) {
    rows.push(
      <div
        key={i}
        data-row={i}
        ref={(el) => {
          if (!el || !rowObserver) return;
          rowObserver.observe(el);
          return () => rowObserver.unobserve(el);
        }}
      >
        {renderRow(i)}
      </div>,
    );
  }

  return (
    <div
      ref={scroller}
      className={cn("overflow-y-auto", className)}
      onScroll={(e) => {
        updateBand();
        onScroll?.(e);
      }}
      {...props}
    >
      <div style={{ height: offsets[count], position: "relative" }}>
        <div className={innerClassName} style={{ position: "absolute", top: 0, left: 0, right: 0, transform: `translateY(${offsets[start] ?? 0}px)` }}>
          {rows}
        </div>
      </div>
    </div>
  );
}
