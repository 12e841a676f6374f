// What several Results views show alike: the way to the Run page and
// the load-error line; and the wait for a view's first frame.
import * as React from "react";
import { Link } from "react-router";
import { describeApiError } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";

export function GoToRun({ projectId }: { projectId: string }) {
  return (
    <Button asChild variant="outline" size="sm">
      <Link to={`/project/${projectId}/run`}>Go to Run</Link>
    </Button>
  );
}

/** "Could not load …: message" in place of the data it names. */
export function LoadError({ subject, error }: { subject: string; error: unknown }) {
  const message = error instanceof Error && error.message ? describeApiError(error) : "An error occurred";
  return <ErrorAlert title={`Could not load ${subject}: ${message}`} />;
}

/**
 * The width in pixels the water-balance series are asked for: the window's,
 * rounded up to a step of 256 so that small resizes reuse the answer.
 */
export function balanceChartWidth(): number {
  const w = typeof window === "undefined" ? 1024 : window.innerWidth;
  return Math.max(256, Math.ceil(w / 256) * 256);
}

/**
 * False for the first frame of a view, so that what is around its chart is on
 * screen before the chart is made; the chart is then made in steps the page
 * can interleave with others (a transition).
 */
export function useAfterFirstFrame() {
  const [after, setAfter] = React.useState(false);
  React.useEffect(() => {
    const frame = requestAnimationFrame(() => React.startTransition(() => setAfter(true)));
    return () => cancelAnimationFrame(frame);
  }, []);
  return after;
}
