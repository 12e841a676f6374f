// The analysis panels of the Statistics view other than frequency analysis:
// descriptive statistics, trends, uncertainty, performance, prediction
// intervals, GLUE and the calibration trajectory.
import * as React from "react";
import type { CalibrationSessionRecord, DescriptiveStatsAnswer, PredictionIntervalsAnswer } from "@/api";
import { Link, useParams } from "react-router";
import { Checkbox } from "@/components/ui/checkbox";
import { CorrelationHeatmap, SimpleBarChart, SimpleLineChart, type LineBand, type LineSeries } from "@/components/ui/chart";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import {
  AnalysisPanel,
  histogramBins,
  intervalFromResult,
  KitSection,
  NamedTextInput,
  OptionsNote,
  ResultRows,
  SummaryList,
  type PairValues,
  type Series,
} from "@/components/analysis-kit";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { ANALYSIS_KINDS, type AnalysisKindId } from "@/lib/analysis-kinds";
import {
  calibrationLabel,
  compactDates,
  formatParameterValue,
  formatSlope,
  hasDatedTimestamps,
  leadingInteger,
  leadingNumber,
  PERFORMANCE_METRICS,
  predictionConfidenceLevels,
  TREND_AGGREGATIONS,
  TREND_TEST_LABELS,
  TREND_TESTS,
} from "./statistics";
import { BootstrapHistogram, IntervalChart } from "./charts";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { useDataFormats } from "@/hooks/preferences";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { metricOptions } from "@/lib/metric-catalogue";

/** The numbers of a list, without the non-finite ones the server writes as null. */
const finite = (v: readonly (number | null)[] | null | undefined): number[] => (v ?? []).filter((x): x is number => x !== null);
const num = (v: number | null | undefined): number | undefined => (typeof v === "number" ? v : undefined);

/** A field of options: a label, an optional description, and its control. */
function OptionRow({ label, description, htmlFor, children }: { label: string; description?: React.ReactNode; htmlFor?: string; children?: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-1.5 py-2">
      <Label htmlFor={htmlFor}>{label}</Label>
      {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
      {children}
    </div>
  );
}

function ChoiceRow({
  label,
  description,
  value,
  onChange,
  options,
  disabled,
}: {
  label: string;
  description?: React.ReactNode;
  value: string;
  onChange: (v: string) => void;
  options: readonly { value: string; label: string }[];
  disabled?: boolean;
}) {
  const id = React.useId();
  return (
    <OptionRow label={label} description={description} htmlFor={id}>
      <SimpleSelect id={id} aria-label={label} value={value} onValueChange={onChange} options={options} disabled={disabled} />
    </OptionRow>
  );
}

const plain = (values: readonly string[]) => values.map((v) => ({ value: v, label: v }));
// The metrics the fit-metric bootstrap computes itself from the pair.
const BOOTSTRAP_METRICS = plain(["NSE", "KGE", "RMSE", "PBIAS"]);
const LEVELS = plain(["0.90", "0.95", "0.99"]);

/** Opens the run launcher for a kind, or links to its page where there is none. */
function LauncherLink({ kind, projectId, children }: { kind: AnalysisKindId; projectId: string; children?: React.ReactNode }) {
  const launcher = useOptionalRunLauncher();
  if (launcher)
    return (
      <button type="button" className="text-primary underline-offset-4 hover:underline" onClick={() => launcher.openLauncher(kind)}>
        {children}
      </button>
    );
  const suffix = ANALYSIS_KINDS.find((k) => k.id === kind)?.routeSuffix ?? "";
  return (
    <Link className="text-primary underline-offset-4 hover:underline" to={`/project/${projectId}${suffix}`}>
      {children}
    </Link>
  );
}

// ---- Descriptive ----

const DESCRIPTIVE_ROWS: [string, keyof DescriptiveStatsAnswer][] = [
  ["Count", "count"],
  ["Mean", "mean"],
  ["Median", "median"],
  ["Std dev", "std"],
  ["Min", "min"],
  ["Max", "max"],
  ["Q25", "q25"],
  ["Q75", "q75"],
  ["Skew", "skew"],
  ["Kurtosis", "kurtosis"],
];

const statNumber = (v: number | null) => (v === null ? "—" : Number.isInteger(v) ? v.toLocaleString() : v.toFixed(4));

export function DescriptivePanel({ source }: { source: Series }) {
  const { prefs } = useStatisticsPrefsContext();
  const run = useAnalysisRun("descriptiveStats", "Descriptive statistics failed.");
  const result = run.result;
  const bins = React.useMemo(() => histogramBins(source.values), [source.values]);
  const onRun = React.useCallback(() => {
    if (source.values.length < 1) return run.refuse("Select or enter at least 1 value.");
    run.run({ data: source.values, ...compactDates(source.timestamps, "timestamps") });
  }, [source, run]);
  return (
    <AnalysisPanel
      title="Descriptive statistics"
      loading={run.loading}
      canRun={source.values.length >= 1}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="descriptive-statistics"
    >
      {result && <SummaryList items={DESCRIPTIVE_ROWS.map(([label, key]) => [label, statNumber(result[key])])} />}
      {source.values.length > 0 && (
        <KitSection label="Distribution">
          <SimpleBarChart
            categories={bins.categories}
            series={[{ name: "Frequency", values: bins.counts }]}
            xLabel="Value"
            yLabel="Count"
            height={Math.max(200, prefs.chartHeight - 60)}
          />
        </KitSection>
      )}
    </AnalysisPanel>
  );
}

// ---- Trends ----

export function TrendPanel({ source, pasted = false }: { source: Series; pasted?: boolean }) {
  const { prefs, updateGroup } = useStatisticsPrefsContext();
  const opts = prefs.trends;
  const run = useAnalysisRun("trendAnalysis", "Failed to analyze trends.");
  const dated = hasDatedTimestamps(source.timestamps);
  const aggregation = dated ? opts.aggregation || "annual_mean" : "none";
  const canRun = source.values.length >= 3 && opts.tests.length > 0;
  const onRun = React.useCallback(() => {
    if (source.values.length < 3) return run.refuse("Select or enter at least 3 values.");
    run.run({ data: source.values, ...compactDates(source.timestamps, "dates"), tests: opts.tests, alpha: Number(opts.alpha), aggregation });
  }, [source, opts, aggregation, run]);
  const toggle = (test: string) => updateGroup("trends", { tests: opts.tests.includes(test) ? opts.tests.filter((t) => t !== test) : [...opts.tests, test] });

  const result = run.result;
  const series = result?.series;
  const sens = result?.sens_slope;
  const mk = result?.mann_kendall;
  const slope = num(sens?.slope);
  const seriesName = TREND_AGGREGATIONS.find((a) => a.value === series?.aggregation)?.seriesName ?? "Values";
  let notice = "";
  if (slope !== undefined && series) {
    notice = `Sen's slope: ${formatSlope(slope)} ${sens?.slope_unit ?? ""}`;
    if (mk) notice += ` — ${mk.significant ? "a significant" : "no significant"} trend at α = ${opts.alpha}`;
    const noun = series.count === 1 ? "value" : "values";
    notice += seriesName === "Values" ? ` (${series.count} ${noun}).` : ` (${series.count} ${seriesName.toLowerCase()} ${noun}).`;
  }
  // Built once per answer, so the chart draws again only for a new one.
  const { values, labels, lines } = React.useMemo(() => {
    const values = finite(series?.values);
    // Pasted values carry stand-in dates: they are shown by position.
    const labels = series && !pasted ? series.labels : values.map((_, i) => String(i + 1));
    const intercept = num(sens?.intercept);
    const positions = finite(series?.positions);
    const xs = positions.length === values.length ? positions : values.map((_, i) => i);
    const lines: LineSeries[] = [{ name: seriesName, values }];
    if (slope !== undefined && intercept !== undefined && xs.length > 0)
      lines.push({ name: "Sen's trend", values: xs.map((x) => intercept + slope * (x - xs[0])), dashed: true });
    return { values, labels, lines };
  }, [series, sens, slope, seriesName, pasted]);

  return (
    <AnalysisPanel
      title="Trend results"
      loading={run.loading}
      canRun={canRun}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="trend-analysis"
      runHint="Select at least one test and provide 3 or more values."
      options={
        <>
          <ChoiceRow
            label="Test on"
            description="Daily flows are seasonal and each day follows the last, which makes trend tests find trends that aren't there. Test one value per year (or month) instead."
            value={aggregation}
            onChange={(v) => updateGroup("trends", { aggregation: v })}
            options={TREND_AGGREGATIONS}
            disabled={!dated}
          />
          {!dated && <OptionsNote>These values have no dates, so each one is tested as given.</OptionsNote>}
          <OptionRow label="Tests" description="Run one or more trend tests.">
            <div className="flex flex-wrap gap-x-5 gap-y-2">
              {Object.entries(TREND_TEST_LABELS).map(([test, label]) => (
                <label key={test} className="flex items-center gap-2 text-sm has-disabled:opacity-50">
                  <Checkbox checked={opts.tests.includes(test)} onCheckedChange={() => toggle(test)} disabled={test === "seasonal_mk" && !dated} />
                  {label}
                </label>
              ))}
            </div>
          </OptionRow>
          <ChoiceRow
            label="Significance level"
            value={opts.alpha}
            onChange={(v) => updateGroup("trends", { alpha: v })}
            options={plain(["0.01", "0.05", "0.10"])}
          />
        </>
      }
    >
      {notice && (
        <p className="rounded-md border bg-muted/40 px-3 py-2 text-sm" data-testid="trend-notice">
          {notice}
        </p>
      )}
      {result?.note && <p className="text-xs text-muted-foreground">{result.note}</p>}
      {values.length > 0 && <SimpleLineChart labels={labels} series={lines} height={prefs.chartHeight} />}
      {TREND_TESTS.map((test) => {
        const label = TREND_TEST_LABELS[test];
        const answer = result?.[test];
        if (!answer) return null;
        const index = answer.change_point_index;
        const part = pasted && index !== undefined && "change_point_label" in answer ? { ...answer, change_point_label: `value ${index + 1}` } : answer;
        const badge = part.significant === true ? "Significant" : "significant" in part ? "Not significant" : undefined;
        return (
          <KitSection key={test} label={label} title={badge}>
            <ResultRows result={part} omit={["change_point_index"]} />
          </KitSection>
        );
      })}
    </AnalysisPanel>
  );
}

// ---- Uncertainty ----

export function UncertaintyPanel({ source, pair }: { source: Series; pair: PairValues | undefined }) {
  const { prefs, updateGroup } = useStatisticsPrefsContext();
  const opts = prefs.uncertainty;
  const set = (change: Partial<typeof opts>) => updateGroup("uncertainty", change);
  const run = useAnalysisRun(
    pair ? (opts.mode === "bootstrap" ? "uncertaintyBootstrap" : "uncertaintyModelBootstrap") : "uncertaintyBootstrap",
    "Failed to quantify uncertainty.",
  );
  const mode = pair ? opts.mode : "bootstrap";
  const metricMode = mode === "model-bootstrap";
  const canRun = metricMode ? (pair?.observed.length ?? 0) >= 2 : source.values.length >= 2;
  const onRun = React.useCallback(() => {
    // An empty block length lets the server choose it from the series' step.
    const block = opts.blockLength.trim() === "" ? null : leadingInteger(opts.blockLength);
    const common = {
      n_bootstrap: leadingInteger(opts.nBootstrap),
      confidence_level: leadingNumber(opts.confidenceLevel),
      include_samples: true,
      ...(block === null ? {} : { block_length: block >= 1 ? block : 1 }),
    };
    if (metricMode && pair)
      run.run({ observed: pair.observed, simulated: pair.simulated, ...compactDates(pair.timestamps, "timestamps"), metric: opts.metric, ...common });
    else run.run({ data: source.values, ...compactDates(source.timestamps, "timestamps"), method: opts.bootstrapMethod, statistic: opts.statistic, ...common });
  }, [opts, metricMode, pair, source, run]);

  const result = run.result;
  const interval = intervalFromResult(result);
  const samples = finite(result?.bootstrap_samples);
  return (
    <AnalysisPanel
      title="Uncertainty results"
      loading={run.loading}
      canRun={canRun}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="uncertainty-analysis"
      runHint="Need at least 2 values, or an observed/simulated pair for metric bootstrap."
      options={
        <>
          {pair && (
            <ChoiceRow
              label="Uncertainty mode"
              value={opts.mode}
              onChange={(v) => set({ mode: v })}
              options={[
                { value: "model-bootstrap", label: "Observed/simulated metric bootstrap" },
                { value: "bootstrap", label: "Single-series bootstrap" },
              ]}
            />
          )}
          {metricMode ? (
            <ChoiceRow label="Metric" value={opts.metric} onChange={(v) => set({ metric: v })} options={BOOTSTRAP_METRICS} />
          ) : (
            <>
              <ChoiceRow
                label="Bootstrap method"
                value={opts.bootstrapMethod}
                onChange={(v) => set({ bootstrapMethod: v })}
                options={[
                  { value: "percentile", label: "Percentile" },
                  { value: "bca", label: "BCa" },
                ]}
              />
              <ChoiceRow
                label="Statistic"
                value={opts.statistic}
                onChange={(v) => set({ statistic: v })}
                options={[
                  { value: "mean", label: "Mean" },
                  { value: "median", label: "Median" },
                  { value: "std", label: "Standard deviation" },
                ]}
              />
            </>
          )}
          <NamedTextInput label="Bootstrap samples" value={opts.nBootstrap} placeholder="1000" onChange={(v) => set({ nBootstrap: v })} />
          <NamedTextInput
            label="Block length"
            value={opts.blockLength}
            placeholder="Automatic"
            hint="Consecutive time steps resampled together, so autocorrelated daily data isn't treated as independent. Empty: one value a block for annual data, else the cube root of the count. Use 1 for independent values."
            onChange={(v) => set({ blockLength: v })}
          />
          <ChoiceRow label="Confidence level" value={opts.confidenceLevel} onChange={(v) => set({ confidenceLevel: v })} options={LEVELS} />
        </>
      }
    >
      {interval && <IntervalChart {...interval} height={Math.max(200, prefs.chartHeight - 80)} />}
      {samples.length > 0 && (
        <KitSection label="Bootstrap sample distribution">
          <BootstrapHistogram samples={samples} height={Math.max(220, prefs.chartHeight - 60)} />
        </KitSection>
      )}
      <ResultRows result={result} omit={["timestamps", "statistics", "confidence_interval", "bootstrap_samples"]} />
    </AnalysisPanel>
  );
}

// ---- Performance ----

export function PerformancePanel({ projectId, pair }: { projectId: string; pair: PairValues | undefined }) {
  const run = useAnalysisRun("performanceSummary", "Performance summary failed.");
  const canRun = (pair?.observed.length ?? 0) >= 2;
  const onRun = React.useCallback(() => {
    if (!pair || pair.observed.length < 2) return run.refuse("Select an observed/simulated pair with at least 2 aligned points.");
    run.run({ observed: pair.observed, simulated: pair.simulated });
  }, [pair, run]);
  const metrics = run.result?.metrics;
  const resultsLink = (
    <Link className="text-primary underline-offset-4 hover:underline" to={`/project/${projectId}/results`}>
      Results
    </Link>
  );
  const nse = num(metrics?.NSE);
  return (
    <AnalysisPanel
      title="Performance summary"
      loading={run.loading}
      canRun={canRun}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="performance-summary"
      summary={
        pair ? (
          <>Recomputed from the selected pair. Run-window KGE and NSE from Diagnostics.csv are on {resultsLink}.</>
        ) : (
          "Select an observed/simulated pair from project data."
        )
      }
    >
      {metrics && <SummaryList items={PERFORMANCE_METRICS.map((m) => [m, metrics[m]?.toFixed(4) ?? "—"])} />}
      {nse !== undefined && nse < 0.5 && (
        <p className="text-sm text-muted-foreground" data-testid="nse-hint">
          NSE is below 0.5. Review {resultsLink} or{" "}
          <LauncherLink kind="calibration" projectId={projectId}>
            Calibration
          </LauncherLink>
          .
        </p>
      )}
    </AnalysisPanel>
  );
}

// ---- Prediction ----

export function PredictionPanel({ projectId, pair, calibrationId }: { projectId: string; pair: PairValues | undefined; calibrationId: string | undefined }) {
  const { prefs, updateGroup } = useStatisticsPrefsContext();
  const opts = prefs.prediction;
  const run = useAnalysisRun("ensemblePredictionIntervals", "Prediction interval analysis failed.");
  const hint = "Select an observed/simulated pair with at least 5 aligned points.";
  const onRun = React.useCallback(() => {
    if (!pair || pair.observed.length < 5) return run.refuse(hint);
    run.run({
      project_id: projectId,
      observed: pair.observed,
      simulated: pair.simulated,
      source: "bootstrap",
      ...(calibrationId ? { calibration_id: calibrationId } : {}),
      confidence_levels: predictionConfidenceLevels(opts.lowerLevel, opts.upperLevel),
    });
  }, [pair, projectId, calibrationId, opts, run]);

  const result = run.result;
  // Built once per answer: the chart's 20,000-point series are not copied again on every render.
  const chart = React.useMemo(() => {
    const bands: LineBand[] = [];
    const n = pair?.simulated.length ?? 0;
    for (const [key, band] of Object.entries(result?.intervals ?? {}))
      bands.push({ name: `${key} band`, lower: finite(band.lower).slice(0, n), upper: finite(band.upper).slice(0, n) });
    if (bands.length === 0 || !pair) return null;
    const series: LineSeries[] = [
      { name: "Observed", values: pair.observed.slice(0, n) },
      { name: "Simulated", values: pair.simulated.slice(0, n) },
    ];
    return { labels: pair.timestamps.slice(0, n), series, bands };
  }, [result, pair]);
  const coverage = Object.entries(result?.coverage ?? {})[0];
  const coverageRows = coverageItems(coverage, result?.flow_class_labels);
  return (
    <AnalysisPanel
      title="Prediction interval results"
      loading={run.loading}
      canRun={Boolean(pair)}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="prediction-intervals"
      runHint={hint}
      sourceBadge={result?.source === "relative_residuals" ? "Model errors by flow class" : undefined}
      options={
        <>
          <OptionRow
            label="Method"
            description="Scales the simulated flow by the model's own errors, taken as ratios separately for low, middle and high flows, so the band widens as flow rises and never goes below zero."
          >
            <p className="text-sm">Model errors by flow class</p>
          </OptionRow>
          <NamedTextInput label="Lower quantile" value={opts.lowerLevel} placeholder="0.05" onChange={(v) => updateGroup("prediction", { lowerLevel: v })} />
          <NamedTextInput label="Upper quantile" value={opts.upperLevel} placeholder="0.95" onChange={(v) => updateGroup("prediction", { upperLevel: v })} />
          <OptionsNote>Quantile bounds become a central band, e.g. 0.05 to 0.95 is 90%.</OptionsNote>
        </>
      }
    >
      {chart && <SimpleLineChart labels={chart.labels} series={chart.series} bands={chart.bands} height={prefs.chartHeight} />}
      {coverageRows.length > 0 && (
        <KitSection label="How often observations fall inside" description={result?.note}>
          <SummaryList items={coverageRows} />
        </KitSection>
      )}
      <ResultRows result={result} omit={["intervals", "median", "mean", "note", "source", "flow_class_edges", "flow_class_labels"]} />
    </AnalysisPanel>
  );
}

const share = (v: number | null) => (v === null ? "—" : `${Math.round(v * 100)}%`);

/** Rows of the first coverage entry: [level, {overall, by_flow_class}]. */
function coverageItems(entry: [string, PredictionIntervalsAnswer["coverage"][string]] | undefined, names: readonly string[] = []): [string, string][] {
  if (!entry) return [];
  const [level, body] = entry;
  const rows: [string, string][] = [[`All flows (target ${Math.round(Number(level) * 100)}%)`, share(body.overall)]];
  body.by_flow_class.forEach((v, i) => rows.push([names[i] ? `Simulated ${names[i]}` : `Flow class ${i + 1}`, share(v)]));
  return rows;
}

// ---- Calibration-based ----

function CalibrationChoice({
  calibrations,
  calibrationId,
  onCalibrationChange,
  missing,
}: {
  calibrations: readonly CalibrationSessionRecord[];
  calibrationId: string | undefined;
  onCalibrationChange: (id: string | undefined) => void;
  missing: React.ReactNode;
}) {
  const id = React.useId();
  const formats = useDataFormats(useParams().projectId);
  if (calibrations.length === 0)
    return (
      <OptionRow label="Calibration session">
        <p className="text-sm text-muted-foreground">{missing}</p>
      </OptionRow>
    );
  return (
    <OptionRow label="Calibration session" htmlFor={id}>
      <SimpleSelect
        id={id}
        aria-label="Calibration session"
        value={calibrationId ?? ""}
        onValueChange={(v) => onCalibrationChange(v || undefined)}
        options={calibrations.map((c) => ({ value: c.calibration_id, label: calibrationLabel(c, formats) }))}
      />
    </OptionRow>
  );
}

interface CalibrationPanelProps {
  projectId: string;
  calibrations: readonly CalibrationSessionRecord[];
  calibrationId: string | undefined;
  onCalibrationChange: (id: string | undefined) => void;
}

export function GluePanel({ projectId, calibrations, calibrationId, onCalibrationChange }: CalibrationPanelProps & { pair: PairValues | undefined }) {
  const { updateGroup, prefs } = useStatisticsPrefsContext();
  const opts = prefs.glue;
  const run = useAnalysisRun("glueFromCalibration", "GLUE analysis failed.");
  const catalogue = useMetricCatalogue();
  const onRun = React.useCallback(() => {
    if (!calibrationId) return run.refuse("Select a calibration session. GLUE needs real parameter sets from calibration history.");
    run.run({
      project_id: projectId,
      calibration_id: calibrationId,
      metric: opts.metric,
      keep_fraction: Number(opts.keepFraction),
    });
  }, [calibrationId, projectId, opts, run]);
  const result = run.result;
  const range = result?.likelihood_range;
  const ranges = result?.parameter_ranges ?? [];
  return (
    <AnalysisPanel
      title="GLUE results"
      loading={run.loading}
      canRun={Boolean(calibrationId)}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="glue-analysis"
      runHint="GLUE requires a calibration session with parameter history."
      sourceBadge={result ? "Calibration ensemble" : undefined}
      options={
        <>
          <CalibrationChoice
            calibrations={calibrations}
            calibrationId={calibrationId}
            onCalibrationChange={onCalibrationChange}
            missing={
              <>
                No calibration sessions found.{" "}
                <LauncherLink kind="calibration" projectId={projectId}>
                  Start a calibration
                </LauncherLink>{" "}
                to run GLUE on real parameter sets.
              </>
            }
          />
          <ChoiceRow label="Metric" value={opts.metric} onChange={(v) => updateGroup("glue", { metric: v })} options={metricOptions(catalogue)} />
          <ChoiceRow
            label="Behavioural runs"
            description="The best-scoring share of the calibration's runs, by the metric above."
            value={opts.keepFraction}
            onChange={(v) => updateGroup("glue", { keepFraction: v })}
            options={["0.05", "0.1", "0.2", "0.5"].map((f) => ({ value: f, label: `Best ${Math.round(Number(f) * 100)}%` }))}
          />
        </>
      }
    >
      {range && (
        <SimpleBarChart
          categories={["Min", "Mean", "Max"]}
          series={[{ name: "Likelihood", values: [num(range.min) ?? 0, num(range.mean) ?? 0, num(range.max) ?? 0] }]}
          height={220}
        />
      )}
      <ResultRows result={result} omit={["parameter_names", "parameter_ranges"]} />
      {ranges.length > 0 && (
        <KitSection label="Behavioural parameter ranges" description="The spread of each parameter across the runs kept, and its value in the best run.">
          <Table>
            <TableHeader>
              <TableRow>
                {["Parameter", "Min", "Mean", "Max", "Best run"].map((h) => (
                  <TableHead key={h}>{h}</TableHead>
                ))}
              </TableRow>
            </TableHeader>
            <TableBody>
              {ranges.map((r, i) => (
                <TableRow key={`${r.name}-${i}`}>
                  <TableCell>{r.name}</TableCell>
                  {(["min", "mean", "max", "best"] as const).map((k) => (
                    <TableCell key={k} className="tabular-nums">
                      {formatParameterValue(r[k])}
                    </TableCell>
                  ))}
                </TableRow>
              ))}
            </TableBody>
          </Table>
        </KitSection>
      )}
    </AnalysisPanel>
  );
}

export function TrajectoryPanel({ projectId, calibrations, calibrationId, onCalibrationChange }: CalibrationPanelProps) {
  const run = useAnalysisRun("parameterUncertainty", "Parameter uncertainty analysis failed.");
  const onRun = React.useCallback(() => {
    if (!calibrationId) return run.refuse("Select a calibration session with parameter history.");
    run.run({ project_id: projectId, calibration_id: calibrationId });
  }, [calibrationId, projectId, run]);
  const result = run.result;
  const names = result?.parameter_names;
  const matrix = result?.correlation_matrix.map(finite);
  return (
    <AnalysisPanel
      title="Calibration trajectory statistics"
      loading={run.loading}
      canRun={Boolean(calibrationId)}
      runLabel="Analyze"
      onRun={onRun}
      error={run.error}
      results={run.result}
      exportBaseName="parameter-uncertainty"
      sourceBadge={result ? "Values the search visited, not a posterior" : undefined}
      options={
        <CalibrationChoice
          calibrations={calibrations}
          calibrationId={calibrationId}
          onCalibrationChange={onCalibrationChange}
          missing={
            <>
              No calibration sessions found.{" "}
              <LauncherLink kind="calibration" projectId={projectId}>
                Start calibration
              </LauncherLink>{" "}
              to analyze parameter uncertainty.
            </>
          }
        />
      }
    >
      {names && matrix && <CorrelationHeatmap labels={names} matrix={matrix} title="Parameter correlation" />}
      {Object.entries(result?.parameters ?? {}).map(([name, v]) => (
        <KitSection key={name} label={name}>
          <ResultRows result={v} />
        </KitSection>
      ))}
    </AnalysisPanel>
  );
}
