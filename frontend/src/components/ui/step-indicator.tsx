import * as React from "react";
import { cn } from "@/lib/cn";

export interface Step {
  id: string;
  label: string;
  icon?: React.ComponentType<{ className?: string }>;
}

export function stepStates(steps: Step[], currentId: string, completed: Iterable<string> = []) {
  const done = new Set(completed);
  const c = steps.findIndex((s) => s.id === currentId);
  return steps.map((s, i) => {
    const current = s.id === currentId;
    const isCompleted = done.has(s.id) || (c >= 0 && i < c);
    return { id: s.id, current, completed: isCompleted, chip: isCompleted && !current ? "✓" : String(i + 1) };
  });
}

export function StepIndicator({ steps, current, completed }: { steps: Step[]; current: string; completed?: Iterable<string> }) {
  const states = stepStates(steps, current, completed);
  return (
    <ol className="flex flex-wrap items-center gap-2">
      {steps.map((step, i) => {
        const s = states[i];
        const Icon = step.icon;
        return (
          <li key={step.id} className="flex items-center gap-2" aria-current={s.current ? "step" : undefined}>
            <span
              className={cn(
                "flex size-5 items-center justify-center rounded-sm text-[11px] font-medium",
                s.current
                  ? "border border-primary text-foreground ring-2 ring-primary/25"
                  : s.completed
                    ? "border border-border-strong bg-muted/60"
                    : "text-muted-foreground",
              )}
            >
              {s.chip}
            </span>
            {Icon && <Icon className="size-3.5 text-muted-foreground" />}
            <span className={cn("text-xs font-medium", s.current ? "text-foreground" : "text-muted-foreground")}>{step.label}</span>
            {i < steps.length - 1 && <span aria-hidden className={cn("h-px w-6", s.completed ? "bg-border-strong" : "bg-border")} />}
          </li>
        );
      })}
    </ol>
  );
}
