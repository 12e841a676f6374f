import { ToggleGroup as T } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

/** A row of buttons of which exactly one is on. */
export function SegmentedControl({
  value,
  onValueChange,
  options,
  className,
  ...aria
}: {
  value: string;
  onValueChange: (value: string) => void;
  options: readonly { value: string; label: React.ReactNode }[];
  className?: string;
  "aria-label"?: string;
}) {
  return (
    <T.Root
      type="single"
      value={value}
      onValueChange={(v) => v && onValueChange(v)}
      className={cn("inline-flex rounded-lg border border-input bg-muted/60 p-0.5", className)}
      {...aria}
    >
      {options.map((o) => (
        <T.Item
          key={o.value}
          value={o.value}
          className="h-7 rounded-md px-2.5 text-sm text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=on]:bg-background data-[state=on]:text-foreground data-[state=on]:shadow-sm"
        >
          {o.label}
        </T.Item>
      ))}
    </T.Root>
  );
}
