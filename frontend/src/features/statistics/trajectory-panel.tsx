// The trajectory panel: statistics of the parameter values a calibration visited.
import * as React from "react";
import { CorrelationHeatmap } from "@/components/ui/chart";
import { KitSection, ResultRows } from "@/components/analysis-kit";
import { useAnalysisRun } from "./use-analysis-run";
import { finite } from "./panel-parts";
import { CalibrationRunPanel, type CalibrationPanelProps } from "./calibration-choice";

export function TrajectoryPanel(session: CalibrationPanelProps) {
  const { projectId, calibrationId } = session;
  const run = useAnalysisRun("parameterUncertainty", "Parameter uncertainty analysis failed.");
  const onRun = React.useCallback(() => {
    if (!calibrationId) return run.refuse("Select a calibration session with parameter history.");
    run.run({ project_id: projectId, calibration_id: calibrationId });
  }, [calibrationId, projectId, run]);
  const result = run.result;
  const names = result?.parameter_names;
  const matrix = result?.correlation_matrix.map(finite);
  return (
    <CalibrationRunPanel
      run={run}
      session={session}
      start="Start calibration"
      purpose="to analyze parameter uncertainty."
      title="Calibration trajectory statistics"
      onRun={onRun}
      exportBaseName="parameter-uncertainty"
      sourceBadge={result ? "Values the search visited, not a posterior" : undefined}
    >
      {names && matrix && <CorrelationHeatmap labels={names} matrix={matrix} title="Parameter correlation" />}
      {Object.entries(result?.parameters ?? {}).map(([name, v]) => (
        <KitSection key={name} label={name}>
          <ResultRows result={v} />
        </KitSection>
      ))}
    </CalibrationRunPanel>
  );
}
