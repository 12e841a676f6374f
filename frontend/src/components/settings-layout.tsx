// The building blocks of the Settings pages and of the forms laid out like
// them: a section with its title and actions, and a row with its label,
// description and control.
import * as React from "react";
import { Input } from "@/components/ui/input";
import { Switch } from "@/components/ui/switch";
import { cn } from "@/lib/cn";
import { parseNumberField } from "@/lib/settings-values";

export function SettingsSection({
  title,
  description,
  actions,
  panel = false,
  children,
}: {
  title: React.ReactNode;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  panel?: boolean;
  children?: React.ReactNode;
}) {
  return (
    <section className="flex flex-col gap-2" aria-label={typeof title === "string" ? title : undefined}>
      <div className="flex items-end justify-between gap-3">
        <div className="min-w-0">
          <h3 className="text-sm font-medium text-foreground-heading">{title}</h3>
          {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {actions != null && <div className="flex shrink-0 items-center gap-1.5">{actions}</div>}
      </div>
      <div className={cn("flex flex-col divide-y rounded-lg border bg-card", panel && "p-3")}>{children}</div>
    </section>
  );
}

export function SettingRow({
  label,
  description,
  htmlFor,
  children,
  className,
}: {
  label: React.ReactNode;
  description?: React.ReactNode;
  htmlFor?: string;
  children?: React.ReactNode;
  className?: string;
}) {
  return (
    <div className={cn("flex flex-wrap items-center justify-between gap-x-4 gap-y-2 px-3 py-2.5", className)}>
      <div className="min-w-0 flex-1 basis-56">
        <label htmlFor={htmlFor} className="text-sm font-medium">
          {label}
        </label>
        {description != null && <div className="text-xs text-muted-foreground">{description}</div>}
      </div>
      <div className="flex min-w-0 items-center gap-2">{children}</div>
    </div>
  );
}

export function SwitchRow({
  id,
  label,
  description,
  checked,
  onCheckedChange,
}: {
  id: string;
  label: string;
  description?: string;
  checked: boolean;
  onCheckedChange: (v: boolean) => void;
}) {
  return (
    <SettingRow label={label} description={description} htmlFor={id}>
      <Switch id={id} checked={checked} onCheckedChange={onCheckedChange} />
    </SettingRow>
  );
}

/** A number field: text that is not a number is ignored, an empty field is 0. */
export function NumberField({
  id,
  value,
  onChange,
  min,
  max,
  step,
}: {
  id: string;
  value: number;
  onChange: (v: number) => void;
  min?: number;
  max?: number;
  step?: number;
}) {
  return (
    <Input
      id={id}
      type="number"
      className="w-24 tabular-nums"
      min={min}
      max={max}
      step={step}
      value={Number.isFinite(value) ? value : ""}
      onChange={(e) => {
        const n = parseNumberField(e.target.value);
        if (n !== null) onChange(n);
      }}
    />
  );
}
