import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { readChartStyle } from "@/lib/chart-style";
import { TimeChart } from "./chart-frame";

const theme = {
  palette: ["#111111"],
  chrome: { tick: "#000", grid: "#ccc", reference: "#999", observed: "#000", tooltipBackground: "#fff", tooltipBorder: "#ccc", tooltipText: "#000" },
  key: "t",
} as unknown as Parameters<typeof TimeChart>[0]["theme"];

const chart = (drawing: boolean | undefined) =>
  renderToStaticMarkup(
    <TimeChart
      rows={[{ timestamp: "2001-01-01", a: 1 }]}
      lines={[{ key: "a", name: "A", color: "#111111" }]}
      height={200}
      style={readChartStyle(undefined)}
      theme={theme}
      tickDate={String}
      titleDate={String}
      formatValue={String}
      formatTick={String}
      drawing={drawing}
    />,
  );

describe("the hydrograph while it draws", () => {
  it("says it is drawing until its lines are drawn", () => {
    expect(chart(true)).toContain("Drawing…");
    // Before the chart has measured its width nothing is drawn yet either.
    expect(chart(undefined)).toContain('data-testid="chart-drawing"');
  });
});
