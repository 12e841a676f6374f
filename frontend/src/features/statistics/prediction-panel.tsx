// The prediction panel: intervals around the simulated flow from the model's own errors.
import * as React from "react";
import type { PredictionIntervalsAnswer } from "@/api";
import { SimpleLineChart, type LineBand, type LineSeries } from "@/components/ui/chart";
import { KitSection, NamedTextInput, OptionsNote, ResultRows, SummaryList, type PairValues } from "@/components/analysis-kit";
import { predictionConfidenceLevels } from "./statistics";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { AnalysisRunPanel, finite, OptionRow } from "./panel-parts";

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
    <AnalysisRunPanel
      run={run}
      title="Prediction interval results"
      canRun={Boolean(pair)}
      onRun={onRun}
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
    </AnalysisRunPanel>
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
