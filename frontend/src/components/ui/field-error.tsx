import * as React from "react";
import { cn } from "@/lib/cn";

export interface FieldErrorItem {
  message?: string;
}

/** The messages a field error shows: de-duplicated, the order of first occurrence kept. */
export function fieldErrorMessages(errors: (FieldErrorItem | undefined)[] | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const e of errors ?? []) {
    const m = e?.message;
    if (m === undefined || m === "" || seen.has(m)) continue;
    seen.add(m);
    out.push(m);
  }
  return out;
}

export function FieldError({ errors, children, className }: { errors?: (FieldErrorItem | undefined)[]; children?: React.ReactNode; className?: string }) {
  const messages = children ? [] : fieldErrorMessages(errors);
  if (!children && messages.length === 0) return null;
  return (
    <div role="alert" className={cn("text-sm text-destructive", className)}>
      {children ?? (messages.length === 1 ? messages[0] : <ul className="ml-4 list-disc">{messages.map((m) => <li key={m}>{m}</li>)}</ul>)}
    </div>
  );
}
