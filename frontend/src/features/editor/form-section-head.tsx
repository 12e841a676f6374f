import * as React from "react";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { useDraftField } from "@/components/ui/draft-input";
import { columnKind } from "@/lib/model-text";
import { typedValue, type RvpTable, type Slot, type ValueKind } from "./visual-forms";

/** The head of a visual form's section: its title and help, with its actions on the right. */
export function FormSectionHead({ title, help, children }: { title: string; help: string; children?: React.ReactNode }) {
  return (
    <div className="flex items-end justify-between gap-3">
      <div>
        <h3 className="text-sm font-medium">{title}</h3>
        <p className="text-xs text-muted-foreground">{help}</p>
      </div>
      {children}
    </div>
  );
}

/** A labelled field of a visual form, with its help below it. */
export function FormField({ id, label, help, children }: { id: string; label: string; help?: string; children: React.ReactNode }) {
  return (
    <div className="flex min-w-0 flex-col gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      {children}
      {help && <span className="text-xs text-muted-foreground">{help}</span>}
    </div>
  );
}

/**
 * The input of one value of a model file. What is typed shows as typed; it is
 * written only when it is one value of `kind` (`typedValue`), so a field
 * cleared to retype keeps the file's value until the new one is there and is
 * never written empty or glued to the old text. A value changed elsewhere
 * replaces what was typed unless the field is in use.
 */
export function ValueInput({
  value,
  kind = "word",
  onValue,
  className,
  ...props
}: Omit<React.ComponentProps<typeof Input>, "value" | "onChange" | "type"> & { value: string; kind?: ValueKind; onValue: (value: string) => void }) {
  const { error, inputProps } = useDraftField(value, (raw) => {
    const typed = typedValue(raw, kind);
    if ("value" in typed && typed.value !== value) onValue(typed.value);
    return "error" in typed ? typed.error : null;
  });
  return (
    <span className="flex min-w-0 flex-col gap-0.5">
      <Input
        {...props}
        type="text"
        inputMode={kind === "word" ? undefined : kind === "integer" ? "numeric" : "decimal"}
        className={className}
        title={error ?? undefined}
        {...inputProps}
      />
      {error && (
        <span className="text-[11px] text-destructive" role="alert">
          {error}
        </span>
      )}
    </span>
  );
}

/** The value cells of one row of a parameter table, each labelled with its row's name and its column. */
export function RowCells({
  row,
  parameters,
  block,
  readOnly,
  onSet,
}: {
  row: RvpTable["rows"][number];
  parameters: string[];
  /** The table's block: a cell takes only the values Raven reads as written for its column. */
  block: string;
  readOnly: boolean;
  onSet: (slot: Slot, value: string) => void;
}) {
  return row.cells.map((c, i) => (
    <td key={i} className="px-1 py-0.5">
      <ValueInput
        aria-label={`${row.name} ${parameters[i] ?? ""}`}
        kind={columnKind(block, parameters[i] ?? "")}
        className="h-7 w-24 font-mono text-[13px]"
        value={c.value}
        readOnly={readOnly}
        onValue={(v) => onSet(c, v)}
      />
    </td>
  ));
}
