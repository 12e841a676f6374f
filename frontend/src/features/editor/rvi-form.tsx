// The visual form of the .rvi: run settings, simulation period, model methods,
// the process list and the outputs. Every field is shown whether or not the
// file has its command; a change writes only that command's value, or one new
// line, and clearing an optional field removes its line. A blank file shows the
// values of a new file and becomes one at its first change.
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DraftInput } from "@/components/ui/draft-input";
import { Label } from "@/components/ui/label";
import { FormField } from "./form-section-head";
import { SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { useProjectPreferences } from "@/hooks/preferences";
import { dateInputPattern, formatRavenDate, formatRavenTime, parseRavenDate, parseRavenTime, timeInputPattern, type DataFormats } from "@/lib/formats";
import { toRavenCalendar } from "@/lib/model-kinds";
import { NEW_CUSTOM_OUTPUT, addCustomOutput, customOutputRows, removeCustomOutput, switchOutput, type CustomOutputRow } from "./output-lines";
import { sentenceCase } from "@/lib/process-catalogue";
import {
  CALENDARS,
  METRICS,
  MODEL_METHODS,
  hoursToTimeStep,
  methodChoice,
  methodValue,
  metricLabel,
  newRviText,
  readRviSettings,
  removeCommand,
  setCommand,
  setMetric,
  setStart,
  totalSteps,
  validTimeStep,
  type Choice,
  type Removal,
} from "./rvi-fields";
import { writeSlots, type Slot } from "./visual-forms";
import { OutputOptionsSection } from "./output-options-section";

/** The choice that stands for a command the file does not set. */
const NOT_SET = "__not_set__";
const notSet: Choice = { value: NOT_SET, label: "Not set (Raven default)" };

/** The choices with the file's own value first when it is none of them. */
const withValue = (list: readonly Choice[], value: string | null) =>
  value && !list.some((c) => c.value === value) ? [{ value, label: value }, ...list] : [...list];

const FREQUENCIES: Choice[] = [
  { value: "DAILY", label: "Daily" },
  { value: "MONTHLY", label: "Monthly" },
  { value: "YEARLY", label: "Yearly" },
  { value: "WATER_YEARLY", label: "Water year" },
];
const STATISTICS: Choice[] = [
  { value: "AVERAGE", label: "Average" },
  { value: "MAXIMUM", label: "Maximum" },
  { value: "MINIMUM", label: "Minimum" },
  { value: "RANGE", label: "Range" },
];
const AGGREGATIONS: Choice[] = [
  { value: "BY_HRU", label: "By HRU" },
  { value: "BY_BASIN", label: "By basin" },
  { value: "ENTIRE_WATERSHED", label: "Entire watershed" },
];

const hoursText = (h: number) => String(Number(h.toFixed(6)));
const oneWord = (raw: string) => (/\s/.test(raw.trim()) ? null : raw.trim());

export function RviVisualEditor({
  projectId,
  text,
  readOnly,
  onChange,
  saveText,
  processes,
}: {
  projectId: string;
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  /** Set to what Save writes: a blank file is saved as the new file the form shows. */
  saveText: React.RefObject<(text: string) => string>;
  /** The process list section, drawn on the text the form edits. */
  processes: (text: string, onChange: (text: string) => void) => React.ReactNode;
}) {
  const { preferences } = useProjectPreferences(projectId || null);
  const formats = (preferences.data_formats ?? {}) as DataFormats;
  const calendar = toRavenCalendar((preferences.simulation as Record<string, unknown> | undefined)?.calendar);
  const today = React.useMemo(() => new Date().toISOString().slice(0, 10), []);
  const blank = text.trim() === "";
  const base = blank ? newRviText(calendar, today) : text;
  const s = React.useMemo(() => readRviSettings(base), [base]);
  React.useEffect(() => {
    saveText.current = (t) => (t.trim() === "" ? newRviText(calendar, today) : t);
  }, [saveText, calendar, today]);
  // The line the last cleared field removed, so that typing a value again puts it back in place.
  const removal = React.useRef<Removal | null>(null);

  const change = (next: string) => {
    if (next !== base) onChange(next);
  };
  const set = (command: string, value: string) => change(setCommand(base, command, value, removal.current));
  const clear = (command: string) => {
    const r = removeCommand(base, command);
    if (r.removal) removal.current = r.removal;
    change(r.text);
  };
  const choose = (command: string, value: string) => (value === NOT_SET ? clear(command) : set(command, value));

  const metrics = s.metrics ?? [];
  const others = metrics.filter((m) => !METRICS.includes(m));
  const duration = s.duration ?? 365;
  const stepHours = s.timeStepHours ?? 24;

  return (
    <div className="flex flex-col gap-6">
      <Section id="rvi-basic" title="Basic settings" description="Run name, calendar, and evaluation metrics">
        <div className="grid grid-cols-1 gap-3 @min-[40rem]/workspace:grid-cols-2">
          <FormField id="rvi-run-name" label="Run name" help="Identifier for this model run">
            <DraftInput
              id="rvi-run-name"
              className="font-mono text-[13px]"
              placeholder="model_run"
              disabled={readOnly}
              value={s.runName ?? ""}
              onInput={(raw) => {
                if (raw.trim() === "") {
                  clear(":RunName");
                  return null;
                }
                const word = oneWord(raw);
                if (word === null) return "A run name is one word, without blanks.";
                set(":RunName", word);
                return null;
              }}
            />
          </FormField>
          <FormField id="rvi-calendar" label="Calendar system" help="Calendar system for date handling">
            <SimpleSelect
              id="rvi-calendar"
              disabled={readOnly}
              value={s.calendar ?? NOT_SET}
              options={[notSet, ...withValue(CALENDARS, s.calendar)]}
              onValueChange={(v) => choose(":Calendar", v)}
            />
          </FormField>
        </div>
        <div className="flex items-center gap-2.5">
          <Switch
            id="rvi-silent"
            disabled={readOnly}
            checked={s.silentMode}
            onCheckedChange={(on) => (!on ? clear(":SilentMode") : blank ? onChange(newRviText(calendar, today, true)) : set(":SilentMode", ""))}
          />
          <Label htmlFor="rvi-silent" className="font-normal">
            Silent mode (suppress console output)
          </Label>
        </div>
        <fieldset className="flex flex-col gap-2" disabled={readOnly}>
          <legend className="mb-2 text-sm font-medium">Evaluation metrics</legend>
          <div className="flex flex-wrap gap-x-4 gap-y-2">
            {METRICS.map((m) => (
              <div key={m} className="flex items-center gap-1.5">
                <Checkbox
                  id={`rvi-metric-${m}`}
                  disabled={readOnly}
                  checked={metrics.includes(m)}
                  onCheckedChange={(c) => {
                    const r = setMetric(base, m, c === true, removal.current);
                    if (r.removal) removal.current = r.removal;
                    change(r.text);
                  }}
                />
                <Label htmlFor={`rvi-metric-${m}`} className="font-mono text-xs font-normal">
                  {metricLabel(m)}
                </Label>
              </div>
            ))}
          </div>
          {others.length > 0 && <p className="text-xs text-muted-foreground">{`Also in the file: ${others.join(" ")}`}</p>}
        </fieldset>
      </Section>

      <Section id="rvi-period" title="Simulation period" description="Start date, duration, and time step">
        <div className="grid grid-cols-1 gap-3 @min-[40rem]/workspace:grid-cols-2">
          <FormField id="rvi-start-date" label="Start date" help="Simulation start date">
            <DraftInput
              id="rvi-start-date"
              placeholder={dateInputPattern(formats)}
              disabled={readOnly}
              value={s.startDate === null ? "" : formatRavenDate(s.startDate, formats)}
              onInput={(raw) => {
                const date = parseRavenDate(raw, formats);
                if (date === null) return `Enter the start date as ${dateInputPattern(formats)}.`;
                change(setStart(base, "date", date, removal.current));
                return null;
              }}
            />
          </FormField>
          <FormField id="rvi-start-time" label="Start time" help="Simulation start time">
            <DraftInput
              id="rvi-start-time"
              placeholder={timeInputPattern(formats)}
              disabled={readOnly}
              value={s.startTime === null ? "" : formatRavenTime(s.startTime, formats)}
              onInput={(raw) => {
                const time = parseRavenTime(raw);
                if (time === null) return `Enter the start time as ${timeInputPattern(formats)}.`;
                change(setStart(base, "time", time, removal.current));
                return null;
              }}
            />
          </FormField>
          <FormField
            id="rvi-duration"
            label="Duration (days)"
            help={s.durationFromEndDate ? "Set by :EndDate in this file; change the end date in Source mode." : "Total simulation length in days"}
          >
            <DraftInput
              id="rvi-duration"
              type="number"
              min={1}
              placeholder="365"
              disabled={readOnly || s.durationFromEndDate}
              value={s.duration === null ? "" : String(s.duration)}
              onInput={(raw) => {
                const days = Number(raw);
                if (raw.trim() === "" || !Number.isFinite(days) || days <= 0) return "Enter a length in days above 0.";
                if (days !== s.duration || s.slots[":Duration"] === undefined) set(":Duration", String(days));
                return null;
              }}
            />
          </FormField>
          <FormField id="rvi-time-step" label="Time step (hours)" help="Model time step in hours (24 for daily). Saved as hh:mm:ss.">
            <DraftInput
              id="rvi-time-step"
              type="number"
              min={0.1}
              step={0.1}
              placeholder="24"
              disabled={readOnly}
              value={s.timeStepHours === null ? "" : hoursText(s.timeStepHours)}
              onInput={(raw) => {
                const hours = Number(raw);
                if (raw.trim() === "" || !validTimeStep(hours))
                  return "Raven needs a time step that divides a day into whole steps, such as 24, 12, 6, 1 or 0.25 hours.";
                // The same step in another notation stays as written.
                if (s.timeStepHours === null || Math.abs(hours - s.timeStepHours) > 1e-9) set(":TimeStep", hoursToTimeStep(hours));
                return null;
              }}
            />
          </FormField>
        </div>
        <p className="text-xs text-muted-foreground" data-testid="rvi-summary">
          {`Simulation summary: ${s.startDate === null ? "(no start date)" : formatRavenDate(s.startDate, formats)} ${formatRavenTime(s.startTime ?? "00:00:00", formats)} for ${duration} days at ${hoursText(stepHours)} h steps (${totalSteps(duration, stepHours)} total steps).`}
        </p>
      </Section>

      <Section id="rvi-methods" title="Model methods" description="Top-level Raven model operation directives from the .rvi header">
        <div className="grid grid-cols-1 gap-3 @min-[40rem]/workspace:grid-cols-2">
          {MODEL_METHODS.map((m) => {
            const current = s.methods[m.command] ?? null;
            const shown = methodChoice(current);
            const id = `rvi-${m.command.slice(1)}`;
            return (
              <FormField key={m.command} id={id} label={sentenceCase(m.label)} help={m.help}>
                <SimpleSelect
                  id={id}
                  disabled={readOnly}
                  value={shown ?? NOT_SET}
                  options={[notSet, ...withValue(m.choices, shown)]}
                  onValueChange={(v) => (v === NOT_SET ? clear(m.command) : set(m.command, methodValue(m.command, current, v)))}
                />
              </FormField>
            );
          })}
        </div>
      </Section>

      {processes(base, change)}

      <OutputOptionsSection projectId={projectId} text={base} readOnly={readOnly} onSwitch={(id, on) => change(switchOutput(base, id, on))} />
      <AdvancedOutputs text={base} readOnly={readOnly} onChange={change} />
    </div>
  );
}

function AdvancedOutputs({ text, readOnly, onChange }: { text: string; readOnly: boolean; onChange: (text: string) => void }) {
  const rows = React.useMemo(() => customOutputRows(text), [text]);
  return (
    <section className="flex max-w-[48rem] flex-col gap-3" aria-labelledby="rvi-custom-outputs">
      <div className="flex items-end justify-between gap-3">
        <div>
          <h3 id="rvi-custom-outputs" className="text-sm font-medium">
            Advanced custom outputs
          </h3>
          <p className="text-xs text-muted-foreground">Manual :CustomOutput lines not covered by the catalog above</p>
        </div>
        <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addCustomOutput(text, NEW_CUSTOM_OUTPUT))}>
          + Add Output
        </Button>
      </div>
      {rows.map((r, i) => (
        <CustomOutputCard
          key={r.line}
          index={i}
          row={r}
          readOnly={readOnly}
          onSet={(slot, value) => onChange(writeSlots(text, [{ slot, value }]))}
          onRemove={() => onChange(removeCustomOutput(text, r.line))}
        />
      ))}
    </section>
  );
}

function CustomOutputCard({
  index,
  row,
  readOnly,
  onSet,
  onRemove,
}: {
  index: number;
  row: CustomOutputRow;
  readOnly: boolean;
  onSet: (slot: Slot, value: string) => void;
  onRemove: () => void;
}) {
  const id = `custom-output-${index}`;
  const pick = (name: string, slot: Slot, list: Choice[]) => (
    <SimpleSelect id={`${id}-${name}`} disabled={readOnly} value={slot.value} options={withValue(list, slot.value)} onValueChange={(v) => onSet(slot, v)} />
  );
  return (
    <div className="flex flex-col gap-2 rounded-md border bg-card p-2.5" data-testid="custom-output-card">
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-medium">Custom output</span>
        <Button variant="ghost" size="xs" disabled={readOnly} onClick={onRemove}>
          Remove
        </Button>
      </div>
      <div className="grid grid-cols-2 gap-2 @min-[40rem]/workspace:grid-cols-4">
        <FormField id={`${id}-frequency`} label="Frequency">
          {pick("frequency", row.frequency, FREQUENCIES)}
        </FormField>
        <FormField id={`${id}-stat`} label="Statistic">
          {pick("stat", row.stat, STATISTICS)}
        </FormField>
        <FormField id={`${id}-variable`} label="Variable">
          <DraftInput
            id={`${id}-variable`}
            className="font-mono text-[13px]"
            placeholder="SNOW"
            disabled={readOnly}
            value={row.variable.value}
            onInput={(raw) => {
              const word = oneWord(raw);
              if (!word) return "Name one state variable, such as SNOW or SOIL[0].";
              if (word !== row.variable.value) onSet(row.variable, word);
              return null;
            }}
          />
        </FormField>
        <FormField id={`${id}-aggregation`} label="Aggregation">
          {pick("aggregation", row.aggregation, AGGREGATIONS)}
        </FormField>
      </div>
    </div>
  );
}

function Section({ id, title, description, children }: { id: string; title: string; description: string; children: React.ReactNode }) {
  return (
    <section className="flex max-w-[48rem] flex-col gap-3" aria-labelledby={id}>
      <div>
        <h3 id={id} className="text-sm font-medium">
          {title}
        </h3>
        <p className="text-xs text-muted-foreground">{description}</p>
      </div>
      {children}
    </section>
  );
}
