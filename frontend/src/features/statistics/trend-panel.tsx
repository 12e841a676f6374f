// The trend panel: trend tests on a series, with Sen's slope over the values tested.
import * as React from "react";
import { Checkbox } from "@/components/ui/checkbox";
import { SimpleLineChart, type LineSeries } from "@/components/ui/chart";
import { KitSection, OptionsNote, ResultRows, type Series } from "@/components/analysis-kit";
import { compactDates, formatSlope, hasDatedTimestamps, TREND_AGGREGATIONS, TREND_TEST_LABELS, TREND_TESTS } from "./statistics";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { AnalysisRunPanel, finite, num, OptionRow, ChoiceRow, plain } from "./panel-parts";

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
    <AnalysisRunPanel
      run={run}
      title="Trend results"
      canRun={canRun}
      onRun={onRun}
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
    </AnalysisRunPanel>
  );
}
