import type * as React from "react";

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
