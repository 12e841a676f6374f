// The data import wizard: a dialog of seven steps that turns one data file into
// Raven input for the open project. Every text from the file or the server is
// shown as plain text.
import { CircleCheck, Database, FileSearch, FolderOpen, ListChecks, Map as MapIcon, PenLine, TriangleAlert, Upload, Wrench } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { Link } from "react-router";
import { calibrationQueries } from "@/api";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Progress } from "@/components/ui/progress";
import { SimpleSelect } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { StepIndicator, type Step } from "@/components/ui/step-indicator";
import { cn } from "@/lib/cn";
import {
  FILE_ACCEPT,
  IMPORT_SOURCE_OPTIONS,
  IMPORT_STEPS,
  INFILL_METHOD_OPTIONS,
  MAX_FILLED_GAP_DAYS,
  SEMANTIC_TYPE_OPTIONS,
  TEMPERATURE_ROLE_OPTIONS,
  columnsLine,
  continuitySummary,
  effectiveSourceKind,
  footerButtons,
  gapText,
  mapsObservations,
  qualityWarnings,
  reviewHeading,
  stationFieldError,
  stepDescription,
  timestepOf,
  unfillableSeries,
  type FooterButton,
  type SourceChoice,
} from "./data-import";
import { secondObservationWarning } from "./observation-links";
import { useImportWizard, type ImportWizard } from "./use-import-wizard";

const STEP_ICONS = [FolderOpen, FileSearch, MapIcon, FileSearch, Wrench, PenLine, ListChecks];
const STEPS: Step[] = IMPORT_STEPS.map((s, i) => ({ id: s.id, label: s.label, icon: STEP_ICONS[i] }));

function Section({ title, description, children }: { title: string; description?: string; children?: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-2" aria-label={title}>
      <div>
        <h3 className="text-sm font-medium text-foreground-heading">{title}</h3>
        {description && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      {children}
    </section>
  );
}

function Row({ label, hint, htmlFor, children }: { label: string; hint?: string; htmlFor?: string; children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-[8rem_1fr] items-start gap-3">
      <div className="pt-1.5">
        <Label htmlFor={htmlFor}>{label}</Label>
        {hint && <p className="mt-1 text-xs text-muted-foreground">{hint}</p>}
      </div>
      <div className="flex min-w-0 flex-wrap items-center gap-2">{children}</div>
    </div>
  );
}

function WarningList({ warnings, label }: { warnings: readonly string[]; label: string }) {
  if (warnings.length === 0) return null;
  return (
    <ul aria-label={label} className="flex flex-col gap-1 text-xs text-warning" data-testid="import-warnings">
      {warnings.map((w, i) => (
        <li key={i}>{w}</li>
      ))}
    </ul>
  );
}

function SourcePicker({ w }: { w: ImportWizard }) {
  const { state, dispatch } = w;
  const input = React.useRef<HTMLInputElement>(null);
  return (
    <div className="flex flex-col gap-5">
      <Section title="Source" description="Pick the data family, then choose a file to normalize for Raven.">
        <div role="radiogroup" aria-label="Data source" className="grid gap-2 sm:grid-cols-2">
          {IMPORT_SOURCE_OPTIONS.map((o) => {
            const checked = state.sourceChoice === o.id;
            return (
              <button
                key={o.id}
                type="button"
                role="radio"
                aria-checked={checked}
                onClick={() => dispatch({ type: "sourceChosen", id: o.id as SourceChoice })}
                className={cn(
                  "flex items-start gap-2 rounded-lg border p-3 text-left outline-none hover:bg-accent/60 focus-visible:ring-2 focus-visible:ring-ring",
                  checked && "border-primary bg-primary/5",
                )}
              >
                <span aria-hidden className={cn("mt-0.5 size-3.5 shrink-0 rounded-full border", checked && "border-4 border-primary")} />
                <span className="flex flex-col gap-0.5">
                  <span className="text-sm font-medium">{o.label}</span>
                  <span className="text-xs text-muted-foreground">{o.description}</span>
                </span>
              </button>
            );
          })}
        </div>
      </Section>
      <Section title="File" description="CSV, TXT, TSV, Excel, .rvt or .tb0.">
        <Row label="File">
          <span className="min-w-0 truncate font-mono text-xs" data-testid="import-file-name">
            {state.file ? state.file.name : "No file chosen."}
          </span>
          {state.file && (
            <Button size="xs" variant="outline" disabled={state.busy} onClick={w.reanalyze}>
              Re-analyze
            </Button>
          )}
          <Button size="xs" variant="outline" disabled={state.busy} onClick={() => input.current?.click()}>
            <Upload />
            {state.file ? "Change file" : "Choose file"}
          </Button>
          <input
            ref={input}
            type="file"
            accept={FILE_ACCEPT}
            className="hidden"
            data-testid="import-file-input"
            onChange={(e) => {
              const file = e.currentTarget.files?.[0] ?? null;
              e.currentTarget.value = "";
              w.chooseFile(file);
            }}
          />
        </Row>
        <Row label="Skip rows" hint="Header lines to ignore before the column names." htmlFor="import-skiprows">
          <Input
            id="import-skiprows"
            type="number"
            min={0}
            className="w-28"
            defaultValue={state.skiprows}
            onChange={(e) => dispatch({ type: "skiprowsChanged", text: e.currentTarget.value })}
          />
        </Row>
        <Row label="Delimiter" hint="Leave empty to detect it." htmlFor="import-delimiter">
          <Input
            id="import-delimiter"
            className="w-28"
            placeholder="Auto"
            value={state.delimiter}
            onChange={(e) => dispatch({ type: "delimiterChanged", text: e.currentTarget.value })}
          />
        </Row>
      </Section>
    </div>
  );
}

function SourceProfilePanel({ w }: { w: ImportWizard }) {
  const p = w.state.profile;
  if (!p) return <p className="text-sm text-muted-foreground">Upload a file on the previous step to detect its source profile.</p>;
  return (
    <Section title="Detected source" description={p.description}>
      <div className="flex flex-col gap-2 rounded-lg border p-3" data-testid="source-profile">
        <div className="flex flex-wrap items-center gap-2">
          <span className="text-sm font-medium">{p.label}</span>
          <Badge variant="secondary">{`${Math.round(p.confidence * 100)}% match`}</Badge>
          {p.suggestedRole && <Badge variant="outline">{p.suggestedRole}</Badge>}
          {p.timestep && <Badge variant="outline">{`${p.timestep} timestep`}</Badge>}
        </div>
        {p.stationName && <p className="text-xs">{`Station: ${p.stationName}`}</p>}
        {p.detectedColumns.length > 0 && <p className="text-xs text-muted-foreground">{`Columns: ${columnsLine(p.detectedColumns)}`}</p>}
        <WarningList warnings={p.warnings} label="Source warnings" />
      </div>
    </Section>
  );
}

/** The warning under the subbasin choice when that subbasin already has observations of this kind. */
function SecondObservationNote({ projectId, subbasin, semanticType }: { projectId: string; subbasin: number | undefined; semanticType: string }) {
  const pairs = useQuery(calibrationQueries.pairs(projectId));
  const text = secondObservationWarning(pairs.data?.pairs, subbasin, semanticType);
  if (!text) return null;
  return (
    <p className="pt-1 text-xs text-warning" data-testid="second-observation-warning">
      {text}
    </p>
  );
}

function ColumnMappingPanel({ w, projectId }: { w: ImportWizard; projectId: string }) {
  const { state, dispatch } = w;
  const kind = effectiveSourceKind(state) ?? "generic_csv";
  // A choice cannot hold an empty value, and a header may repeat.
  const columnOptions = [...new Set(state.columns.filter((c) => c !== ""))].map((c) => ({ value: c, label: c }));
  const withCurrent = (value: string) =>
    columnOptions.some((o) => o.value === value) || value === "" ? columnOptions : [{ value, label: value }, ...columnOptions];
  return (
    <Section title="Map to Raven variables" description="Confirm how imported columns map to Raven forcing or observation roles.">
      {kind === "eccc_station" ? (
        <p className="text-sm">ECCC columns map automatically to PRECIP, TEMP_MAX, and TEMP_MIN forcing series.</p>
      ) : kind === "existing_raven" ? (
        <p className="text-sm">Existing Raven files are copied into the model input folder without CSV normalization.</p>
      ) : (
        <div className="flex flex-col gap-3">
          <Row label="Semantic type">
            <SimpleSelect
              aria-label="Semantic type"
              className="w-72"
              value={state.semanticType}
              onValueChange={(value) => dispatch({ type: "semanticTypeChanged", value })}
              options={SEMANTIC_TYPE_OPTIONS}
            />
            {state.semanticType === "water_level" && (
              <>
                <p className="text-xs text-muted-foreground">
                  Calibration defaults to HYDROGRAPH unless you choose STAGE as the observed variable on the Calibration page.
                </p>
                <p className="text-xs text-muted-foreground">
                  Raven reads a water level only as the stage of a reservoir (RESERVOIR_STAGE): choose the subbasin whose :Reservoir it measures.
                </p>
              </>
            )}
          </Row>
          {state.semanticType === "temperature" && (
            <Row label="Temperature role">
              <div role="radiogroup" aria-label="Temperature role" className="flex gap-3">
                {TEMPERATURE_ROLE_OPTIONS.map((o) => (
                  <label key={o.value} className="flex items-center gap-1.5 text-sm">
                    <input
                      type="radio"
                      name="temperature-role"
                      checked={state.temperatureRole === o.value}
                      onChange={() => dispatch({ type: "temperatureRoleChanged", value: o.value })}
                    />
                    {o.label}
                  </label>
                ))}
              </div>
            </Row>
          )}
          <Row label="Timestamp column">
            <SimpleSelect
              aria-label="Timestamp column"
              className="w-72"
              value={state.timestampCol}
              onValueChange={(value) => dispatch({ type: "timestampColChanged", value })}
              options={withCurrent(state.timestampCol)}
            />
          </Row>
          <Row label="Value column">
            <SimpleSelect
              aria-label="Value column"
              className="w-72"
              value={state.valueCol}
              onValueChange={(value) => dispatch({ type: "valueColChanged", value })}
              options={withCurrent(state.valueCol)}
            />
          </Row>
          {mapsObservations(state) && (
            <Row label="Subbasin" hint="Observations are written for this subbasin of the model.">
              {w.subbasins.length > 0 && w.subbasin !== undefined ? (
                <SimpleSelect
                  aria-label="Subbasin"
                  className="w-72"
                  value={String(w.subbasin)}
                  onValueChange={(value) => dispatch({ type: "subbasinChanged", id: Number(value) })}
                  options={w.subbasins.map((b) => ({ value: String(b.id), label: b.label }))}
                />
              ) : (
                <p className="pt-1.5 text-xs text-muted-foreground">The model's .rvh lists no subbasins; observations go to subbasin 1.</p>
              )}
              <SecondObservationNote projectId={projectId} subbasin={w.subbasins.length > 0 ? w.subbasin : 1} semanticType={state.semanticType} />
            </Row>
          )}
        </div>
      )}
    </Section>
  );
}

function ContinuityPanel({ w }: { w: ImportWizard }) {
  const c = w.state.continuity;
  if (!c) return <p className="text-sm text-muted-foreground">Run the quality check to evaluate continuity and null values.</p>;
  const summary = continuitySummary(c);
  const warnings = qualityWarnings(w.state);
  return (
    <Section title="Quality and continuity" description="Forcing data must be continuous with no nulls. Observation gaps are reported but not blocking.">
      <Alert variant={summary.destructive ? "destructive" : "default"} className="flex items-center gap-2 py-2.5">
        <Badge variant={summary.destructive ? "destructive" : "secondary"}>{c.role}</Badge>
        <AlertDescription data-testid="continuity-summary">{summary.text}</AlertDescription>
      </Alert>
      <div className="flex flex-col divide-y rounded-lg border">
        {c.blockingReasons.length > 0 && (
          <div className="p-3">
            <p className="text-xs font-medium">Blocking reasons</p>
            <ul className="mt-1 list-disc pl-5 text-xs text-muted-foreground">
              {c.blockingReasons.map((r, i) => (
                <li key={i}>{r}</li>
              ))}
            </ul>
          </div>
        )}
        {c.seriesReports.map((r, i) => (
          <div key={i} className="flex flex-col gap-1 p-3" data-testid="series-report">
            <div className="flex items-center gap-2">
              <span className="font-mono text-xs">{r.variable}</span>
              <span className="text-xs text-muted-foreground">{r.role}</span>
              {r.blocking && <Badge variant="destructive">Blocking</Badge>}
            </div>
            <p className="text-xs text-muted-foreground tabular-nums">
              {`${r.nullValues} nulls · ${r.missingTimestamps} missing timestamps · ${r.totalActual} of ${r.totalExpected} expected rows`}
            </p>
          </div>
        ))}
      </div>
      {warnings.length > 0 && (
        <Alert variant="warning" className="py-2.5">
          <AlertDescription>
            <p className="mb-1 text-xs font-medium">Warnings from the file</p>
            <WarningList warnings={warnings} label="Warnings from the file" />
          </AlertDescription>
        </Alert>
      )}
    </Section>
  );
}

function RepairPanel({ w }: { w: ImportWizard }) {
  const { state, dispatch } = w;
  const c = state.continuity;
  if (!c?.needsTransform) return <p className="text-sm text-muted-foreground">No repair is required for this dataset.</p>;
  const timestep = timestepOf(state);
  const unfillable = new Set(unfillableSeries(c, timestep).map((r) => r.variable));
  return (
    <Section title="Repair gaps" description="Choose infill methods per variable. An audit trail is saved with the Raven artifacts.">
      <p className="text-xs text-muted-foreground">{`Gaps longer than ${MAX_FILLED_GAP_DAYS} days stay unfilled, and forcing data with such a gap stays blocked from Raven export.`}</p>
      <div className="flex flex-col divide-y rounded-lg border">
        {c.seriesReports.map((r, i) => {
          const recommended = r.recommendedMethods.length > 0 ? r.recommendedMethods.join(", ") : "linear";
          const value = state.infillMethods[r.variable] ?? r.recommendedMethods[0] ?? "linear";
          return (
            <div key={i} className="flex flex-wrap items-center gap-3 p-3" data-testid="repair-row">
              <div className="min-w-40 flex-1">
                <p className="font-mono text-xs">{r.variable}</p>
                <p className="text-xs text-muted-foreground">{`Recommended: ${recommended}`}</p>
                <p className={cn("text-xs", unfillable.has(r.variable) ? "text-destructive" : "text-muted-foreground")}>
                  {`Longest gap: ${gapText(r.longestGap, timestep)}`}
                  {unfillable.has(r.variable) ? " — too long to fill; the import stays blocked" : ""}
                </p>
              </div>
              <SimpleSelect
                aria-label={`Infill method for ${r.variable}`}
                className="w-56"
                value={value}
                onValueChange={(method) => dispatch({ type: "infillMethodChanged", variable: r.variable, method })}
                options={INFILL_METHOD_OPTIONS}
              />
            </div>
          );
        })}
      </div>
    </Section>
  );
}

function ArtifactsPanel({ w }: { w: ImportWizard }) {
  const r = w.state.result;
  if (!r?.success) return <p className="text-sm text-muted-foreground">{r?.message || "Write Raven input on the previous step to generate artifacts."}</p>;
  return (
    <Section
      title="Raven artifacts"
      description="Generated files are written to the model input folder and wired into the primary RVT manifest when applicable."
    >
      <div className="flex flex-wrap gap-2">
        <Badge variant={r.passthrough ? "info" : "success"}>{r.passthrough ? "Passthrough" : "Generated"}</Badge>
        {r.projectStem && <Badge variant="outline">{`Stem: ${r.projectStem}`}</Badge>}
        {r.csvFile && <Badge variant="outline">{`CSV: ${r.csvFile}`}</Badge>}
      </div>
      {r.message && (
        <p className="text-sm" data-testid="write-message">
          {r.message}
        </p>
      )}
      {r.artifacts.length > 0 && (
        <ul className="flex flex-col gap-1 rounded-lg border p-3" aria-label="Written files">
          {r.artifacts.map((a, i) => (
            <li key={i} className="font-mono text-xs">
              {a}
            </li>
          ))}
        </ul>
      )}
      {r.modelDir && <p className="truncate text-xs text-muted-foreground" title={r.modelDir}>{`Model folder: ${r.modelDir}`}</p>}
      {r.infillAuditEntries > 0 && <p className="text-xs text-muted-foreground">{`Infill audit saved with ${r.infillAuditEntries} variable entries.`}</p>}
      {r.warnings.length > 0 && (
        <Alert variant="warning" className="py-2.5">
          <AlertDescription>
            <p className="mb-1 text-xs font-medium">Warnings</p>
            <WarningList warnings={r.warnings} label="Write warnings" />
          </AlertDescription>
        </Alert>
      )}
    </Section>
  );
}

function ReviewBody({ w, projectId }: { w: ImportWizard; projectId: string }) {
  const d = w.state.dataset;
  const r = w.state.result;
  const heading = reviewHeading(r);
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-3">
        {heading.complete ? <CircleCheck className="size-6 text-success" /> : <TriangleAlert className="size-6 text-warning" />}
        <div>
          <h3 className="text-sm font-medium text-foreground-heading" data-testid="review-heading">
            {heading.title}
          </h3>
          <p className="text-xs text-muted-foreground">
            {heading.complete
              ? "Raven input artifacts are ready in your model folder."
              : r?.periodWarning || "The file was written but not linked into the model."}
          </p>
        </div>
      </div>
      <ArtifactsPanel w={w} />
      {d && (
        <Alert variant="info" className="py-2.5">
          <AlertDescription>{`Normalized ${d.seriesCount} series as ${d.primaryRole} from ${d.sourceKind}.`}</AlertDescription>
        </Alert>
      )}
      <div>
        <Button variant="outline" size="sm" asChild>
          <Link to={`/project/${projectId}/config`}>
            <Database />
            Open model setup
          </Link>
        </Button>
      </div>
    </div>
  );
}

function StepBody({ w, projectId }: { w: ImportWizard; projectId: string }) {
  switch (w.state.step) {
    case 1:
      return <SourcePicker w={w} />;
    case 2:
      return <SourceProfilePanel w={w} />;
    case 3:
      return <ColumnMappingPanel w={w} projectId={projectId} />;
    case 4:
      return <ContinuityPanel w={w} />;
    case 5:
      return <RepairPanel w={w} />;
    case 6:
      return (
        <div className="flex flex-col gap-4">
          <p className="text-sm">This writes normalized CSV (when applicable), `.rvt` fragments, and updates the primary project RVT manifest.</p>
          {w.state.dataset?.stationWithoutLatitude && (
            <div className="flex max-w-xs flex-col gap-1.5">
              <Label htmlFor="station-latitude">Station latitude (°)</Label>
              <Input
                id="station-latitude"
                inputMode="decimal"
                value={w.state.stationLatitude}
                aria-invalid={stationFieldError("latitude", w.state.stationLatitude) ? true : undefined}
                onChange={(e) => w.dispatch({ type: "stationLatitudeChanged", text: e.target.value })}
              />
              <StationFieldError what="latitude" text={w.state.stationLatitude} />
            </div>
          )}
          {w.state.dataset?.stationWithoutLongitude && (
            <div className="flex max-w-xs flex-col gap-1.5">
              <Label htmlFor="station-longitude">Station longitude (°, west negative)</Label>
              <Input
                id="station-longitude"
                inputMode="decimal"
                value={w.state.stationLongitude}
                aria-invalid={stationFieldError("longitude", w.state.stationLongitude) ? true : undefined}
                onChange={(e) => w.dispatch({ type: "stationLongitudeChanged", text: e.target.value })}
              />
              <StationFieldError what="longitude" text={w.state.stationLongitude} />
            </div>
          )}
          {w.state.dataset?.stationWithoutElevation && (
            <div className="flex max-w-xs flex-col gap-1.5">
              <Label htmlFor="station-elevation">Station elevation (m)</Label>
              <Input
                id="station-elevation"
                inputMode="decimal"
                value={w.state.stationElevation}
                aria-invalid={stationFieldError("elevation", w.state.stationElevation) ? true : undefined}
                onChange={(e) => w.dispatch({ type: "stationElevationChanged", text: e.target.value })}
              />
              <StationFieldError what="elevation" text={w.state.stationElevation} />
            </div>
          )}
          {(w.state.dataset?.stationWithoutLatitude || w.state.dataset?.stationWithoutLongitude || w.state.dataset?.stationWithoutElevation) && (
            <p className="text-xs text-muted-foreground">The file does not place its gauge; without these the new gauge is written but not linked.</p>
          )}
          <ContinuityPanel w={w} />
        </div>
      );
    default:
      return <ReviewBody w={w} projectId={projectId} />;
  }
}

/** Why a station field's text is not written, under the field. */
function StationFieldError({ what, text }: { what: "latitude" | "longitude" | "elevation"; text: string }) {
  const error = stationFieldError(what, text);
  if (!error) return null;
  return (
    <span className="text-xs text-destructive" role="alert">
      {error}
    </span>
  );
}

export function DataImportWizard({ projectId, onClose, onImportComplete }: { projectId: string; onClose: () => void; onImportComplete: () => void }) {
  const w = useImportWizard(projectId, onImportComplete);
  const { state, dispatch } = w;
  const press = (b: FooterButton) => {
    const a = b.action;
    if (a.kind === "close") onClose();
    else if (a.kind === "goto") dispatch({ type: "goTo", step: a.step });
    else if (a.kind === "quality") w.runQualityCheck();
    else w.writeInput();
  };
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent variant="sectioned" className="max-h-[90vh] max-w-[56rem] sm:max-w-[56rem]" data-testid="import-wizard">
        <DialogHeader>
          <DialogTitle>Data import wizard</DialogTitle>
          <DialogDescription>{stepDescription(state)}</DialogDescription>
          <div className="mt-2 flex flex-col gap-2">
            <StepIndicator steps={STEPS} current={STEPS[state.step - 1].id} />
            <Progress value={(state.step / 7) * 100} aria-label="Import progress" />
          </div>
        </DialogHeader>
        <div className="flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 pt-1 pb-5">
          {state.error !== null && (
            <Alert variant="destructive" className="py-2.5" data-testid="import-error">
              <AlertDescription>{state.error}</AlertDescription>
            </Alert>
          )}
          {state.busy && (
            <p className="flex items-center gap-2 text-sm text-muted-foreground" role="status">
              <Spinner className="size-4" />
              Working on file analysis…
            </p>
          )}
          <StepBody w={w} projectId={projectId} />
        </div>
        <DialogFooter variant="band">
          {footerButtons(state).map((b) => (
            <Button key={b.label} variant={b.primary ? "default" : "outline"} disabled={b.disabled} onClick={() => press(b)}>
              {b.label}
            </Button>
          ))}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
