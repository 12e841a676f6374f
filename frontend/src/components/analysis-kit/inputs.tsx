// The small inputs and texts of analysis options: typed values, a named text
// field, a note between option rows, and the summary of a result object.
import * as React from "react";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Textarea } from "@/components/ui/textarea";
import { parseCustomValues, resultRowItems } from "@/lib/analysis-kit";
import { SummaryList } from "./analysis-panel";

export function CustomValuesInput({ value, onChange, label = "Custom values" }: { value: string; onChange: (text: string) => void; label?: string }) {
  const id = React.useId();
  const values = parseCustomValues(value).values;
  const min = values.length ? Math.min(...values) : 0;
  const max = values.length ? Math.max(...values) : 0;
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={id}>{label}</Label>
      <p className="text-xs text-muted-foreground">Comma-, space-, or line-separated numbers. Each value counts as one year.</p>
      <Textarea
        id={id}
        rows={4}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder="123.4, 156.7, 189.2, 210.5"
        className="font-sans tabular-nums"
      />
      <p className="text-xs text-muted-foreground">
        {`${values.length.toLocaleString()} valid value(s)`}
        {values.length > 0 && ` · Range ${min.toFixed(2)} – ${max.toFixed(2)}`}
      </p>
    </div>
  );
}

export function ResultRows({ result, omit = [] }: { result: unknown; omit?: readonly string[] }) {
  return <SummaryList items={resultRowItems(result, omit)} />;
}

export function NamedTextInput({
  label,
  value,
  onChange,
  placeholder,
  hint,
}: {
  label: string;
  value: string;
  onChange: (text: string) => void;
  placeholder?: string;
  hint?: string;
}) {
  const id = React.useId();
  return (
    <div className="flex flex-col gap-1.5 py-2">
      <Label htmlFor={id}>{label}</Label>
      {hint && <p className="text-xs text-muted-foreground">{hint}</p>}
      <Input id={id} className="w-full" value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

export function OptionsNote({ children }: { children?: React.ReactNode }) {
  return <p className="px-3.5 py-2.5 text-xs text-muted-foreground">{children}</p>;
}
