// Charts of the statistics results: a confidence interval on one axis, the
// spread of bootstrap samples, and return levels over a logarithmic axis of
// return periods.
import * as React from "react";
import { Area, Bar, BarChart, CartesianGrid, ComposedChart, Line, Scatter, Tooltip, XAxis, YAxis } from "recharts";
import type { LegendPayload } from "recharts";
import { Card } from "@/components/ui/card";
import { CHART_COLORS, ChartLegend, chartAxisProps, chartTooltipProps, noGridLines, useChartBox } from "@/components/ui/chart";
import { histogramBins } from "@/components/analysis-kit";
import { niceTicks } from "@/lib/chart-scale";
import { formatLevel, formatPeriod, RETURN_PERIOD_TICKS } from "./statistics";
import { isFiniteNumber } from "@/lib/numbers";

const axisNumber = (v: number) => v.toFixed(Math.abs(v) >= 1000 ? 0 : Math.abs(v) >= 10 ? 1 : 2);
const cellNumber = (v: number) => (Number.isFinite(v) ? v.toFixed(4) : "—");

const W = 760;
const M = { top: 20, right: 24, bottom: 36, left: 24 };
const AXIS_Y = M.top + 28;

export function IntervalChart({ label, lower, estimate, upper, height }: { label: string; lower: number; estimate: number; upper: number; height: number }) {
  const lo = Math.min(lower, estimate, upper);
  const hi = Math.max(lower, estimate, upper);
  const magnitude = Math.max(Math.abs(lower), Math.abs(estimate), Math.abs(upper));
  const width = hi - lo || Math.max(magnitude / 10, 0.1);
  const d0 = lo - 0.12 * width;
  const d1 = hi + 0.12 * width;
  const x = (v: number) => M.left + ((v - d0) / (d1 - d0)) * (W - M.left - M.right);
  const ticks = Array.from({ length: 5 }, (_, i) => d0 + (i * (d1 - d0)) / 4);
  const viewHeight = AXIS_Y + M.bottom;
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid="interval-chart">
      <h4 className="text-sm font-medium text-foreground-heading">{`${label} confidence interval`}</h4>
      <svg viewBox={`0 0 ${W} ${viewHeight}`} className="w-full" style={{ maxHeight: height }} role="img" aria-label={`${label} confidence interval`}>
        <line x1={M.left} x2={W - M.right} y1={AXIS_Y} y2={AXIS_Y} stroke="var(--chart-grid)" />
        {ticks.map((t, i) => (
          <g key={i}>
            <line x1={x(t)} x2={x(t)} y1={AXIS_Y - 4} y2={AXIS_Y + 4} stroke="var(--chart-grid)" />
            <text x={x(t)} y={AXIS_Y + 22} textAnchor="middle" fontSize={12} fill="var(--chart-tick)">
              {axisNumber(t)}
            </text>
          </g>
        ))}
        <rect x={x(lower)} y={AXIS_Y - 10} width={Math.max(0, x(upper) - x(lower))} height={20} rx={3} fill="var(--chart-1)" opacity={0.16} />
        <line x1={x(lower)} x2={x(upper)} y1={AXIS_Y} y2={AXIS_Y} stroke="var(--chart-1)" strokeWidth={3} />
        {[lower, upper].map((v, i) => (
          <line key={i} x1={x(v)} x2={x(v)} y1={AXIS_Y - 7} y2={AXIS_Y + 7} stroke="var(--chart-1)" strokeWidth={3} strokeLinecap="round" />
        ))}
        <circle cx={x(estimate)} cy={AXIS_Y} r={11} fill="var(--chart-1)" opacity={0.18} />
        <circle cx={x(estimate)} cy={AXIS_Y} r={5.5} fill="var(--chart-1)" stroke="var(--card)" strokeWidth={2} />
      </svg>
      <dl className="grid grid-cols-3 gap-2 text-center">
        {(
          [
            ["Lower", lower],
            ["Estimate", estimate],
            ["Upper", upper],
          ] as const
        ).map(([name, v]) => (
          <div key={name} className="rounded-md bg-muted/50 px-2 py-1.5">
            <dt className="text-xs text-muted-foreground">{name}</dt>
            <dd className={name === "Estimate" ? "text-sm font-semibold tabular-nums" : "text-sm tabular-nums"}>{cellNumber(v)}</dd>
          </div>
        ))}
      </dl>
    </Card>
  );
}

export function BootstrapHistogram({ samples, height }: { samples: readonly number[]; height: number }) {
  const rows = React.useMemo(() => {
    const values = samples.filter(Number.isFinite);
    const { categories, counts } = histogramBins(values, 12, 2);
    if (counts.length === 0) return [];
    const min = Math.min(...values);
    const w = (Math.max(...values) - min || 1) / 12;
    return counts.map((count, i) => ({ mid: axisNumber(min + (i + 0.5) * w), range: categories[i], count }));
  }, [samples]);
  const ticks = niceTicks(0, Math.max(1, ...rows.map((r) => r.count)));
  const frame = React.useRef<HTMLDivElement>(null);
  const box = useChartBox(frame);
  return (
    <div ref={frame} style={{ height }} className="w-full" data-testid="bootstrap-histogram">
      {box && (
        <BarChart width={box.width} height={box.height} data={rows} margin={{ top: 8, right: 12, bottom: 4, left: 4 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="var(--chart-grid)" vertical={false} verticalCoordinatesGenerator={noGridLines} />
          <XAxis dataKey="mid" {...chartAxisProps} interval={1} />
          <YAxis {...chartAxisProps} allowDecimals={false} ticks={ticks} interval={0} domain={[0, ticks[ticks.length - 1]]} width={44} />
          <Tooltip
            {...chartTooltipProps}
            cursor={{ fill: "var(--muted)", opacity: 0.5 }}
            labelFormatter={(_, payload) => `Range ${String(payload?.[0]?.payload?.range ?? "")}`}
          />
          <Bar dataKey="count" name="Bootstrap samples" fill="var(--chart-1)" radius={[2, 2, 0, 0]} isAnimationActive={false} />
        </BarChart>
      )}
    </div>
  );
}

export interface CurvePoint {
  period: number;
  value: number | null;
  lower?: number | null;
  upper?: number | null;
}

const levelTick = (v: number) => (Number.isInteger(v) ? v.toLocaleString() : formatLevel(v));

export function ReturnLevelChart({
  curve,
  observed,
  fittedLabel,
  valueLabel = "Flow",
  height,
}: {
  curve: readonly CurvePoint[];
  observed: readonly { period: number; value: number }[];
  fittedLabel: string;
  valueLabel?: string;
  height: number;
}) {
  const model = React.useMemo(() => {
    const periods = [...curve.map((p) => p.period), ...observed.map((p) => p.period)].filter((p) => isFiniteNumber(p) && p > 0);
    if (periods.length === 0) return null;
    const xMin = Math.max(1, Math.min(...periods));
    const xMax = Math.max(xMin, ...periods);
    const values = [...curve.flatMap((p) => [p.value, p.lower, p.upper]), ...observed.map((p) => p.value)].filter(isFiniteNumber);
    const yTicks = niceTicks(Math.min(0, ...values), Math.max(...values));
    const withBand = curve.some((p) => isFiniteNumber(p.lower) && isFiniteNumber(p.upper));
    const line = curve
      .filter((p) => isFiniteNumber(p.period) && p.period > 0)
      .map((p) => ({
        period: p.period,
        value: isFiniteNumber(p.value) ? p.value : null,
        band: isFiniteNumber(p.lower) && isFiniteNumber(p.upper) ? [p.lower, p.upper] : null,
      }));
    const points = observed.filter((p) => isFiniteNumber(p.period) && p.period > 0 && isFiniteNumber(p.value));
    return { xMin, xMax, xTicks: RETURN_PERIOD_TICKS.filter((t) => t >= xMin && t <= xMax), yTicks, withBand, line, points };
  }, [curve, observed]);
  // The legend is drawn beside the chart: inside, its measured height would draw the chart twice.
  const legend = React.useMemo<LegendPayload[]>(
    () => [
      ...(model?.withBand ? [{ value: "90% interval", type: "line" as const, color: CHART_COLORS[0], dataKey: "band" }] : []),
      { value: fittedLabel, type: "line" as const, color: CHART_COLORS[0], dataKey: "value" },
      ...(model && model.points.length > 0 ? [{ value: "Observed extremes", type: "circle" as const, color: "var(--chart-observed)", dataKey: "value" }] : []),
    ],
    [model, fittedLabel],
  );
  const plot = React.useRef<HTMLDivElement>(null);
  const box = useChartBox(plot);
  if (!model) return null;
  return (
    <div style={{ height }} className="flex w-full flex-col" data-testid="return-level-chart">
      <div ref={plot} className="min-h-0 flex-1">
        {box && (
          <ComposedChart width={box.width} height={box.height} margin={{ top: 8, right: 16, bottom: 20, left: 12 }}>
            <CartesianGrid strokeDasharray="3 3" stroke="var(--chart-grid)" />
            <XAxis
              type="number"
              dataKey="period"
              scale="log"
              domain={[model.xMin, model.xMax]}
              ticks={model.xTicks}
              allowDataOverflow
              tickFormatter={formatPeriod}
              {...chartAxisProps}
              label={{ value: "Return period (years)", position: "insideBottom", offset: -12, fill: "var(--chart-tick)", fontSize: 11 }}
            />
            <YAxis
              type="number"
              ticks={model.yTicks}
              interval={0}
              domain={[model.yTicks[0], model.yTicks[model.yTicks.length - 1]]}
              tickFormatter={levelTick}
              width={60}
              {...chartAxisProps}
              label={{ value: valueLabel, angle: -90, position: "insideLeft", fill: "var(--chart-tick)", fontSize: 11 }}
            />
            <Tooltip
              {...chartTooltipProps}
              labelFormatter={(v) => `${formatPeriod(Number(v))}-year`}
              formatter={(v) => (Array.isArray(v) ? `${formatLevel(Number(v[0]))} – ${formatLevel(Number(v[1]))}` : formatLevel(Number(v)))}
            />
            {model.withBand && (
              <Area
                data={model.line}
                dataKey="band"
                name="90% interval"
                stroke="none"
                fill={CHART_COLORS[0]}
                fillOpacity={0.15}
                isAnimationActive={false}
                activeDot={false}
              />
            )}
            <Line data={model.line} dataKey="value" name={fittedLabel} stroke={CHART_COLORS[0]} strokeWidth={2} dot={false} isAnimationActive={false} />
            {model.points.length > 0 && (
              <Scatter data={model.points} dataKey="value" name="Observed extremes" fill="var(--chart-observed)" isAnimationActive={false} />
            )}
          </ComposedChart>
        )}
      </div>
      <ChartLegend items={legend} margin={{ left: 12, right: 16, bottom: 0 }} iconType="circle" paddingTop={12} />
    </div>
  );
}
