import * as React from "react";
import { cn } from "@/lib/cn";

const cardVariants: Record<string, string> = {
  default: "shadow-xs",
  panel: "shadow-xs",
  elevated: "shadow-md",
  interactive: "shadow-xs transition-[border-color,box-shadow] duration-150 hover:border-border-strong hover:shadow-[var(--shadow-hover)]",
  subtle: "border-border/70 bg-surface-1 shadow-none",
};

export function Card({ className, variant = "default", ...props }: React.ComponentProps<"div"> & { variant?: string }) {
  return (
    <div
      data-slot="card"
      className={cn("overflow-hidden rounded-lg border bg-card text-card-foreground", cardVariants[variant] ?? cardVariants.default, className)}
      {...props}
    />
  );
}
