// Small charts drawn straight as SVG for compact figures: a line chart with
// uncertainty bands, a grouped bar chart, a radar, an observed-versus-
// simulated scatter and a correlation heat map. They draw every point they
// are given; callers pass short series.
import * as React from "react";
import {
  KIT_PALETTE,
  cutText,
  finiteMax,
  finiteMin,
  kitLabel,
  kitSeriesColours,
  kitValue,
  labelPositions,
  leftMargin,
  lineSegments,
  niceTicks,
} from "@/lib/chart-kit";
import { cn } from "@/lib/cn";
import { chartChromeColors, chartSeriesColors, type ChartChromeColors } from "@/theme/chart-palette";
import { useAppearanceRevision } from "@/theme/AppearanceProvider";
import { useResolvedTheme } from "@/theme/ThemeProvider";

const isNum = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** Theme colours read again when the theme or the appearance changes. */
function useKitTheme(): { palette: string[]; chrome: ChartChromeColors } {
  const resolved = useResolvedTheme();
  const revision = useAppearanceRevision();
  return React.useMemo(() => {
    const palette = chartSeriesColors();
    return { palette: palette.length ? palette : KIT_PALETTE, chrome: chartChromeColors() };
  }, [resolved, revision]); // eslint-disable-line react-hooks/exhaustive-deps
}

/** The width of the card's content, 760 px until measured. */
function useContentWidth(): [React.RefCallback<HTMLDivElement>, number] {
  const [el, setEl] = React.useState<HTMLDivElement | null>(null);
  const [width, setWidth] = React.useState(760);
  React.useLayoutEffect(() => {
    if (!el) return;
    const read = () => setWidth(el.clientWidth || 760);
    read();
    const ro = new ResizeObserver(read);
    ro.observe(el);
    return () => ro.disconnect();
  }, [el]);
  return [setEl, width];
}

function Frame({ children, className, ...rest }: React.ComponentProps<"div">) {
  return (
    <div data-slot="svg-chart" className={cn("relative rounded-lg border bg-card p-3 text-card-foreground", className)} {...rest}>
      {children}
    </div>
  );
}

interface TipRow {
  name: string;
  value: string;
  color?: string;
}

function TipCard({ x, y, width, title, rows, chrome }: { x: number; y: number; width: number; title: string; rows: TipRow[]; chrome: ChartChromeColors }) {
  if (!rows.length) return null;
  const left = x > width * 0.6;
  return (
    <div
      role="tooltip"
      className="pointer-events-none absolute z-10 rounded-md border px-2.5 py-1.5 text-[11px] shadow-md"
      style={{ top: y, ...(left ? { right: width - x + 14 } : { left: x + 14 }), background: chrome.tooltipBg, borderColor: chrome.tooltipBorder, color: chrome.tooltipLabel }}
    >
      <div className="mb-0.5 font-medium">{title}</div>
      {rows.map((r) => (
        <div key={r.name} className="flex items-center gap-1.5 tabular-nums">
          {r.color && <span className="size-2 rounded-full" style={{ background: r.color }} />}
          <span className="flex-1">{r.name}</span>
          <span className="pl-2">{r.value}</span>
        </div>
      ))}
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

// ---------- line chart ----------

export interface KitLineSeries {
  name: string;
  values: readonly unknown[];
  color?: string;
  dashed?: boolean;
  role?: string;
}
export interface KitBand {
  name: string;
  lower: readonly unknown[];
  upper: readonly unknown[];
}

export function SvgLineChart({
  labels,
  series,
  bands = [],
  height = 320,
  xTitle,
  yTitle,
  ariaLabel,
}: {
  labels: readonly string[];
  series: readonly KitLineSeries[];
  bands?: readonly KitBand[];
  height?: number;
  xTitle?: string;
  yTitle?: string;
  ariaLabel?: string;
}) {
  const { palette, chrome } = useKitTheme();
  const [ref, width] = useContentWidth();
  const [hover, setHover] = React.useState<{ i: number; x: number; y: number } | null>(null);
  const colours = kitSeriesColours(series, palette, chrome.observed);
  const all = [...series.flatMap((s) => s.values), ...bands.flatMap((b) => [...b.lower, ...b.upper])];
  const ticks = niceTicks(finiteMin(all) ?? 0, finiteMax(all) ?? 1);
  const tickTexts = ticks.map(kitValue);
  const m = { top: 12, right: 16, bottom: xTitle ? 44 : 28, left: leftMargin(tickTexts, Boolean(yTitle)) };
  const pw = Math.max(1, width - m.left - m.right);
  const ph = Math.max(1, height - m.top - m.bottom);
  const P = Math.max(labels.length, ...series.map((s) => s.values.length));
  const xAt = (i: number) => m.left + (P <= 1 ? pw / 2 : (i / (P - 1)) * pw);
  const lo = ticks[0];
  const hi = ticks[ticks.length - 1];
  const yAt = (v: number) => m.top + ph - ((v - lo) / (hi - lo || 1)) * ph;
  const shown = labels.map(kitLabel);
  const positions = labelPositions(labels.length, pw, Math.max(0, ...shown.map((l) => l.length)));
  const bandColour = colours.find((_, i) => series[i].role !== "observed" && !/^observed\b/i.test(series[i].name)) ?? palette[0];
  const orderedBands = [...bands].sort((a, b) => width_(b) - width_(a));
  function width_(b: KitBand) {
    let s = 0;
    b.lower.forEach((l, i) => {
      const u = b.upper[i];
      if (isNum(l) && isNum(u)) s += u - l;
    });
    return s;
  }
  const onMove = (e: React.MouseEvent<SVGSVGElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - box.left;
    const i = P <= 1 ? 0 : Math.round(((x - m.left) / pw) * (P - 1));
    setHover(i >= 0 && i < P ? { i, x, y: e.clientY - box.top } : null);
  };
  const tipRows: TipRow[] = hover
    ? [
        ...series.flatMap((s, k) => (isNum(s.values[hover.i]) ? [{ name: s.name, value: kitValue(s.values[hover.i]), color: colours[k] }] : [])),
        ...bands.flatMap((b) => [
          ...(isNum(b.lower[hover.i]) ? [{ name: `${b.name} lower`, value: kitValue(b.lower[hover.i]) }] : []),
          ...(isNum(b.upper[hover.i]) ? [{ name: `${b.name} upper`, value: kitValue(b.upper[hover.i]) }] : []),
        ]),
      ]
    : [];
  return (
    <Frame>
      <div ref={ref} className="relative">
        <svg
          data-chart="line"
          width={width}
          height={height}
          role="img"
          aria-label={ariaLabel ?? `Line chart for ${series.map((s) => s.name).join(", ")}`}
          onMouseMove={onMove}
          onMouseLeave={() => setHover(null)}
          fontSize={11}
        >
          {ticks.map((t, i) => (
            <g key={t}>
              <line x1={m.left} x2={m.left + pw} y1={yAt(t)} y2={yAt(t)} stroke={chrome.grid} />
              <text x={m.left - 6} y={yAt(t)} dy="0.32em" textAnchor="end" fill={chrome.tick}>
                {tickTexts[i]}
              </text>
            </g>
          ))}
          <line x1={m.left} x2={m.left + pw} y1={m.top + ph} y2={m.top + ph} stroke={chrome.tick} strokeOpacity={0.5} />
          {positions.map((i, k) => (
            <text key={i} x={xAt(i)} y={m.top + ph + 16} fill={chrome.tick} textAnchor={k === 0 ? "start" : k === positions.length - 1 ? "end" : "middle"}>
              {shown[i]}
            </text>
          ))}
          {xTitle && (
            <text x={m.left + pw / 2} y={height - 6} textAnchor="middle" fill={chrome.tick}>
              {xTitle}
            </text>
          )}
          {yTitle && (
            <text transform={`translate(12 ${m.top + ph / 2}) rotate(-90)`} textAnchor="middle" fill={chrome.tick}>
              {yTitle}
            </text>
          )}
          {orderedBands.map((b, k) => {
            const idx = b.lower.map((_, i) => i).filter((i) => isNum(b.lower[i]) && isNum(b.upper[i]));
            if (idx.length < 2) return null;
            const top = idx.map((i) => `${xAt(i)},${yAt(b.upper[i] as number)}`);
            const bottom = [...idx].reverse().map((i) => `${xAt(i)},${yAt(b.lower[i] as number)}`);
            return <polygon key={b.name} points={[...top, ...bottom].join(" ")} fill={bandColour} fillOpacity={0.12 + 0.08 * k} />;
          })}
          {series.map((s, k) =>
            lineSegments(s.values).map((segment, j) => (
              <polyline
                key={`${s.name}-${j}`}
                points={segment.map(([i, v]) => `${xAt(i)},${yAt(v)}`).join(" ")}
                fill="none"
                stroke={colours[k]}
                strokeWidth={2}
                strokeLinecap="round"
                strokeLinejoin="round"
                strokeDasharray={s.dashed ? "6 4" : undefined}
              />
            )),
          )}
          {hover && (
            <g>
              <line x1={xAt(hover.i)} x2={xAt(hover.i)} y1={m.top} y2={m.top + ph} stroke={chrome.reference} strokeOpacity={0.6} />
              {series.map((s, k) =>
                isNum(s.values[hover.i]) ? <circle key={s.name} cx={xAt(hover.i)} cy={yAt(s.values[hover.i] as number)} r={4} fill={colours[k]} stroke="var(--card)" strokeWidth={2} /> : null,
              )}
            </g>
          )}
        </svg>
        {hover && <TipCard x={hover.x} y={hover.y} width={width} title={labels[hover.i] ?? String(hover.i + 1)} rows={tipRows} chrome={chrome} />}
      </div>
      <Legend items={[...series.map((s, k) => ({ name: s.name, color: colours[k], dashed: s.dashed })), ...bands.map((b) => ({ name: b.name, color: bandColour, band: true }))]} />
    </Frame>
  );
}

// ---------- bar chart ----------

export function SvgBarChart({
  categories,
  series,
  height = 340,
  xTitle,
  yTitle,
  ariaLabel,
}: {
  categories: readonly string[];
  series: readonly { name: string; values: readonly unknown[]; color?: string }[];
  height?: number;
  xTitle?: string;
  yTitle?: string;
  ariaLabel?: string;
}) {
  const { palette, chrome } = useKitTheme();
  const [ref, width] = useContentWidth();
  const [hover, setHover] = React.useState<{ c: number; x: number; y: number } | null>(null);
  const colours = kitSeriesColours(series, palette, chrome.observed);
  const all = series.flatMap((s) => s.values);
  const min = finiteMin(all);
  const max = finiteMax(all);
  const ticks = min === undefined ? niceTicks(0, 1) : niceTicks(Math.min(min, 0), Math.max(max ?? 0, 0));
  const tickTexts = ticks.map(kitValue);
  const m = { top: 12, right: 12, bottom: xTitle ? 48 : 32, left: leftMargin(tickTexts, Boolean(yTitle)) };
  const pw = Math.max(1, width - m.left - m.right);
  const ph = Math.max(1, height - m.top - m.bottom);
  const lo = ticks[0];
  const hi = ticks[ticks.length - 1];
  const yAt = (v: number) => m.top + ph - ((v - lo) / (hi - lo || 1)) * ph;
  const slot = pw / Math.max(1, categories.length);
  const gaps = 2 * Math.max(0, series.length - 1);
  const barW = Math.min(56, Math.max(2, (slot - 2 * Math.min(0.2 * slot, 16) - gaps) / Math.max(1, series.length)));
  const groupW = barW * series.length + gaps;
  const every = Math.max(1, Math.ceil(56 / slot));
  const cut = Math.max(4, Math.floor((slot * every) / 7));
  const zero = yAt(0);
  return (
    <Frame>
      <div ref={ref} className="relative">
        <svg
          data-chart="bar"
          width={width}
          height={height}
          role="img"
          aria-label={ariaLabel ?? `Bar chart for ${series.map((s) => s.name).join(", ")}`}
          fontSize={11}
          onMouseMove={(e) => {
            const box = e.currentTarget.getBoundingClientRect();
            const x = e.clientX - box.left;
            const c = Math.floor((x - m.left) / slot);
            setHover(c >= 0 && c < categories.length ? { c, x, y: e.clientY - box.top } : null);
          }}
          onMouseLeave={() => setHover(null)}
        >
          {hover && <rect x={m.left + hover.c * slot} y={m.top} width={slot} height={ph} fill="var(--muted)" opacity={0.6} />}
          {ticks.map((t, i) => (
            <g key={t}>
              <line x1={m.left} x2={m.left + pw} y1={yAt(t)} y2={yAt(t)} stroke={chrome.grid} />
              <text x={m.left - 6} y={yAt(t)} dy="0.32em" textAnchor="end" fill={chrome.tick}>
                {tickTexts[i]}
              </text>
            </g>
          ))}
          <line x1={m.left} x2={m.left + pw} y1={zero} y2={zero} stroke={chrome.tick} strokeOpacity={0.6} data-zero />
          {categories.map((c, ci) => {
            const x0 = m.left + ci * slot + (slot - groupW) / 2;
            return (
              <g key={`${c}-${ci}`}>
                {series.map((s, k) => {
                  const v = s.values[ci];
                  if (!isNum(v) || v === 0) return null;
                  const y = yAt(v);
                  const h = Math.max(1, Math.abs(y - zero));
                  return <rect key={s.name} x={x0 + k * (barW + 2)} y={v > 0 ? zero - h : zero} width={barW} height={h} rx={Math.min(3, barW / 3)} fill={colours[k]} />;
                })}
                {ci % every === 0 && (
                  <text x={m.left + ci * slot + slot / 2} y={m.top + ph + 16} textAnchor="middle" fill={chrome.tick}>
                    {cutText(c, cut)}
                  </text>
                )}
              </g>
            );
          })}
          {xTitle && (
            <text x={m.left + pw / 2} y={height - 6} textAnchor="middle" fill={chrome.tick}>
              {xTitle}
            </text>
          )}
          {yTitle && (
            <text transform={`translate(12 ${m.top + ph / 2}) rotate(-90)`} textAnchor="middle" fill={chrome.tick}>
              {yTitle}
            </text>
          )}
        </svg>
        {hover && (
          <TipCard
            x={hover.x}
            y={hover.y}
            width={width}
            title={categories[hover.c]}
            rows={series.flatMap((s, k) => (isNum(s.values[hover.c]) ? [{ name: s.name, value: kitValue(s.values[hover.c]), color: colours[k] }] : []))}
            chrome={chrome}
          />
        )}
      </div>
      <Legend items={series.map((s, k) => ({ name: s.name, color: colours[k] }))} />
    </Frame>
  );
}

// ---------- radar ----------

export function SvgRadarChart({ axes, series, size = 360 }: { axes: readonly string[]; series: readonly { name: string; values: readonly unknown[]; color?: string }[]; size?: number }) {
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
      <svg data-chart="radar" viewBox={`0 0 ${size} ${size}`} className="mx-auto block max-h-[420px] w-full" role="img" aria-label={`Radar chart for ${series.map((s) => s.name).join(", ")}`} fontSize={11}>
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
            points={axes.map((_, i) => at(i, Math.min(1, Math.max(0, isNum(s.values[i]) ? (s.values[i] as number) : 0))).join(",")).join(" ")}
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

// ---------- scatter ----------

export function SvgScatterChart({ observed, simulated, height = 320 }: { observed: readonly unknown[]; simulated: readonly unknown[]; height?: number }) {
  const { palette, chrome } = useKitTheme();
  const [ref, width] = useContentWidth();
  const [hover, setHover] = React.useState<number | null>(null);
  const pts: [number, number][] = [];
  for (let i = 0; i < Math.min(observed.length, simulated.length); i++) if (isNum(observed[i]) && isNum(simulated[i])) pts.push([observed[i] as number, simulated[i] as number]);
  const all = pts.flat();
  const ticks = niceTicks(finiteMin(all) ?? 0, finiteMax(all) ?? 1);
  const tickTexts = ticks.map(kitValue);
  const m = { top: 12, right: 16, bottom: 44, left: leftMargin(tickTexts, true) };
  const pw = Math.max(1, width - m.left - m.right);
  const ph = Math.max(1, height - m.top - m.bottom);
  const lo = ticks[0];
  const hi = ticks[ticks.length - 1];
  const xAt = (v: number) => m.left + ((v - lo) / (hi - lo || 1)) * pw;
  const yAt = (v: number) => m.top + ph - ((v - lo) / (hi - lo || 1)) * ph;
  const colour = palette[0];
  const p = hover !== null ? pts[hover] : undefined;
  return (
    <Frame>
      <div ref={ref} className="relative">
        <svg data-chart="scatter" width={width} height={height} role="img" aria-label="Observed versus simulated scatter" fontSize={11}>
          {ticks.map((t, i) => (
            <g key={t}>
              <line x1={m.left} x2={m.left + pw} y1={yAt(t)} y2={yAt(t)} stroke={chrome.grid} />
              <text x={m.left - 6} y={yAt(t)} dy="0.32em" textAnchor="end" fill={chrome.tick}>
                {tickTexts[i]}
              </text>
              <text x={xAt(t)} y={m.top + ph + 16} textAnchor="middle" fill={chrome.tick}>
                {tickTexts[i]}
              </text>
            </g>
          ))}
          <line x1={xAt(lo)} y1={yAt(lo)} x2={xAt(hi)} y2={yAt(hi)} stroke={chrome.reference} strokeOpacity={0.6} strokeDasharray="4 4" />
          {pts.map(([o, s], i) => (
            <circle key={i} cx={xAt(o)} cy={yAt(s)} r={4} fill={colour} fillOpacity={0.6} stroke="var(--card)" strokeWidth={1} onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)} />
          ))}
          <text x={m.left + pw / 2} y={height - 6} textAnchor="middle" fill={chrome.tick}>
            Observed
          </text>
          <text transform={`translate(12 ${m.top + ph / 2}) rotate(-90)`} textAnchor="middle" fill={chrome.tick}>
            Simulated
          </text>
        </svg>
        {p && hover !== null && (
          <TipCard
            x={xAt(p[0])}
            y={yAt(p[1])}
            width={width}
            title={`Point ${hover + 1}`}
            rows={[
              { name: "Observed", value: kitValue(p[0]) },
              { name: "Simulated", value: kitValue(p[1]) },
            ]}
            chrome={chrome}
          />
        )}
      </div>
    </Frame>
  );
}

// ---------- heat map ----------

export function SvgHeatMap({ labels, matrix, title }: { labels: readonly string[]; matrix: readonly (readonly unknown[])[]; title?: string }) {
  const { palette } = useKitTheme();
  const [pos, neg] = [palette[0], palette[1] ?? palette[0]];
  const cell = 32;
  const head = 100;
  const fill = (v: unknown) => {
    if (!isNum(v)) return "var(--muted)";
    const pct = Math.round(Math.min(1, Math.abs(v)) * 85);
    return `color-mix(in oklab, ${v >= 0 ? pos : neg} ${pct}%, var(--muted))`;
  };
  const w = head + labels.length * cell;
  const h = 48 + labels.length * cell;
  return (
    <Frame>
      {title && <div className="mb-2 text-sm font-medium">{title}</div>}
      <svg data-chart="heatmap" width={w} height={h + 28} role="img" aria-label={title ?? "Correlation heat map"} fontSize={10}>
        {labels.map((l, j) => (
          <text key={`c${j}`} x={head + j * cell + cell / 2} y={40} textAnchor="middle" fill="var(--muted-foreground)">
            <title>{l}</title>
            {cutText(l, 6)}
          </text>
        ))}
        {labels.map((rowLabel, i) => (
          <g key={`r${i}`}>
            <text x={head - 6} y={48 + i * cell + cell / 2} dy="0.32em" textAnchor="end" fill="var(--muted-foreground)">
              <title>{rowLabel}</title>
              {cutText(rowLabel, 14)}
            </text>
            {labels.map((colLabel, j) => {
              const v = matrix[i]?.[j];
              return (
                <g key={`${i}-${j}`}>
                  <rect x={head + j * cell + 1} y={48 + i * cell + 1} width={30} height={30} rx={3} fill={fill(v)}>
                    <title>{`${rowLabel} × ${colLabel}: ${isNum(v) ? v.toFixed(3) : "—"}`}</title>
                  </rect>
                  <text x={head + j * cell + cell / 2} y={48 + i * cell + cell / 2} dy="0.32em" textAnchor="middle" fontSize={9} fill={isNum(v) && Math.abs(v) >= 0.6 ? "#ffffff" : "var(--foreground)"} pointerEvents="none">
                    {isNum(v) ? v.toFixed(2) : "—"}
                  </text>
                </g>
              );
            })}
          </g>
        ))}
        <defs>
          <linearGradient id="heat-key" x1="0" x2="1">
            <stop offset="0%" stopColor={neg} />
            <stop offset="50%" stopColor="var(--muted)" />
            <stop offset="100%" stopColor={pos} />
          </linearGradient>
        </defs>
        <rect x={head} y={h + 6} width={Math.max(60, labels.length * cell)} height={8} rx={2} fill="url(#heat-key)" />
        <text x={head} y={h + 26} fill="var(--muted-foreground)">
          −1
        </text>
        <text x={head + Math.max(60, labels.length * cell)} y={h + 26} textAnchor="end" fill="var(--muted-foreground)">
          +1
        </text>
      </svg>
    </Frame>
  );
}
