// The descriptive statistics panel: summary numbers and the distribution of a series.
import * as React from "react";
import type { DescriptiveStatsAnswer } from "@/api";
import { SimpleBarChart } from "@/components/ui/chart";
import { histogramBins, KitSection, SummaryList, type Series } from "@/components/analysis-kit";
import { compactDates } from "./statistics";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { AnalysisRunPanel } from "./panel-parts";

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
    <AnalysisRunPanel run={run} title="Descriptive statistics" canRun={source.values.length >= 1} onRun={onRun} exportBaseName="descriptive-statistics">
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
    </AnalysisRunPanel>
  );
}
