// The legend of a chart drawn beside it, as Recharts draws its own.
import type * as React from "react";
import { DefaultLegendContent, type LegendPayload } from "recharts";
import { cn } from "@/lib/cn";

/** Legend items in Recharts' own order: by name. */
const sortedByName = (items: readonly LegendPayload[]) =>
  [...items].sort((a, b) => ((a.value ?? "") < (b.value ?? "") ? -1 : (a.value ?? "") > (b.value ?? "") ? 1 : 0));

/**
 * The legend beside a chart, drawn as Recharts draws its own but outside the
 * chart: a legend inside is measured after the chart is drawn, and its size
 * then draws the whole chart again. Under the chart by default; `vertical`
 * stacks its items, for a legend at the chart's right.
 */
export function ChartLegend({
  items,
  margin,
  iconType,
  iconSize,
  paddingTop,
  vertical = false,
  style,
}: {
  items: readonly LegendPayload[];
  margin: { left?: number; right?: number; top?: number; bottom?: number };
  iconType?: "circle";
  iconSize?: number;
  paddingTop?: number;
  vertical?: boolean;
  style?: React.CSSProperties;
}) {
  return (
    <div
      className={cn("recharts-legend-wrapper shrink-0", vertical ? "self-center" : "text-center")}
      style={{
        fontSize: 12,
        paddingTop,
        marginLeft: margin.left,
        marginRight: margin.right,
        marginTop: margin.top,
        marginBottom: margin.bottom,
        ...style,
      }}
    >
      <DefaultLegendContent
        payload={sortedByName(items)}
        iconType={iconType}
        iconSize={iconSize}
        layout={vertical ? "vertical" : "horizontal"}
        align={vertical ? "right" : "center"}
        verticalAlign={vertical ? "middle" : "bottom"}
      />
    </div>
  );
}
