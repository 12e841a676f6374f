import { Popover as P } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export const Popover = P.Root;
export const PopoverTrigger = P.Trigger;
export function PopoverContent({ className, align = "center", sideOffset = 4, ...props }: React.ComponentProps<typeof P.Content>) {
  return (
    <P.Portal>
      <P.Content
        align={align}
        sideOffset={sideOffset}
        className={cn("dropdown-glass z-50 flex w-72 flex-col gap-4 rounded-lg p-4 text-sm text-popover-foreground outline-none", className)}
        {...props}
      />
    </P.Portal>
  );
}
