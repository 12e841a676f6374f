import { cva, type VariantProps } from "class-variance-authority";
import { AlertCircle, Inbox, Loader2 } from "lucide-react";
import { Progress as ProgressPrimitive, Separator as SeparatorPrimitive, Slot } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export const badgeVariants = cva(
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

export function Badge({
  className,
  variant,
  asChild,
  ...props
}: React.ComponentProps<"span"> & VariantProps<typeof badgeVariants> & { asChild?: boolean }) {
  const Comp = asChild ? Slot.Root : "span";
  return <Comp data-slot="badge" className={cn(badgeVariants({ variant }), className)} {...props} />;
}

export function Kbd({ className, ...props }: React.ComponentProps<"kbd">) {
  return (
    <kbd
      className={cn(
        "inline-flex h-5 min-w-5 items-center justify-center rounded-[0.25rem] border border-border bg-muted px-1 font-sans text-[11px] font-medium text-muted-foreground",
        className,
      )}
      {...props}
    />
  );
}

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

const alertVariants = cva(
  "relative w-full rounded-lg border p-4 text-sm text-foreground [&>svg]:absolute [&>svg]:top-4 [&>svg]:left-4 [&>svg]:size-4 [&>svg~*]:pl-7",
  {
    variants: {
      variant: {
        default: "bg-card [&>svg]:text-muted-foreground",
        destructive: "border-destructive/32 bg-destructive/4 dark:bg-destructive/8 [&>svg]:text-destructive",
        success: "border-success/32 bg-success/4 dark:bg-success/8 [&>svg]:text-success",
        info: "border-info/32 bg-info/4 dark:bg-info/8 [&>svg]:text-info",
        warning: "border-warning/40 bg-warning/8 dark:bg-warning/10 [&>svg]:text-warning",
      },
    },
    defaultVariants: { variant: "default" },
  },
);

export function Alert({ className, variant, ...props }: React.ComponentProps<"div"> & VariantProps<typeof alertVariants>) {
  return <div role="alert" data-slot="alert" className={cn(alertVariants({ variant }), className)} {...props} />;
}
export function AlertTitle({ className, ...props }: React.ComponentProps<"div">) {
  return <div className={cn("mb-1 text-sm font-medium", className)} {...props} />;
}
export function AlertDescription({ className, ...props }: React.ComponentProps<"div">) {
  return <div className={cn("text-sm [&_p]:leading-relaxed", className)} {...props} />;
}

export function ErrorAlert({
  title = "Something went wrong",
  description,
  action,
  className,
}: {
  title?: string;
  description?: React.ReactNode;
  action?: React.ReactNode;
  className?: string;
}) {
  return (
    <Alert variant="destructive" className={className}>
      <AlertCircle />
      <AlertTitle>{title}</AlertTitle>
      {description != null && (
        <AlertDescription>
          <p>{description}</p>
        </AlertDescription>
      )}
      {action != null && <div className="mt-1.5">{action}</div>}
    </Alert>
  );
}

export function EmptyState({
  icon,
  title,
  description,
  action,
  className,
}: {
  icon?: React.ReactNode;
  title: React.ReactNode;
  description?: React.ReactNode;
  action?: React.ReactNode;
  className?: string;
}) {
  return (
    <div role="status" aria-live="polite" className={cn("flex flex-col items-center gap-2.5 p-4 text-center text-balance", className)}>
      <div className="flex size-8 items-center justify-center rounded-md bg-muted [&_svg]:size-4 [&_svg]:text-muted-foreground">
        {icon ?? <Inbox />}
      </div>
      <div className="text-sm font-medium">{title}</div>
      {description != null && <div className="text-sm text-muted-foreground [&_a]:underline">{description}</div>}
      {action != null && <div className="w-full max-w-96">{action}</div>}
    </div>
  );
}

export function noProjectState(action: string) {
  return { title: "No project selected", description: `Open a project to ${action}.` };
}

export function Skeleton({ className, ...props }: React.ComponentProps<"div">) {
  return <div data-slot="skeleton" className={cn("animate-pulse rounded-md bg-muted/70", className)} {...props} />;
}

export function Spinner({ className }: { className?: string }) {
  return (
    <span role="status" aria-label="Loading" className="inline-flex">
      <Loader2 className={cn("size-4 animate-spin", className)} aria-hidden />
    </span>
  );
}

export function LoadingState({ message = "Loading…", skeleton = false, className }: { message?: string; skeleton?: boolean; className?: string }) {
  if (skeleton) {
    return (
      <div aria-busy="true" aria-live="polite" className={cn("flex flex-col gap-2", className)}>
        <Skeleton className="h-4 w-1/3" />
        <Skeleton className="h-4 w-full" />
        <Skeleton className="h-4 w-2/3" />
      </div>
    );
  }
  return (
    <div aria-busy="true" aria-live="polite" className={cn("flex items-center justify-center gap-2 py-8 text-sm text-muted-foreground", className)}>
      <Loader2 className="size-5 animate-spin" aria-hidden />
      <span>{message}</span>
    </div>
  );
}

export function Progress({ value, className, ...props }: React.ComponentProps<typeof ProgressPrimitive.Root>) {
  const v = typeof value === "number" ? value : 0;
  return (
    <ProgressPrimitive.Root className={cn("relative h-1 w-full overflow-hidden rounded-md bg-muted", className)} value={value} {...props}>
      <ProgressPrimitive.Indicator className="h-full w-full bg-primary transition-transform" style={{ transform: `translateX(-${100 - v}%)` }} />
    </ProgressPrimitive.Root>
  );
}

export function Separator({ className, orientation = "horizontal", decorative = true, ...props }: React.ComponentProps<typeof SeparatorPrimitive.Root>) {
  return (
    <SeparatorPrimitive.Root
      decorative={decorative}
      orientation={orientation}
      className={cn("shrink-0 bg-border", orientation === "horizontal" ? "h-px w-full" : "h-full w-px", className)}
      {...props}
    />
  );
}

export function Muted({ className, ...props }: React.ComponentProps<"p">) {
  return <p className={cn("text-sm font-medium text-muted-foreground", className)} {...props} />;
}

export function DataLabel({ className, ...props }: React.ComponentProps<"span">) {
  return <span className={cn("text-xs font-medium text-muted-foreground", className)} {...props} />;
}
