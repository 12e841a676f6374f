import { Switch as S } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export function Switch({ className, size = "default", ...props }: React.ComponentProps<typeof S.Root> & { size?: "default" | "sm" }) {
  return (
    <S.Root
      className={cn(
        "peer inline-flex shrink-0 items-center rounded-full p-0.5 shadow-[inset_0_1px_2px_#0000001a] transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 disabled:opacity-60 data-[state=checked]:bg-primary data-[state=unchecked]:bg-input",
        size === "sm" ? "h-4 w-7" : "h-5 w-9",
        className,
      )}
      {...props}
    >
      <S.Thumb
        className={cn(
          "pointer-events-none block rounded-full bg-white shadow-sm transition-transform data-[state=unchecked]:translate-x-0 dark:data-[state=unchecked]:bg-muted-foreground",
          size === "sm" ? "size-3 data-[state=checked]:translate-x-3" : "size-4 data-[state=checked]:translate-x-4",
        )}
      />
    </S.Root>
  );
}
