import * as React from "react";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { typedValue, type ValueKind } from "./visual-forms";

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
  const [draft, setDraft] = React.useState<{ text: string; error: string | null } | null>(null);
  const ref = React.useRef<HTMLInputElement>(null);
  React.useEffect(() => {
    if (document.activeElement !== ref.current) setDraft(null);
  }, [value]);
  return (
    <span className="flex min-w-0 flex-col gap-0.5">
      <Input
        {...props}
        ref={ref}
        type="text"
        inputMode={kind === "word" ? undefined : kind === "integer" ? "numeric" : "decimal"}
        className={className}
        value={draft?.text ?? value}
        aria-invalid={draft?.error ? true : undefined}
        title={draft?.error ?? undefined}
        onChange={(e) => {
          const raw = e.target.value;
          const typed = typedValue(raw, kind);
          setDraft({ text: raw, error: "error" in typed ? typed.error : null });
          if ("value" in typed && typed.value !== value) onValue(typed.value);
        }}
        onBlur={() => setDraft((d) => (d?.error ? d : null))}
      />
      {draft?.error && <span className="text-[11px] text-destructive" role="alert">{draft.error}</span>}
    </span>
  );
}
