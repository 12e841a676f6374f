// A scatter's points drawn as one path of circles (the size recharts draws a
// scatter point at) instead of one element each: thousands of recharts
// points hold the page for seconds. The points are drawn the frame after
// their chart, so neither holds the page for long; the point under the
// pointer is found from the positions drawn, for the view's own tooltip.
import * as React from "react";
import { usePlotArea } from "recharts";

export type ScatterPoint = { observed: number; simulated: number };

/** The data of the empty recharts scatter that makes the chart's axes a scatter's. */
export const NO_POINTS: ScatterPoint[] = [];

const RADIUS = Math.sqrt(64 / Math.PI);

/** Inside a ScatterChart whose axes both run from 0 to `top`: the points, observed across and simulated up. */
export function ScatterDots({
  points,
  top,
  fill,
  opacity,
  at,
  testId,
}: {
  points: readonly ScatterPoint[];
  top: number;
  fill: string;
  opacity: number;
  /** Receives the drawn positions, x and y by turns, in the order of `points`. */
  at: React.RefObject<Float64Array>;
  testId: string;
}) {
  const area = usePlotArea();
  const [ready, setReady] = React.useState(false);
  React.useEffect(() => {
    const frame = requestAnimationFrame(() => React.startTransition(() => setReady(true)));
    return () => cancelAnimationFrame(frame);
  }, []);
  const { x = 0, y = 0, width = 0, height = 0 } = area ?? {};
  const d = React.useMemo(() => {
    if (!ready || width <= 0 || height <= 0 || !(top > 0)) return "";
    const xy = new Float64Array(points.length * 2);
    const r = RADIUS.toFixed(2);
    const arc = `a${r},${r} 0 1,0 ${(2 * RADIUS).toFixed(2)},0a${r},${r} 0 1,0 ${(-2 * RADIUS).toFixed(2)},0`;
    const parts: string[] = [];
    for (let i = 0; i < points.length; i++) {
      const px = x + (points[i].observed / top) * width;
      const py = y + height - (points[i].simulated / top) * height;
      xy[2 * i] = px;
      xy[2 * i + 1] = py;
      parts.push(`M${(px - RADIUS).toFixed(1)},${py.toFixed(1)}${arc}`);
    }
    at.current = xy;
    return parts.join("");
  }, [ready, points, top, x, y, width, height, at]);
  if (!d) return null;
  return <path d={d} fill={fill} fillOpacity={opacity} data-testid={testId} data-points={points.length} />;
}

/** The point under the pointer over a chart that holds ScatterDots: its index and where it is drawn. */
export function useScatterHover() {
  const at = React.useRef(new Float64Array(0));
  const [hover, setHover] = React.useState<{ i: number; left: number; top: number } | null>(null);
  const onMouseMove = React.useCallback((e: React.MouseEvent<HTMLElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const px = e.clientX - box.left;
    const py = e.clientY - box.top;
    const xy = at.current;
    let best = -1;
    let bestD = (RADIUS + 2) ** 2;
    for (let i = 0; i < xy.length / 2; i++) {
      const d = (xy[2 * i] - px) ** 2 + (xy[2 * i + 1] - py) ** 2;
      if (d <= bestD) {
        bestD = d;
        best = i;
      }
    }
    setHover((h) => (best < 0 ? null : h?.i === best ? h : { i: best, left: xy[2 * best], top: xy[2 * best + 1] }));
  }, []);
  const onMouseLeave = React.useCallback(() => setHover(null), []);
  return { at, hover, handlers: { onMouseMove, onMouseLeave } };
}
