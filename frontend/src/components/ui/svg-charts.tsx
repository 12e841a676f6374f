// A radar chart drawn straight as SVG for compact figures. It draws every
// point it is given; callers pass short series.
import * as React from "react";
import { KIT_PALETTE, kitSeriesColours } from "@/lib/chart-kit";
import { cn } from "@/lib/cn";
import { chartChromeColors, chartSeriesColors, type ChartChromeColors } from "@/theme/chart-palette";
import { useAppearanceRevision } from "@/theme/AppearanceProvider";
import { useResolvedTheme } from "@/theme/ThemeProvider";
import { isFiniteNumber } from "@/lib/numbers";

/** Theme colours read again when the theme or the appearance changes. */
function useKitTheme(): { palette: string[]; chrome: ChartChromeColors } {
  const resolved = useResolvedTheme();
  const revision = useAppearanceRevision();
  return React.useMemo(() => {
    const palette = chartSeriesColors();
    return { palette: palette.length ? palette : KIT_PALETTE, chrome: chartChromeColors() };
  }, [resolved, revision]); // eslint-disable-line react-hooks/exhaustive-deps
}

function Frame({ children, className, ...rest }: React.ComponentProps<"div">) {
  return (
    <div data-slot="svg-chart" className={cn("relative rounded-lg border bg-card p-3 text-card-foreground", className)} {...rest}>
      {children}
    </div>
  );
}

function Legend({ items }: { items: { name: string; color: string; dashed?: boolean; band?: boolean }[] }) {
  if (items.length < 2) return null;
  return (
    <ul className="mt-2 flex flex-wrap justify-center gap-x-4 gap-y-1 text-[11px] text-muted-foreground">
      {items.map((i) => (
        <li key={i.name} className="flex items-center gap-1.5">
          {i.band ? (
            <span className="h-2.5 w-4 rounded-sm" style={{ background: i.color, opacity: 0.3 }} />
          ) : i.dashed ? (
            <svg width="16" height="4" aria-hidden>
              <line x1="0" y1="2" x2="16" y2="2" stroke={i.color} strokeWidth="2" strokeDasharray="4 2" />
            </svg>
          ) : (
            <span className="size-2 rounded-full" style={{ background: i.color }} />
          )}
          {i.name}
        </li>
      ))}
    </ul>
  );
}

// ---------- radar ----------

export function SvgRadarChart({
  axes,
  series,
  size = 360,
}: {
  axes: readonly string[];
  series: readonly { name: string; values: readonly unknown[]; color?: string }[];
  size?: number;
}) {
  const { palette, chrome } = useKitTheme();
  const colours = kitSeriesColours(series, palette, chrome.observed);
  const c = size / 2;
  const r = 0.34 * size;
  const n = Math.max(1, axes.length);
  const at = (i: number, f: number): [number, number] => {
    const a = (2 * Math.PI * i) / n - Math.PI / 2;
    return [c + Math.cos(a) * r * f, c + Math.sin(a) * r * f];
  };
  const ring = (f: number) => axes.map((_, i) => at(i, f).join(",")).join(" ");
  return (
    <Frame>
      <svg
        data-chart="radar"
        viewBox={`0 0 ${size} ${size}`}
        className="mx-auto block max-h-[420px] w-full"
        role="img"
        aria-label={`Radar chart for ${series.map((s) => s.name).join(", ")}`}
        fontSize={11}
      >
        {[0.25, 0.5, 0.75, 1].map((f) => (
          <polygon key={f} points={ring(f)} fill="none" stroke={chrome.grid} />
        ))}
        {axes.map((a, i) => {
          const [x, y] = at(i, 1);
          const [lx, ly] = at(i, 1.15);
          return (
            <g key={`${a}-${i}`}>
              <line x1={c} y1={c} x2={x} y2={y} stroke={chrome.grid} />
              <text x={lx} y={ly} textAnchor={Math.abs(lx - c) < 1 ? "middle" : lx > c ? "start" : "end"} dy="0.32em" fill={chrome.tick}>
                {a}
              </text>
            </g>
          );
        })}
        {series.map((s, k) => (
          <polygon
            key={s.name}
            points={axes.map((_, i) => at(i, Math.min(1, Math.max(0, isFiniteNumber(s.values[i]) ? (s.values[i] as number) : 0))).join(",")).join(" ")}
            fill={colours[k]}
            fillOpacity={0.12}
            stroke={colours[k]}
            strokeWidth={2}
          >
            <title>{s.name}</title>
          </polygon>
        ))}
      </svg>
      <Legend items={series.map((s, k) => ({ name: s.name, color: colours[k] }))} />
    </Frame>
  );
}
