// Flood frequency of a series: a preview of the extracted peaks, then return
// levels with their intervals, the compared fits and the extremes behind them.
import { LoaderCircle } from "lucide-react";
import * as React from "react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { AnalysisPanel, KitSection, NamedTextInput, ResultRows, type Series } from "@/components/analysis-kit";
import type { DistributionFit, FrequencyAnswer, PeaksAnswer } from "@/api";
import { compactDates, distributionInUse, formatChance, formatLevel, FREQUENCY_DISTRIBUTIONS, leadingNumber, parseReturnPeriods } from "./statistics";
import { ReturnLevelChart, type CurvePoint } from "./charts";
import { useStatisticsPrefsContext } from "./prefs";
import { useAnalysisRun } from "./use-analysis-run";

const fixed = (v: number | null, digits: number) => (v === null ? "—" : v.toFixed(digits));

interface PeaksPreview {
  method: string;
  count: number;
  peaks: number[];
  years?: string[];
  peak_dates?: string[];
  threshold?: number;
}

function previewFromPeaks(a: PeaksAnswer): PeaksPreview {
  return {
    method: a.method,
    count: a.count,
    peaks: a.peaks.map(Number),
    ...(a.years.length > 0 ? { years: a.years } : {}),
    ...(a.peak_dates.length > 0 ? { peak_dates: a.peak_dates } : {}),
    ...(a.threshold !== null ? { threshold: a.threshold } : {}),
  };
}

function previewFromResult(result: FrequencyAnswer): PeaksPreview {
  const extremes = result.extremes.map(Number);
  return {
    method: result.method,
    count: extremes.length,
    peaks: extremes,
    ...(result.years.length > 0 ? { years: result.years } : {}),
    ...(result.peak_dates.length > 0 ? { peak_dates: result.peak_dates } : {}),
  };
}

const ROWS_SHOWN = 40;

/** Pasted values are one value per year, so no year of theirs is incomplete. */
export function FrequencyPanel({ projectId, source, pasted = false }: { projectId: string; source: Series; pasted?: boolean }) {
  const { prefs, updateGroup } = useStatisticsPrefsContext();
  const opts = prefs.frequency;
  const set = (change: Partial<typeof opts>) => updateGroup("frequency", change);
  const [threshold, setThreshold] = React.useState("");
  const [preview, setPreview] = React.useState<PeaksPreview | null>(null);
  const analysis = useAnalysisRun("frequencyAnalysis", "Failed to analyze frequency.");
  const peaks = useAnalysisRun("extractPeaks", "Failed to extract peaks.");
  const pot = opts.method === "pot";
  const distribution = distributionInUse(opts.method, opts.distribution);
  const canRun = source.values.length >= 3 && (!pot || threshold.trim() !== "");

  const commonBody = React.useCallback(() => {
    const separation = leadingNumber(opts.minSeparationDays);
    const completeness = leadingNumber(opts.minCompleteness);
    return {
      ...compactDates(source.timestamps, "dates"),
      values: source.values,
      method: opts.method,
      ...(pot ? { threshold: leadingNumber(threshold) } : {}),
      water_year: opts.waterYear,
      ...(separation !== null ? { min_separation_days: separation } : {}),
      ...(pasted ? { min_completeness: 0 } : completeness !== null ? { min_completeness: completeness / 100 } : {}),
    };
  }, [source, opts, pot, threshold, pasted]);

  const { run: runAnalysis, refuse: refuseAnalysis } = analysis;
  const clearPeaks = peaks.clear;
  const onAnalyze = React.useCallback(() => {
    clearPeaks();
    if (source.values.length < 3) return refuseAnalysis("Select or enter at least 3 values.");
    const { values, method, ...rest } = commonBody();
    runAnalysis({ project_id: projectId, values, method, return_periods: parseReturnPeriods(opts.returnPeriods), ...rest, distribution });
  }, [source, commonBody, runAnalysis, refuseAnalysis, clearPeaks, projectId, opts.returnPeriods, distribution]);

  const onPreview = () => {
    if (source.values.length < 3) return peaks.refuse("Select or enter at least 3 values.");
    if (pot && threshold.trim() === "") return peaks.refuse("Set a flow threshold before previewing peaks-over-threshold.");
    peaks.run(commonBody());
  };

  // A new answer of either request becomes the preview of the extremes.
  React.useEffect(() => {
    if (peaks.result !== undefined) setPreview(previewFromPeaks(peaks.result));
  }, [peaks.result]);
  React.useEffect(() => {
    if (analysis.result) setPreview(previewFromResult(analysis.result));
  }, [analysis.result]);

  const result = analysis.result;
  const shown = result ?? preview ?? undefined;
  const error = peaks.error || analysis.error || null;
  const badge = !result && preview ? `Peaks preview (${preview.count})` : undefined;

  return (
    <AnalysisPanel
      title="Results"
      loading={analysis.loading}
      canRun={canRun}
      runLabel="Analyze"
      onRun={onAnalyze}
      error={error}
      results={shown}
      exportBaseName="frequency-analysis"
      sourceBadge={badge}
      runHint="Need at least 3 numeric values. For peaks-over-threshold, set a flow threshold."
      secondaryActions={
        <Button size="sm" variant="outline" disabled={!canRun || analysis.loading || peaks.loading} onClick={onPreview}>
          {peaks.loading && <LoaderCircle className="animate-spin" />}
          {peaks.loading ? "Extracting…" : "Preview peaks"}
        </Button>
      }
      options={
        <>
          <Choice
            label="Method"
            value={opts.method}
            onChange={(v) => set({ method: v })}
            options={[
              { value: "annual_maximum", label: "Annual maximum" },
              { value: "pot", label: "Peaks over threshold" },
            ]}
          />
          <Choice
            label="Distribution"
            description="Fitted to the extremes to estimate rare floods. Best fit compares the candidates by AIC; None reads levels straight from the record."
            value={distribution}
            onChange={(v) => set({ distribution: v })}
            options={FREQUENCY_DISTRIBUTIONS[opts.method] ?? FREQUENCY_DISTRIBUTIONS.annual_maximum}
          />
          {pot ? (
            <>
              <NamedTextInput label="Threshold" value={threshold} placeholder="e.g. 150" onChange={setThreshold} />
              <NamedTextInput
                label="Days between events"
                value={opts.minSeparationDays}
                placeholder="7"
                hint="Exceedances closer than this, or without a drop below the threshold, count as one event (its peak)."
                onChange={(v) => set({ minSeparationDays: v })}
              />
            </>
          ) : (
            <NamedTextInput
              label="Complete years only (%)"
              value={opts.minCompleteness}
              placeholder="90"
              hint="Years with fewer days on record than this are left out of the annual maxima."
              onChange={(v) => set({ minCompleteness: v })}
            />
          )}
          <NamedTextInput
            label="Return periods (years)"
            value={opts.returnPeriods}
            placeholder="2, 5, 10, 25, 50, 100"
            hint="Comma-separated years to compute."
            onChange={(v) => set({ returnPeriods: v })}
          />
          <div className="flex flex-col gap-1.5 py-2">
            <Label htmlFor="frequency-water-year">Water year</Label>
            <p className="text-xs text-muted-foreground">Group annual maxima October to September.</p>
            <label className="flex items-center gap-2 text-sm">
              <Switch id="frequency-water-year" checked={opts.waterYear} onCheckedChange={(v) => set({ waterYear: v })} />
              Use water year
            </label>
          </div>
        </>
      }
    >
      {result && <ReturnLevels result={result} height={Math.max(prefs.chartHeight, 280)} />}
      {result && <CompareFits fits={result.fits} />}
      <Extremes preview={preview} previewOnly={!result} pasted={pasted} />
      {result?.fitted_distribution && (
        <KitSection label="Fitted parameters" title={result.distribution_label}>
          <ResultRows result={result.fitted_distribution.parameters} />
        </KitSection>
      )}
      {result && (
        <KitSection label="Sample statistics">
          <ResultRows result={result.statistics} />
        </KitSection>
      )}
    </AnalysisPanel>
  );
}

function Choice({
  label,
  description,
  value,
  onChange,
  options,
}: {
  label: string;
  description?: string;
  value: string;
  onChange: (v: string) => void;
  options: readonly { value: string; label: string }[];
}) {
  const id = React.useId();
  return (
    <div className="flex flex-col gap-1.5 py-2">
      <Label htmlFor={id}>{label}</Label>
      {description && <p className="text-xs text-muted-foreground">{description}</p>}
      <SimpleSelect id={id} aria-label={label} value={value} onValueChange={onChange} options={options} />
    </div>
  );
}

function ReturnLevels({ result, height }: { result: FrequencyAnswer; height: number }) {
  const empirical = result.distribution === "empirical";
  const fittedLabel = empirical ? "from the record" : result.distribution_label;
  const rows = Object.entries(result.return_periods)
    .map(([period, entry]) => ({ period: Number(period), key: period, entry }))
    .sort((a, b) => a.period - b.period);
  const withInterval = rows.some((r) => r.entry.ci_lower_90 != null || r.entry.ci_upper_90 != null);
  const extrapolated = rows.some((r) => r.entry.extrapolated);
  const curve: CurvePoint[] = result.curve.map((p) => ({ period: Number(p.period), value: p.value, lower: p.lower, upper: p.upper }));
  const observed = result.observed_points.map((p) => ({ period: Number(p.period), value: Number(p.value) }));
  return (
    <KitSection label="Return levels" title={fittedLabel} description={result.note}>
      <ReturnLevelChart curve={curve} observed={observed} fittedLabel={fittedLabel} height={height} />
      <Table data-testid="return-levels">
        <TableHeader>
          <TableRow>
            <TableHead>Return period</TableHead>
            <TableHead>Return level</TableHead>
            {withInterval && <TableHead>90% interval</TableHead>}
            {!empirical && <TableHead>From the record</TableHead>}
            <TableHead>Annual chance</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {rows.map(({ key, entry }) => (
            <TableRow key={key}>
              <TableCell>
                {`${key} years`}
                {entry.extrapolated && <span className="text-muted-foreground"> *</span>}
              </TableCell>
              <TableCell className="tabular-nums">{formatLevel(entry.value ?? entry.return_level)}</TableCell>
              {withInterval && (
                <TableCell className="tabular-nums">
                  {entry.ci_lower_90 != null && entry.ci_upper_90 != null ? `${formatLevel(entry.ci_lower_90)} – ${formatLevel(entry.ci_upper_90)}` : "—"}
                </TableCell>
              )}
              {!empirical && <TableCell className="tabular-nums">{formatLevel(entry.empirical)}</TableCell>}
              <TableCell className="tabular-nums">{formatChance(entry.exceedance_prob)}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
      {extrapolated && <p className="text-xs text-muted-foreground">* Beyond twice the record length: an extrapolation.</p>}
    </KitSection>
  );
}

function CompareFits({ fits }: { fits: readonly DistributionFit[] }) {
  return (
    <KitSection
      label="Compare fits"
      description="Lower AIC is a better fit for the number of parameters. The KS distance is the largest gap between the fitted and observed distributions."
    >
      <Table>
        <TableHeader>
          <TableRow>
            <TableHead>Distribution</TableHead>
            <TableHead>AIC</TableHead>
            <TableHead>KS distance</TableHead>
          </TableRow>
        </TableHeader>
        <TableBody>
          {fits.map((f, i) => (
            <TableRow key={`${f.id}-${i}`}>
              <TableCell>
                <span className="flex items-center gap-2">
                  {f.label}
                  {f.selected ? <Badge variant="info">Used</Badge> : f.best ? <Badge variant="neutral">Best fit</Badge> : null}
                </span>
              </TableCell>
              <TableCell className="tabular-nums">{fixed(f.aic, 1)}</TableCell>
              <TableCell className="tabular-nums">{fixed(f.ks_distance, 3)}</TableCell>
            </TableRow>
          ))}
        </TableBody>
      </Table>
    </KitSection>
  );
}

function Extremes({ preview, previewOnly, pasted = false }: { preview: PeaksPreview | null; previewOnly: boolean; pasted?: boolean }) {
  if (!preview || preview.peaks.length === 0) return null;
  const n = preview.peaks.length;
  // Pasted values carry stand-in dates (1 January of 2000, 2001, …): their position is what the user knows.
  const column = pasted ? "Position" : preview.years ? "Year" : preview.peak_dates ? "Date" : "Index";
  const at = (i: number) =>
    pasted
      ? String(Number(preview.years?.[i] ?? Number.NaN) - 1999)
      : preview.years
        ? String(preview.years[i] ?? "")
        : preview.peak_dates
          ? (preview.peak_dates[i] ?? "")
          : String(i + 1);
  return (
    <KitSection
      label={`Extracted extremes (${n})`}
      title={previewOnly ? "preview only" : undefined}
      description={n > ROWS_SHOWN ? `Showing the first ${ROWS_SHOWN} of ${n}.` : undefined}
    >
      <div className="max-h-72 overflow-y-auto">
        <Table data-testid="extremes">
          <TableHeader>
            <TableRow>
              <TableHead>#</TableHead>
              <TableHead>{column}</TableHead>
              <TableHead>Peak</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {preview.peaks.slice(0, ROWS_SHOWN).map((p, i) => (
              <TableRow key={i}>
                <TableCell className="tabular-nums">{i + 1}</TableCell>
                <TableCell className="tabular-nums">{at(i)}</TableCell>
                <TableCell className="tabular-nums">{fixed(p, 3)}</TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      </div>
    </KitSection>
  );
}
