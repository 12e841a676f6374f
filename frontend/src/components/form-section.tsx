// The rows and sections of the analysis setup forms (calibration and
// sensitivity), and the slot through which a form puts its buttons in the
// footer of the dialog that shows it.
import type * as React from "react";

export type FooterSlot = React.ComponentType<{ hint?: React.ReactNode; children?: React.ReactNode }>;

export function Field({
  label,
  description,
  htmlFor,
  children,
}: {
  label: string;
  description?: React.ReactNode;
  htmlFor?: string;
  children: React.ReactNode;
}) {
  return (
    <div className="grid grid-cols-[minmax(0,1fr)_minmax(0,1.1fr)] items-start gap-x-4 gap-y-1 py-1.5" data-field={label}>
      <div className="min-w-0">
        <label htmlFor={htmlFor} className="text-sm">
          {label}
        </label>
        {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      <div className="min-w-0">{children}</div>
    </div>
  );
}

export function FormSection({
  title,
  description,
  actions,
  children,
}: {
  title: string;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  children?: React.ReactNode;
}) {
  return (
    <section aria-label={title} className="flex flex-col gap-1">
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium text-foreground-heading">{title}</h3>
          {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {actions != null && <div className="flex shrink-0 items-center gap-1">{actions}</div>}
      </div>
      <div className="mt-1 flex flex-col">{children}</div>
    </section>
  );
}
