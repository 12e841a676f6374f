// The GLUE panel: behavioural runs of a calibration session and their parameter ranges.
import * as React from "react";
import { SimpleBarChart } from "@/components/ui/chart";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { KitSection, ResultRows, type PairValues } from "@/components/analysis-kit";
import { formatParameterValue } from "./statistics";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { metricOptions } from "@/lib/metric-catalogue";
import { ChoiceRow, num } from "./panel-parts";
import { CalibrationRunPanel, type CalibrationPanelProps } from "./calibration-choice";

export function GluePanel({ pair: _pair, ...session }: CalibrationPanelProps & { pair: PairValues | undefined }) {
  const { projectId, calibrationId } = session;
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
    <CalibrationRunPanel
      run={run}
      session={session}
      start="Start a calibration"
      purpose="to run GLUE on real parameter sets."
      title="GLUE results"
      onRun={onRun}
      exportBaseName="glue-analysis"
      runHint="GLUE requires a calibration session with parameter history."
      sourceBadge={result ? "Calibration ensemble" : undefined}
      options={
        <>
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
    </CalibrationRunPanel>
  );
}
