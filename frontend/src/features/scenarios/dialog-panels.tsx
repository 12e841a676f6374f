// The new-scenario dialog's panels for the parameters, water-use and
// period-and-inputs kinds. They edit the dialog's form; the dialog checks and
// sends it.
import type { ModelFacts, Subbasin } from "@/api";
import { useQuery } from "@tanstack/react-query";
import { Plus, TriangleAlert, X } from "lucide-react";
import * as React from "react";
import { calibrationQueries } from "@/api";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DraftInput } from "@/components/ui/draft-input";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { useDataFormats } from "@/hooks/preferences";
import { SettingRow, SettingsSection } from "@/components/settings-layout";
import { dateInputPattern, formatRavenDate, readDayField } from "@/lib/formats";
import { isObject, sig4 } from "./scenario-labels";
import { fileSizeText, newFlowRow, nextRowKey, sessionLabel, sessionValues, type CalibrationSession, type FlowRow, type ScenarioForm } from "./scenario-form";

export const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

export type Patch = (p: Partial<ScenarioForm>) => void;

export const numberInput = (text: string): number => (text.trim() === "" ? Number.NaN : Number(text));
const shown = (x: number) => (Number.isFinite(x) ? String(x) : "");

export function PanelError({ message }: { message?: string }) {
  return message ? (
    <p role="alert" className="text-sm text-destructive">
      {message}
    </p>
  ) : null;
}

// ---------------------------------------------------------------------------
// Parameters

export function ParametersPanel({
  projectId,
  open,
  parameters,
  loading,
  form,
  patch,
  error,
}: {
  projectId: string;
  open: boolean;
  parameters: { name: string; current?: number }[];
  loading: boolean;
  form: ScenarioForm;
  patch: Patch;
  error?: string;
}) {
  const sessions = useQuery({ ...calibrationQueries.sessions(projectId), enabled: open, staleTime: 30_000 });
  const formats = useDataFormats(projectId);
  const [filter, setFilter] = React.useState("");
  const list = React.useMemo(
    () => (Array.isArray(sessions.data) ? sessions.data.filter((s) => isObject(s.best_parameters) && Object.keys(s.best_parameters).length > 0) : []),
    [sessions.data],
  );
  const idOf = (s: CalibrationSession) => s.calibration_id ?? s.id ?? "";
  const calibrated = form.calibrated;
  const storedOption = calibrated && !calibrated.sessionId ? [{ value: "stored", label: calibrated.label }] : [];
  const options = [
    { value: "current", label: "Current values" },
    ...storedOption,
    ...list.map((s) => ({ value: `s:${idOf(s)}`, label: `${sessionLabel(s, formats)}${s.parameters_applied ? " (applied)" : ""}` })),
  ];
  const value = calibrated ? (calibrated.sessionId ? `s:${calibrated.sessionId}` : "stored") : "current";
  const chosenSession = calibrated?.sessionId ? list.find((s) => idOf(s) === calibrated.sessionId) : undefined;
  const choose = (v: string) => {
    if (v === "current") return patch({ calibrated: null });
    if (v === "stored") return;
    const s = list.find((x) => `s:${idOf(x)}` === v);
    if (s) patch({ calibrated: { label: sessionLabel(s, formats), sessionId: idOf(s), values: sessionValues(s) } });
  };
  const startDescription = calibrated
    ? `${Object.keys(calibrated.values).length} values from ${calibrated.label}.`
    : sessions.isPending && open
      ? "Loading calibrations…"
      : list.length === 0
        ? "No calibration with results yet."
        : "The project’s current values.";

  const edits = form.edits;
  const chosen = Object.keys(edits);
  const needle = filter.trim().toLowerCase();
  const rows = [...parameters.filter((p) => chosen.includes(p.name)), ...parameters.filter((p) => !chosen.includes(p.name))].filter(
    (p) => needle === "" || p.name.toLowerCase().includes(needle),
  );
  const setEdit = (name: string, e: { mode: "multiply" | "set"; value: number } | null) => {
    const next = { ...edits };
    if (e) next[name] = e;
    else delete next[name];
    patch({ edits: next });
  };

  return (
    <>
      <SettingsSection
        title="Calibrated parameters"
        description="Run with the best values a calibration found, without writing them to the project. Useful to compare parameter sets, or to carry one into other scenarios."
      >
        <SettingRow label="Start from" description={startDescription}>
          <SimpleSelect
            aria-label="Start from"
            className="w-72"
            value={value}
            onValueChange={choose}
            options={options}
            disabled={list.length === 0 && !calibrated}
          />
        </SettingRow>
        {chosenSession?.parameters_applied && (
          <p className="px-3 py-2 text-xs text-muted-foreground">These values were already written to the project, so on their own they match the baseline.</p>
        )}
      </SettingsSection>
      <SettingsSection
        title="Parameter changes"
        description={loading ? "Loading parameters from the project…" : `${chosen.length} chosen. Multiply scales every class’s value; Set to replaces them.`}
        actions={
          chosen.length > 0 && (
            <Button size="xs" variant="ghost" onClick={() => patch({ edits: {} })}>
              Clear changes
            </Button>
          )
        }
      >
        <div className="px-3 py-2">
          <Input aria-label="Filter parameters" placeholder="Filter parameters" value={filter} onChange={(e) => setFilter(e.target.value)} />
        </div>
        {loading ? (
          <p className="px-3 py-2 text-sm text-muted-foreground">Loading…</p>
        ) : rows.length === 0 ? (
          <p className="px-3 py-2 text-sm text-muted-foreground">No parameters match.</p>
        ) : (
          rows.map((p) => {
            const e = edits[p.name];
            const cal = calibrated?.values[p.name];
            return (
              <div key={p.name} className="flex flex-wrap items-center gap-2 px-3 py-1.5 text-sm" data-testid="parameter-row">
                <Checkbox
                  checked={!!e}
                  onCheckedChange={(on) => setEdit(p.name, on ? { mode: "multiply", value: 1.1 } : null)}
                  aria-label={`Change ${p.name}`}
                />
                <span className="font-mono">{p.name}</span>
                <span className="text-xs text-muted-foreground">
                  {`Now ${p.current !== undefined && Number.isFinite(p.current) ? sig4(p.current) : "—"}${cal !== undefined ? `, calibrated ${sig4(cal)}` : ""}`}
                </span>
                {e && (
                  <span className="ml-auto flex items-center gap-2">
                    <SegmentedControl
                      aria-label={`Mode of ${p.name}`}
                      value={e.mode}
                      onValueChange={(m) => setEdit(p.name, m === "set" ? { mode: "set", value: p.current ?? Number.NaN } : { mode: "multiply", value: 1.1 })}
                      options={[
                        { value: "multiply", label: "Multiply" },
                        { value: "set", label: "Set to" },
                      ]}
                    />
                    <Input
                      type="number"
                      step={0.05}
                      className="w-24"
                      aria-label={`Value of ${p.name}`}
                      value={shown(e.value)}
                      onChange={(ev) => setEdit(p.name, { ...e, value: numberInput(ev.target.value) })}
                    />
                  </span>
                )}
              </div>
            );
          })
        )}
      </SettingsSection>
      <PanelError message={error} />
    </>
  );
}

// ---------------------------------------------------------------------------
// Water use

function FlowRowEditor({
  row,
  subbasins,
  onChange,
  onRemove,
  label,
  showGaugeNote,
}: {
  row: FlowRow;
  subbasins: Subbasin[];
  onChange: (r: FlowRow) => void;
  onRemove: () => void;
  label: string;
  showGaugeNote: boolean;
}) {
  const fact = subbasins.find((s) => s.id === row.subbasin);
  return (
    <div className="flex flex-col gap-1.5 px-3 py-2" data-testid="flow-row">
      <div className="flex flex-wrap items-center gap-2">
        {subbasins.length > 0 ? (
          <Select value={row.subbasin === "" ? undefined : row.subbasin} onValueChange={(v) => onChange({ ...row, subbasin: v })}>
            <SelectTrigger className="w-56" aria-label={`${label} subbasin`}>
              <SelectValue placeholder="Subbasin" />
            </SelectTrigger>
            <SelectContent>
              {subbasins.map((s) => (
                <SelectItem key={s.id} value={s.id}>
                  {s.name ? `${s.id} · ${s.name}` : s.id}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        ) : (
          <Input
            aria-label={`${label} subbasin`}
            className="w-40"
            placeholder="Subbasin ID"
            value={row.subbasin}
            onChange={(e) => onChange({ ...row, subbasin: e.target.value })}
          />
        )}
        <SegmentedControl
          aria-label={`${label} timing`}
          value={row.byMonth ? "month" : "year"}
          onValueChange={(v) =>
            onChange(v === "month" ? { ...row, byMonth: true, monthly: Array(12).fill(row.value) } : { ...row, byMonth: false, value: row.monthly[0] })
          }
          options={[
            { value: "year", label: "All year" },
            { value: "month", label: "By month" },
          ]}
        />
        {!row.byMonth && (
          <span className="flex items-center gap-1 text-sm">
            <Input
              type="number"
              min={0}
              step={0.1}
              className="w-24"
              aria-label={`${label} flow`}
              value={shown(row.value)}
              onChange={(e) => onChange({ ...row, value: numberInput(e.target.value) })}
            />
            m³/s
          </span>
        )}
        <Button size="icon-sm" variant="ghost" aria-label={`Remove ${label.toLowerCase()}`} onClick={onRemove}>
          <X />
        </Button>
      </div>
      {row.byMonth && (
        <div className="grid grid-cols-6 gap-1.5">
          {MONTHS.map((m, i) => (
            <label key={m} className="flex flex-col text-xs">
              {m}
              <Input
                type="number"
                min={0}
                step={0.1}
                value={shown(row.monthly[i])}
                onChange={(e) => {
                  const monthly = [...row.monthly];
                  monthly[i] = numberInput(e.target.value);
                  onChange({ ...row, monthly });
                }}
              />
            </label>
          ))}
        </div>
      )}
      {showGaugeNote && fact && fact.gauged === false && (
        <p className="text-xs text-warning" data-testid="gauge-note">
          Raven reports demand only at gauged subbasins. This subbasin isn’t gauged, so the comparison can’t show how much of this withdrawal was met.
        </p>
      )}
    </div>
  );
}

export function WaterUsePanel({
  subbasins,
  keepOneWithdrawal,
  form,
  patch,
  error,
}: {
  subbasins: Subbasin[];
  keepOneWithdrawal: boolean;
  form: ScenarioForm;
  patch: Patch;
  error?: string;
}) {
  const only = subbasins.length === 1 ? subbasins[0].id : "";
  const list = (key: "withdrawals" | "minimumFlows", label: string) => {
    const rows = form[key];
    const set = (next: FlowRow[]) => patch({ [key]: next } as Partial<ScenarioForm>);
    return rows.map((r, i) => (
      <FlowRowEditor
        key={r.key}
        row={r}
        subbasins={subbasins}
        label={label}
        showGaugeNote={key === "withdrawals"}
        onChange={(n) => set(rows.map((x, k) => (k === i ? n : x)))}
        onRemove={() => {
          const next = rows.filter((_, k) => k !== i);
          // A new water-use scenario always keeps one withdrawal row to fill in.
          if (key === "withdrawals" && next.length === 0 && keepOneWithdrawal) set([newFlowRow(only)]);
          else set(next);
        }}
      />
    ));
  };
  return (
    <>
      <SettingsSection
        title="Withdrawals"
        description="Water taken from a subbasin’s outflow, such as irrigation or a town supply. Raven takes only what the river carries, and the comparison shows how much of the demand was met."
        actions={
          <Button size="xs" variant="outline" onClick={() => patch({ withdrawals: [...form.withdrawals, newFlowRow(only)] })}>
            <Plus />
            Add withdrawal
          </Button>
        }
      >
        {list("withdrawals", "Withdrawal")}
      </SettingsSection>
      <SettingsSection
        title="Minimum flows"
        description="Flow kept in the river for the environment: withdrawals at that subbasin stop when its outflow would fall below it."
        actions={
          <Button size="xs" variant="outline" onClick={() => patch({ minimumFlows: [...form.minimumFlows, newFlowRow(only)] })}>
            <Plus />
            Add minimum flow
          </Button>
        }
      >
        {list("minimumFlows", "Minimum flow")}
      </SettingsSection>
      <PanelError message={error} />
    </>
  );
}

// ---------------------------------------------------------------------------
// Period and inputs

export function InputsPanel({
  projectId,
  facts,
  loading,
  form,
  patch,
  error,
}: {
  projectId?: string;
  facts: ModelFacts | undefined;
  loading: boolean;
  form: ScenarioForm;
  patch: Patch;
  error?: string;
}) {
  const formats = useDataFormats(projectId);
  const sim = facts?.simulation;
  const forcing = facts?.forcing;
  const known = [
    sim?.start && sim?.end ? `The model runs ${formatRavenDate(sim.start, formats)} to ${formatRavenDate(sim.end, formats)}.` : null,
    forcing?.start && forcing?.end ? `Its forcing covers ${formatRavenDate(forcing.start, formats)} to ${formatRavenDate(forcing.end, formats)}.` : null,
  ].filter(Boolean);
  const description = loading
    ? "Reading the model…"
    : known.length > 0
      ? known.join(" ")
      : "Run the scenario over other dates, such as a validation period or a projection’s.";
  const replacedForcing = form.replacements.some((r) => r.file !== null && r.target.toLowerCase().endsWith(".rvt"));
  const min = replacedForcing ? undefined : forcing?.start;
  const max = replacedForcing ? undefined : forcing?.end;
  const files = facts?.files ?? [];
  // A typed day is sent only while the field names an allowed day; otherwise the form holds none.
  const dayInput = (raw: string, key: "periodStart" | "periodEnd", limits: { min?: string; max?: string }) => {
    const { day, error } = readDayField(raw, formats, limits);
    patch({ [key]: day });
    return error;
  };
  const setRow = (i: number, patchRow: Partial<ScenarioForm["replacements"][number]>) =>
    patch({ replacements: form.replacements.map((r, k) => (k === i ? { ...r, ...patchRow } : r)) });

  return (
    <>
      <SettingsSection title="Simulation period" description={description}>
        <SettingRow label="Change the period" description="Both days are included. Flows are still compared with the baseline’s period." htmlFor="period-on">
          <Switch
            id="period-on"
            checked={form.periodOn}
            onCheckedChange={(on) =>
              patch(
                on ? { periodOn: true, periodStart: form.periodStart || sim?.start || "", periodEnd: form.periodEnd || sim?.end || "" } : { periodOn: false },
              )
            }
          />
        </SettingRow>
        {form.periodOn && (
          <>
            <SettingRow label="First day" htmlFor="period-start">
              <div className="flex flex-col gap-1">
                <DraftInput
                  id="period-start"
                  className="w-44"
                  placeholder={dateInputPattern(formats)}
                  value={formatRavenDate(form.periodStart, formats)}
                  onInput={(raw) => dayInput(raw, "periodStart", { min, max })}
                />
              </div>
            </SettingRow>
            <SettingRow
              label="Last day"
              description={replacedForcing ? "Keep it inside the dates of the replacement forcing." : undefined}
              htmlFor="period-end"
            >
              <div className="flex flex-col gap-1">
                <DraftInput
                  id="period-end"
                  className="w-44"
                  placeholder={dateInputPattern(formats)}
                  value={formatRavenDate(form.periodEnd, formats)}
                  onInput={(raw) => dayInput(raw, "periodEnd", { min: form.periodStart || min, max })}
                />
              </div>
            </SettingRow>
          </>
        )}
      </SettingsSection>
      <SettingsSection
        title="Replace input files"
        description="Use another file for this scenario only, such as forcing from a climate projection (.rvt, .nc) or other starting conditions (.rvc). The project’s own files aren’t changed."
        actions={
          <Button
            size="xs"
            variant="outline"
            disabled={loading}
            onClick={() => patch({ replacements: [...form.replacements, { key: nextRowKey(), target: "", file: null, stored: null }] })}
          >
            <Plus />
            Add a file
          </Button>
        }
      >
        {form.replacements.map((r, i) => {
          const taken = new Set(form.replacements.filter((_, k) => k !== i).map((x) => x.target));
          const name = r.file ? r.file.name : r.stored?.original_name;
          const size = r.file ? r.file.size : r.stored?.size;
          return (
            <div key={r.key} className="flex flex-col gap-1 px-3 py-2" data-testid="replacement-row">
              <div className="flex flex-wrap items-center gap-2">
                {r.stored ? (
                  <span className="font-mono text-sm">{r.target}</span>
                ) : (
                  <select
                    aria-label="Model file to replace"
                    className="h-8 w-64 rounded-md border bg-field px-2 text-sm"
                    value={r.target}
                    onChange={(e) => setRow(i, { target: e.target.value })}
                  >
                    <option value="">Model file to replace</option>
                    {files.map((f) => (
                      <option key={f} value={f} disabled={taken.has(f)}>
                        {f}
                      </option>
                    ))}
                  </select>
                )}
                <label className="inline-flex cursor-pointer items-center rounded-md border px-2 py-1 text-xs hover:bg-accent">
                  {name ? "Change file" : "Choose file"}
                  <input type="file" className="sr-only" aria-label="Replacement file" onChange={(e) => setRow(i, { file: e.target.files?.[0] ?? null })} />
                </label>
                {name && <span className="text-xs text-muted-foreground">{`${name} · ${fileSizeText(size ?? 0)}`}</span>}
                <Button
                  size="icon-sm"
                  variant="ghost"
                  aria-label="Remove file"
                  onClick={() => patch({ replacements: form.replacements.filter((_, k) => k !== i) })}
                >
                  <X />
                </Button>
              </div>
              {!r.file &&
                r.stored?.warnings.map((w) => (
                  <p key={w} className="flex items-center gap-1 text-xs text-warning">
                    <TriangleAlert className="size-3" />
                    {w}
                  </p>
                ))}
            </div>
          );
        })}
      </SettingsSection>
      <PanelError message={error} />
    </>
  );
}

export type { ModelFacts, Subbasin };
