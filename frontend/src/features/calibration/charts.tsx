// The two charts of the Calibration page: the objective of every run with the
// best so far, and how the parameters moved within the range the search tried.
import * as React from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import {
  clippedNote,
  convergencePoints,
  formatChartNumber,
  iterationAxis,
  objectiveAxis,
  parameterPoints,
  parameterSeries,
  type HistoryEntry,
  type ParameterMode,
} from "./calibration-charts";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { chartChromeColors, chartSeriesColor, chartSeriesColors } from "@/theme/chart-palette";
import { useChartColorsKey } from "@/theme/AppearanceProvider";

function useChartColours() {
  const key = useChartColorsKey();
  // The key changes with the theme and the palette, so the colours are read again then.
  return React.useMemo(
    () => ({ key, palette: chartSeriesColors(), chrome: chartChromeColors(), first: chartSeriesColor(0), second: chartSeriesColor(1) }),
    [key],
  );
}

const iterationLabel = (n: unknown) => `Iteration ${String(n)}`;

function tooltipStyle(chrome: ReturnType<typeof chartChromeColors>) {
  return {
    contentStyle: { background: chrome.tooltipBg, border: `1px solid ${chrome.tooltipBorder}`, borderRadius: 8, fontSize: 12 },
    labelStyle: { color: chrome.tooltipLabel },
  };
}

export const ConvergenceChart = React.memo(function ConvergenceChart({
  history,
  objective,
  height = 300,
}: {
  history: readonly HistoryEntry[];
  objective?: string | null;
  height?: number;
}) {
  const colours = useChartColours();
  const catalogue = useMetricCatalogue();
  const model = React.useMemo(() => {
    const points = convergencePoints(history, objective, catalogue);
    const xAxis = iterationAxis(points.map((p) => p.iteration));
    const yAxis = objectiveAxis(
      points.map((p) => p.objective),
      points.map((p) => p.best),
    );
    const [lo, hi] = yAxis.domain;
    const clipped = points.filter((p) => p.objective < lo || p.objective > hi).length;
    return { points, xAxis, yAxis, clipped };
  }, [history, objective, catalogue]);
  // The best line follows the objective's direction, so it waits for the catalogue.
  if (catalogue.length === 0 || model.points.length === 0) return null;
  const note = clippedNote(model.clipped);
  const { chrome } = colours;
  return (
    <div data-testid="convergence-chart">
      <ResponsiveContainer width="100%" height={height}>
        <LineChart data={model.points} margin={{ top: 8, right: 16, bottom: 8, left: 8 }}>
          <CartesianGrid stroke={chrome.grid} strokeDasharray="3 3" />
          <XAxis
            dataKey="iteration"
            type="number"
            domain={model.xAxis.domain}
            ticks={model.xAxis.ticks}
            allowDecimals={false}
            tick={{ fill: chrome.tick, fontSize: 11 }}
            stroke={chrome.grid}
            label={{ value: "Iteration", position: "insideBottom", offset: -4, fill: chrome.tick, fontSize: 11 }}
            height={36}
          />
          <YAxis
            type="number"
            domain={model.yAxis.domain}
            ticks={model.yAxis.ticks}
            allowDataOverflow
            tickFormatter={formatChartNumber}
            tick={{ fill: chrome.tick, fontSize: 11 }}
            stroke={chrome.grid}
            label={{ value: objective || "Objective", angle: -90, position: "insideLeft", fill: chrome.tick, fontSize: 11 }}
            width={64}
          />
          <Tooltip labelFormatter={iterationLabel} formatter={(v) => formatChartNumber(v)} {...tooltipStyle(chrome)} />
          <Legend verticalAlign="top" align="right" height={28} wrapperStyle={{ fontSize: 12 }} />
          <Line
            dataKey="objective"
            name={objective ? `${objective} each run` : "Each run"}
            type="linear"
            stroke={colours.first}
            strokeOpacity={0.4}
            strokeWidth={1}
            dot={false}
            isAnimationActive={false}
          />
          <Line dataKey="best" name="Best so far" type="stepAfter" stroke={colours.second} strokeWidth={2.25} dot={false} isAnimationActive={false} />
        </LineChart>
      </ResponsiveContainer>
      {note && <p className="px-2 text-xs text-muted-foreground">{note}</p>}
    </div>
  );
});

const PERCENT_TICKS = [0, 0.25, 0.5, 0.75, 1];
const percent = (v: unknown) => `${Math.round(Number(v) * 100)}%`;

export const ParameterEvolutionChart = React.memo(function ParameterEvolutionChart({
  history,
  objective,
  mode,
  grouped,
  height = 320,
}: {
  history: readonly HistoryEntry[];
  objective?: string | null;
  mode: ParameterMode;
  grouped: readonly string[];
  height?: number;
}) {
  const colours = useChartColours();
  const [hidden, setHidden] = React.useState<ReadonlySet<string>>(() => new Set());
  const groupedKey = grouped.join("\u0000");
  const series = React.useMemo(() => parameterSeries(history, groupedKey ? groupedKey.split("\u0000") : []), [history, groupedKey]);
  const catalogue = useMetricCatalogue();
  const points = React.useMemo(() => parameterPoints(history, series, objective, mode, catalogue), [history, series, objective, mode, catalogue]);
  const xAxis = React.useMemo(() => iterationAxis(points.map((p) => p.iteration)), [points]);
  if (catalogue.length === 0 || series.length === 0 || points.length === 0) return null;
  const { chrome, palette } = colours;
  const colour = (i: number) => (palette.length > 0 ? palette[i % palette.length] : chartSeriesColor(i));
  const dashed = (i: number) => palette.length > 0 && i >= palette.length;
  return (
    <div data-testid="parameter-chart" data-mode={mode}>
      <ResponsiveContainer width="100%" height={height}>
        <LineChart data={points} margin={{ top: 8, right: 16, bottom: 8, left: 8 }}>
          <CartesianGrid stroke={chrome.grid} strokeDasharray="3 3" />
          <XAxis
            dataKey="iteration"
            type="number"
            domain={xAxis.domain}
            ticks={xAxis.ticks}
            allowDecimals={false}
            tick={{ fill: chrome.tick, fontSize: 11 }}
            stroke={chrome.grid}
            label={{ value: "Iteration", position: "insideBottom", offset: -4, fill: chrome.tick, fontSize: 11 }}
            height={36}
          />
          <YAxis
            type="number"
            domain={[0, 1]}
            ticks={PERCENT_TICKS}
            tickFormatter={percent}
            tick={{ fill: chrome.tick, fontSize: 11 }}
            stroke={chrome.grid}
            label={{ value: "Of range tried", angle: -90, position: "insideLeft", fill: chrome.tick, fontSize: 11 }}
            width={64}
          />
          <Tooltip
            labelFormatter={iterationLabel}
            formatter={(value, _name, item) => {
              const index = Number(String(item.dataKey ?? "").slice(1));
              const raw = (item.payload as Record<string, unknown> | undefined)?.[`raw${index}`];
              if (typeof raw === "number") return formatChartNumber(raw);
              return typeof value === "number" ? formatChartNumber(value) : "—";
            }}
            {...tooltipStyle(chrome)}
          />
          <Legend
            verticalAlign="top"
            align="right"
            wrapperStyle={{ fontSize: 12, cursor: "pointer", paddingBottom: 8 }}
            onClick={(entry) => {
              const key = String(entry.dataKey ?? "");
              setHidden((h) => {
                const next = new Set(h);
                if (next.has(key)) next.delete(key);
                else next.add(key);
                return next;
              });
            }}
          />
          {series.map((s, i) =>
            mode === "best" ? (
              <Line
                key={s.key}
                dataKey={`p${i}`}
                name={s.label}
                type="stepAfter"
                stroke={colour(i)}
                strokeWidth={1.75}
                strokeDasharray={dashed(i) ? "6 4" : undefined}
                dot={false}
                connectNulls
                hide={hidden.has(`p${i}`)}
                isAnimationActive={false}
              />
            ) : (
              <Line
                key={s.key}
                dataKey={`p${i}`}
                name={s.label}
                type="linear"
                stroke={colour(i)}
                strokeWidth={0}
                strokeOpacity={0}
                dot={{ r: 2.5, fill: colour(i), fillOpacity: 0.55, stroke: "none" }}
                activeDot={{ r: 3 }}
                legendType="circle"
                hide={hidden.has(`p${i}`)}
                isAnimationActive={false}
              />
            ),
          )}
        </LineChart>
      </ResponsiveContainer>
    </div>
  );
});
