// The uncertainty panel: bootstrap intervals of a statistic or of a fit metric.
import * as React from "react";
import { intervalFromResult, KitSection, NamedTextInput, ResultRows, type PairValues, type Series } from "@/components/analysis-kit";
import { compactDates, leadingInteger, leadingNumber } from "./statistics";
import { BootstrapHistogram, IntervalChart } from "./charts";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { AnalysisRunPanel, finite, ChoiceRow, LEVELS, plain } from "./panel-parts";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { bootstrapMetricNames } from "@/lib/metric-catalogue";

export function UncertaintyPanel({ source, pair }: { source: Series; pair: PairValues | undefined }) {
  const { prefs, updateGroup } = useStatisticsPrefsContext();
  const opts = prefs.uncertainty;
  const set = (change: Partial<typeof opts>) => updateGroup("uncertainty", change);
  const catalogue = useMetricCatalogue();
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
    <AnalysisRunPanel
      run={run}
      title="Uncertainty results"
      canRun={canRun}
      onRun={onRun}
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
            <ChoiceRow label="Metric" value={opts.metric} onChange={(v) => set({ metric: v })} options={plain(bootstrapMetricNames(catalogue))} />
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
    </AnalysisRunPanel>
  );
}
