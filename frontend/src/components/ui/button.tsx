import { cva, type VariantProps } from "class-variance-authority";
import { Slot } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

const buttonVariants = cva(
  "inline-flex shrink-0 items-center justify-center gap-2 whitespace-nowrap rounded-lg border border-transparent text-sm font-medium transition-[box-shadow,background-color,border-color,color,scale] duration-150 outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-1 focus-visible:ring-offset-background focus-visible:outline-none disabled:pointer-events-none disabled:opacity-60 enabled:active:not-aria-haspopup:scale-[0.97] [&_svg]:pointer-events-none [&_svg]:size-4 [&_svg]:shrink-0 [&_svg:not([class*='text-'])]:text-(--control-icon-color) [--control-icon-color:currentColor] cursor-pointer",
  {
    variants: {
      variant: {
        default:
          "border-primary bg-primary text-primary-foreground shadow-[var(--shadow-xs),inset_0_1px_0_#ffffff29] hover:bg-primary/90 active:shadow-[inset_0_1px_0_#00000014]",
        destructive:
          "border-destructive bg-destructive text-white shadow-[var(--shadow-xs),inset_0_1px_0_#ffffff29] hover:bg-destructive/90 active:shadow-[inset_0_1px_0_#00000014]",
        outline:
          "border-input bg-field text-foreground shadow-[var(--field-highlight)] [--control-icon-color:var(--muted-foreground)] hover:border-border-strong hover:bg-accent data-[state=open]:bg-accent",
        secondary: "bg-secondary text-secondary-foreground hover:bg-secondary/80 active:bg-secondary/70 dark:hover:bg-accent",
        ghost:
          "text-foreground [--control-icon-color:var(--muted-foreground)] hover:bg-accent hover:text-accent-foreground hover:[--control-icon-color:currentColor] data-[state=open]:bg-accent",
        soft: "bg-primary/10 text-primary hover:bg-primary/15 dark:bg-primary/16 dark:hover:bg-primary/24",
        toolbar:
          "text-foreground [--control-icon-color:var(--muted-foreground)] hover:bg-accent hover:[--control-icon-color:currentColor] data-[state=open]:bg-accent",
        toolbarActive: "border-primary/24 bg-primary/8 text-primary hover:bg-primary/12 dark:bg-primary/16 dark:hover:bg-primary/22",
        link: "text-primary underline-offset-4 hover:underline",
      },
      size: {
        default: "h-(--chrome-control-h) px-[calc(0.75rem-1px)]",
        xs: "h-7 gap-1.5 rounded-md px-2 text-xs",
        sm: "h-(--chrome-control-h) gap-1.5 px-[calc(0.625rem-1px)]",
        lg: "h-10 px-5",
        icon: "size-(--chrome-control-h)",
        "icon-sm": "size-7",
        "icon-xs": "size-6 rounded-md",
        "icon-lg": "size-9",
      },
    },
    defaultVariants: { variant: "default", size: "default" },
  },
);

interface ButtonProps extends React.ComponentProps<"button">, VariantProps<typeof buttonVariants> {
  asChild?: boolean;
}

export function Button({ className, variant, size, asChild = false, type, ...props }: ButtonProps) {
  const Comp = asChild ? Slot.Root : "button";
  return <Comp data-slot="button" type={asChild ? undefined : (type ?? "button")} className={cn(buttonVariants({ variant, size }), className)} {...props} />;
}
