// The .rvc form: uniform start values with a number field and a slider each,
// and the per-HRU overrides of the :HRUStateVariableTable, one card per HRU
// with a field and slider per column. Values write only their own characters;
// overrides and the default template add or remove whole lines.
import { Plus } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { cn } from "@/lib/cn";
import {
  OVERRIDE_FIELDS,
  addHruOverride,
  applyDefaultUniform,
  hruStateTable,
  removeHruOverride,
  setOverrideId,
  stateDescription,
  stateRange,
} from "./rvc-edits";
import { readRvc, writeSlots, type Slot } from "./visual-forms";
import { ValueInput } from "./form-section-head";

interface FormProps {
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
}

/** A slider's number as a value of the file: whole numbers with one decimal, others to a tenth. */
const sliderValue = (x: number) => (Number.isInteger(x) ? x.toFixed(1) : String(Math.round(x * 10) / 10));

function ValueField({
  id,
  label,
  name,
  help,
  slot,
  min: low,
  max: high,
  unit,
  readOnly,
  onSet,
}: {
  id: string;
  label: string;
  /** The field's accessible name, when it differs from the label shown. */
  name?: string;
  help?: string;
  slot: Slot;
  min: number;
  max: number;
  unit: string;
  readOnly: boolean;
  onSet: (slot: Slot, value: string) => void;
}) {
  const n = Number(slot.value);
  // A value outside the usual range widens the slider rather than being pinned to its end.
  const min = Number.isFinite(n) ? Math.min(low, n) : low;
  const max = Number.isFinite(n) ? Math.max(high, n) : high;
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between gap-2">
        <Label htmlFor={id} className={cn(!name && "font-mono text-[13px]")}>
          {label}
        </Label>
        <div className="flex items-center gap-1.5">
          <ValueInput
            id={id}
            aria-label={name}
            kind="number"
            className="h-8 w-28 font-mono text-[13px]"
            value={slot.value}
            readOnly={readOnly}
            onValue={(v) => onSet(slot, v)}
          />
          {unit && <span className="text-xs text-muted-foreground">{unit}</span>}
        </div>
      </div>
      <Slider
        aria-label={`${name ?? label} slider`}
        min={min}
        max={max}
        step={0.1}
        disabled={readOnly}
        value={[Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : min]}
        onValueChange={(v) => onSet(slot, sliderValue(v[0] ?? min))}
      />
      <div className="flex justify-between text-[11px] text-muted-foreground">
        <span>{min}</span>
        <span>{max}</span>
      </div>
      {help && <p className="text-xs text-muted-foreground">{help}</p>}
    </div>
  );
}

export function RvcVisualForm({ text, readOnly, onChange }: FormProps) {
  const uniform = React.useMemo(() => readRvc(text).uniform, [text]);
  const table = React.useMemo(() => hruStateTable(text), [text]);
  const set = (slot: Slot, value: string) => onChange(writeSlots(text, [{ slot, value }]));
  const ids = [...new Set(table?.rows.map((r) => r.name) ?? [])];
  return (
    <div className="flex max-w-[48rem] flex-col gap-6" data-testid="rvc-form">
      {text.trim() === "" && (
        <div className="rounded-md border px-3 py-2 text-sm">
          <div className="font-medium">Empty initial conditions file</div>
          <div className="text-xs text-muted-foreground">
            {readOnly ? ".rvc is blank on disk." : ".rvc is blank on disk. Source stays empty until you apply the default template or edit values, then save."}
          </div>
        </div>
      )}
      <section className="flex flex-col gap-3" aria-label="Uniform initial conditions">
        <div>
          <h3 className="text-sm font-medium">Uniform initial conditions</h3>
          <p className="text-xs text-muted-foreground">Applied to all HRUs unless overridden by HRU-specific conditions</p>
        </div>
        {uniform.length === 0 ? (
          <div className="flex flex-col items-center gap-2 rounded-md border border-dashed px-3 py-4 text-center">
            <div className="text-sm font-medium">{text.trim() === "" ? "No initial conditions yet" : "No uniform start values"}</div>
            <div className="text-xs text-muted-foreground">
              {text.trim() === ""
                ? readOnly
                  ? "This .rvc file is empty on disk."
                  : "This .rvc file is empty on disk. Apply the default template or add HRU overrides, then save."
                : "This file sets no :UniformInitialConditions."}
            </div>
            {/* A read-only form offers no edit it would refuse. */}
            {!readOnly && (
              <Button size="sm" variant="outline" onClick={() => onChange(applyDefaultUniform(text))}>
                Apply default template
              </Button>
            )}
          </div>
        ) : (
          uniform.map((u, i) => {
            const r = stateRange(u.name);
            return (
              <ValueField
                key={i}
                id={`rvc-uniform-${i}`}
                label={u.name}
                help={stateDescription(u.name)}
                slot={u.slot}
                min={r.min}
                max={r.max}
                unit={r.unit}
                readOnly={readOnly}
                onSet={set}
              />
            );
          })
        )}
      </section>
      <section className="flex flex-col gap-3" aria-label="HRU-Specific Conditions">
        <div>
          <h3 className="text-sm font-medium">HRU-Specific Conditions</h3>
          <p className="text-xs text-muted-foreground">Override uniform conditions for individual HRUs — these take precedence</p>
        </div>
        <div className="flex items-center justify-between gap-3">
          <span className="text-sm">Configure HRU initial states</span>
          <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addHruOverride(text))}>
            <Plus />
            Add HRU override
          </Button>
        </div>
        {!table || table.rows.length === 0 ? (
          <div className="rounded-md border border-dashed px-3 py-4 text-center">
            <div className="text-sm font-medium">No HRU-specific overrides</div>
            <div className="text-xs text-muted-foreground">Click &quot;Add HRU Override&quot; to create one.</div>
          </div>
        ) : (
          ids.map((id) => {
            const row = table.rows.find((r) => r.name === id)!;
            return (
              <div key={id} className="flex flex-col gap-3 rounded-md border bg-card p-2.5" data-testid="hru-override">
                <div className="flex items-end justify-between gap-2">
                  <div className="flex flex-col gap-1">
                    <Label htmlFor={`rvc-hru-${id}`}>HRU</Label>
                    <ValueInput
                      id={`rvc-hru-${id}`}
                      kind="integer"
                      className="h-8 w-24 font-mono text-[13px]"
                      value={id}
                      readOnly={readOnly}
                      onValue={(v) => onChange(setOverrideId(text, id, v))}
                    />
                  </div>
                  <Button size="sm" variant="ghost" disabled={readOnly} onClick={() => onChange(removeHruOverride(text, id))}>
                    Remove
                  </Button>
                </div>
                {table.parameters.map((attr, c) => {
                  const cell = row.cells[c];
                  if (!cell) return null;
                  const known = OVERRIDE_FIELDS[attr.toUpperCase()];
                  const r = stateRange(attr);
                  return (
                    <ValueField
                      key={attr}
                      id={`rvc-hru-${id}-${c}`}
                      label={known?.label ?? attr}
                      name={`HRU ${id} ${known?.label ?? attr}`}
                      slot={cell}
                      min={known?.min ?? r.min}
                      max={known?.max ?? r.max}
                      unit=""
                      readOnly={readOnly}
                      onSet={set}
                    />
                  );
                })}
              </div>
            );
          })
        )}
      </section>
    </div>
  );
}
