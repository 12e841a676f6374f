import { cva, type VariantProps } from "class-variance-authority";
import { Slot } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

const badgeVariants = cva(
  "inline-flex h-5 shrink-0 items-center gap-1 whitespace-nowrap rounded-sm px-1.5 text-xs leading-none font-medium focus-visible:ring-2 focus-visible:ring-ring/50 focus-visible:outline-none [&_svg]:size-3",
  {
    variants: {
      variant: {
        default: "bg-primary text-primary-foreground",
        secondary: "bg-secondary text-secondary-foreground dark:bg-white/8",
        destructive:
          "bg-destructive/10 text-[color-mix(in_oklch,var(--destructive)_75%,var(--foreground))] dark:bg-destructive/18 dark:text-[color-mix(in_oklch,var(--destructive)_70%,white)]",
        danger:
          "bg-destructive/10 text-[color-mix(in_oklch,var(--destructive)_75%,var(--foreground))] dark:bg-destructive/18 dark:text-[color-mix(in_oklch,var(--destructive)_70%,white)]",
        success: "bg-success/12 text-[color-mix(in_oklch,var(--success)_75%,var(--foreground))] dark:bg-success/16 dark:text-success",
        warning: "bg-warning/16 text-[color-mix(in_oklch,var(--warning)_55%,var(--foreground))] dark:text-warning",
        info: "bg-info/10 text-[color-mix(in_oklch,var(--info)_75%,var(--foreground))] dark:bg-info/16 dark:text-info",
        neutral: "bg-muted text-muted-foreground dark:bg-white/6",
        outline: "border border-input bg-popover dark:bg-input/32",
        ghost: "hover:bg-accent",
        link: "text-primary underline-offset-4 hover:underline",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export function Badge({ className, variant, asChild, ...props }: React.ComponentProps<"span"> & VariantProps<typeof badgeVariants> & { asChild?: boolean }) {
  const Comp = asChild ? Slot.Root : "span";
  return <Comp data-slot="badge" className={cn(badgeVariants({ variant }), className)} {...props} />;
}
