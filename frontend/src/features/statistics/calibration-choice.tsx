// The choice of calibration session that the calibration-based panels start from.
import * as React from "react";
import type { CalibrationSessionRecord } from "@/api";
import { useParams } from "react-router";
import { SimpleSelect } from "@/components/ui/select";
import { calibrationLabel } from "./statistics";
import { useDataFormats } from "@/hooks/preferences";
import { LauncherLink, OptionRow } from "./panel-parts";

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
