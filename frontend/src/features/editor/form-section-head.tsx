import type * as React from "react";
import { Label } from "@/components/ui/label";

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
