import { Progress as ProgressPrimitive } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export function Progress({ value, className, ...props }: React.ComponentProps<typeof ProgressPrimitive.Root>) {
  const v = typeof value === "number" ? value : 0;
  return (
    <ProgressPrimitive.Root className={cn("relative h-1 w-full overflow-hidden rounded-md bg-muted", className)} value={value} {...props}>
      <ProgressPrimitive.Indicator className="h-full w-full bg-primary transition-transform" style={{ transform: `translateX(-${100 - v}%)` }} />
    </ProgressPrimitive.Root>
  );
}
