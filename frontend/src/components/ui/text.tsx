import * as React from "react";
import { cn } from "@/lib/cn";

export function Muted({ className, ...props }: React.ComponentProps<"p">) {
  return <p className={cn("text-sm font-medium text-muted-foreground", className)} {...props} />;
}

export function DataLabel({ className, ...props }: React.ComponentProps<"span">) {
  return <span className={cn("text-xs font-medium text-muted-foreground", className)} {...props} />;
}
