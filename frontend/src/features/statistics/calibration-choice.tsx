// The choice of calibration session that the calibration-based panels start
// from, and the panel of such an analysis, which leads its options.
import * as React from "react";
import type { CalibrationSessionRecord } from "@/api";
import { useParams } from "react-router";
import { SimpleSelect } from "@/components/ui/select";
import { calibrationLabel } from "./statistics";
import { useDataFormats } from "@/hooks/preferences";
import { AnalysisRunPanel, LauncherLink, OptionRow, type AnalysisRunPanelProps } from "./panel-parts";

/**
 * The session select, or with no session yet a link that starts one: `start`
 * is the link's text, `purpose` what the panel does with a session.
 */
export function CalibrationChoice({
  projectId,
  calibrations,
  calibrationId,
  onCalibrationChange,
  start,
  purpose,
}: CalibrationPanelProps & { start: string; purpose: string }) {
  const id = React.useId();
  const formats = useDataFormats(useParams().projectId);
  if (calibrations.length === 0)
    return (
      <OptionRow label="Calibration session">
        <p className="text-sm text-muted-foreground">
          No calibration sessions found.{" "}
          <LauncherLink kind="calibration" projectId={projectId}>
            {start}
          </LauncherLink>{" "}
          {purpose}
        </p>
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

export interface CalibrationPanelProps {
  projectId: string;
  calibrations: readonly CalibrationSessionRecord[];
  calibrationId: string | undefined;
  onCalibrationChange: (id: string | undefined) => void;
}

/**
 * The panel of an analysis of one calibration session: the session choice
 * leads its options (`start` and `purpose` as for `CalibrationChoice`), and it
 * runs once a session is chosen.
 */
export function CalibrationRunPanel({
  session,
  start,
  purpose,
  options,
  ...panel
}: Omit<AnalysisRunPanelProps, "canRun"> & { session: CalibrationPanelProps; start: string; purpose: string }) {
  return (
    <AnalysisRunPanel
      {...panel}
      canRun={Boolean(session.calibrationId)}
      options={
        <>
          <CalibrationChoice {...session} start={start} purpose={purpose} />
          {options}
        </>
      }
    />
  );
}
