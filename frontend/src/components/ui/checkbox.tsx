import { Check } from "lucide-react";
import { Checkbox as C } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export function Checkbox({ className, ...props }: React.ComponentProps<typeof C.Root>) {
  return (
    <C.Root
      className={cn(
        "peer size-4 shrink-0 rounded-[0.25rem] border border-input bg-field shadow-[var(--field-highlight)] hover:border-border-strong focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:opacity-60 data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
        className,
      )}
      {...props}
    >
      {/* Always mounted and hidden by its state: a mounting indicator reads its
          animation style, which recalculates the styles of the whole page. */}
      <C.Indicator forceMount className="flex items-center justify-center data-[state=unchecked]:hidden">
        <Check className="size-3" strokeWidth={3} />
      </C.Indicator>
    </C.Root>
  );
}
