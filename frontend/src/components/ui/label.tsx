import { Label as L } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export function Label({ className, ...props }: React.ComponentProps<typeof L.Root>) {
  return <L.Root className={cn("flex items-center gap-2 text-sm leading-none font-medium peer-disabled:opacity-50", className)} {...props} />;
}
