// A labelled block of the analysis panels: a heading row with an optional
// description and actions, and the block's content under it.
import type * as React from "react";
import { cn } from "@/lib/cn";

export function KitSection({
  label,
  title,
  description,
  actions,
  bare,
  children,
}: {
  label: string;
  title?: React.ReactNode;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  bare?: boolean;
  children?: React.ReactNode;
}) {
  return (
    <section aria-label={label} className={cn("flex flex-col gap-2", bare ? "border-t border-border/70 pt-5" : "rounded-lg border bg-card p-3")}>
      <div className="flex items-center gap-2">
        <div className="min-w-0 flex-1">
          <h3 className="text-sm font-medium text-foreground-heading">
            {label}
            {title != null && <span className="ml-2 font-normal text-muted-foreground">{title}</span>}
          </h3>
          {description != null && description !== "" && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex items-center gap-1">{actions}</div>}
      </div>
      {children}
    </section>
  );
}
