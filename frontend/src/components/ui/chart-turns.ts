// The turns in which charts draw: one step of one chart per task, in the order
// they ask, so that a view with several charts, or a chart of many series,
// draws in turn instead of in one long task that holds up the page.
import * as React from "react";
import { flushSync } from "react-dom";

const waitingCharts: (() => void)[] = [];
let turnScheduled = false;
function scheduleChartTurn() {
  if (turnScheduled) return;
  turnScheduled = true;
  setTimeout(() => {
    turnScheduled = false;
    waitingCharts.shift()?.();
    if (waitingCharts.length > 0) scheduleChartTurn();
  }, 0);
}

/** Runs `step` in a task of its own when its turn comes; the answer takes it back before then. */
export function inChartTurn(step: () => void): () => void {
  waitingCharts.push(step);
  scheduleChartTurn();
  return () => {
    const i = waitingCharts.indexOf(step);
    if (i >= 0) waitingCharts.splice(i, 1);
  };
}

/**
 * How many turns a chart has had since it drew its axes and grid, counted up
 * to `needed`, each turn in a task of its own; Infinity once it has had them
 * all, so that series given later are drawn at once. Laying out every series
 * in the same task as the chart itself held up the page for as long as the
 * slowest chart took.
 */
export function useChartTurns(drawn: boolean, needed: number): number {
  const [turns, setTurns] = React.useState(0);
  const complete = React.useRef(false);
  if (turns >= needed && drawn) complete.current = true;
  const waiting = drawn && !complete.current && turns < needed;
  React.useEffect(() => {
    if (!waiting) return;
    return inChartTurn(() => flushSync(() => setTurns((n) => n + 1)));
  }, [waiting, turns]);
  return complete.current ? Number.POSITIVE_INFINITY : turns;
}

/**
 * The shape of a line or band whose turn to be drawn has not come. A chart
 * first has all its series in it without drawing them, so that its axes are
 * final, and then draws a few of them a turn: a series not yet drawn costs
 * little, and a turn then lays out only the series of that turn. (A line
 * chart over categories adds its series a few a turn too: each changes the
 * category axis, and every series in the chart is then laid out again.)
 */
export const notYetDrawn = () => null;
