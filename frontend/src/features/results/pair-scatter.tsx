// The chart of a gauge's simulated flow against its observed flow, one point
// a time step, both axes from 0 to the same round top and a dashed line of a
// perfect match: the Hydrographs view's and the Fit view's, each with its own
// frame (margins, grid, ticks and axis titles) and tooltip. The frame's
// objects are to be the same from one render to the next (memoised): the
// chart is then not drawn again as the pointer moves.
import * as React from "react";
import { CartesianGrid, ReferenceLine, ResponsiveContainer, Scatter, ScatterChart, XAxis, YAxis, type XAxisProps, type YAxisProps } from "recharts";
import { niceTicks } from "@/lib/chart-kit";
import { TooltipCard, type useChartTheme } from "./chart-frame";
import { NO_POINTS, ScatterDots, useScatterHover, type ScatterPoint } from "./scatter-points";

interface PairScatterProps<P extends ScatterPoint> {
  points: readonly P[];
  theme: ReturnType<typeof useChartTheme>;
  height: number;
  /** How many round ticks the axes aim at; the top is at least `minTop`. */
  tickCount: number;
  minTop?: number;
  margin: { top: number; right: number; bottom: number; left: number };
  /** The grid and its dashes (none for solid lines); no grid when false. */
  grid: false | { dash: string | undefined };
  tick: { fill: string; fontSize: number };
  tickFormatter: (v: number) => string;
  xLabel: XAxisProps["label"];
  yLabel: YAxisProps["label"];
  xHeight?: number;
  yWidth: number;
  name?: string;
  fill: string;
  opacity: number;
  testId: string;
  pointsTestId: string;
  /** The tooltip card of the point under the pointer; none when undefined. */
  tooltip?: (point: P) => { title: string; entries: { name: string; color: string; value: string }[] };
}

export function PairScatter<P extends ScatterPoint>(p: PairScatterProps<P>) {
  const { points, theme, minTop = 0, tickCount } = p;
  const { at, hover, handlers } = useScatterHover();
  const ticks = React.useMemo(() => {
    let m = minTop;
    for (const q of points) m = Math.max(m, q.observed, q.simulated);
    return niceTicks(0, m === 0 ? 1 : m, tickCount);
  }, [points, minTop, tickCount]);
  const top = ticks[ticks.length - 1];
  const { margin, grid, tick, tickFormatter, xLabel, yLabel, xHeight, yWidth, name, fill, opacity, pointsTestId } = p;
  // The chart is drawn again only when what it shows changes, not as the pointer moves.
  const chart = React.useMemo(() => {
    // Both axes alike: the same round ticks from 0 to the top.
    const axis = { type: "number" as const, domain: [0, top], ticks, tickFormatter, tick, stroke: theme.chrome.grid };
    return (
      <ResponsiveContainer width="100%" height="100%" key={theme.key}>
        <ScatterChart margin={margin}>
          {grid && <CartesianGrid stroke={theme.chrome.grid} strokeDasharray={grid.dash} />}
          <XAxis {...axis} dataKey="observed" name="Observed" label={xLabel} height={xHeight} />
          <YAxis {...axis} dataKey="simulated" name="Simulated" width={yWidth} label={yLabel} />
          <ReferenceLine
            segment={[
              { x: 0, y: 0 },
              { x: top, y: top },
            ]}
            stroke={theme.chrome.reference}
            strokeDasharray="4 4"
          />
          {/* An empty scatter makes the axes a scatter's; the points are the one path below. */}
          <Scatter name={name} data={NO_POINTS} isAnimationActive={false} />
          <ScatterDots points={points} top={top} fill={fill} opacity={opacity} at={at} testId={pointsTestId} />
        </ScatterChart>
      </ResponsiveContainer>
    );
  }, [theme, margin, grid, tick, tickFormatter, xLabel, yLabel, xHeight, yWidth, name, fill, opacity, pointsTestId, ticks, top, points, at]);
  const shown = p.tooltip && hover ? points[hover.i] : undefined;
  const card = shown && p.tooltip?.(shown);
  return (
    <div style={{ height: p.height }} className="relative" data-testid={p.testId} {...handlers}>
      {chart}
      {card && hover && (
        <div className="pointer-events-none absolute z-10" style={{ left: hover.left + 10, top: hover.top + 10 }}>
          <TooltipCard title={card.title} entries={card.entries} chrome={theme.chrome} />
        </div>
      )}
    </div>
  );
}
