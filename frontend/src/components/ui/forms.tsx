import { Check, Copy } from "lucide-react";
import { Checkbox as C, Label as L, Switch as S, Tabs as TabsPrimitive } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";
import { Tooltip } from "./overlays";

export function Input({ className, ...props }: React.ComponentProps<"input">) {
  return (
    <input
      className={cn(
        "h-(--chrome-control-h) w-full rounded-md border border-input bg-field px-2.5 text-sm text-foreground shadow-[var(--field-highlight)] outline-none placeholder:text-muted-foreground/70 hover:border-border-strong focus-visible:border-ring focus-visible:ring-3 focus-visible:ring-ring/20 focus-visible:outline-none aria-invalid:border-destructive/50 aria-invalid:focus-visible:ring-destructive/20 disabled:cursor-not-allowed disabled:opacity-60",
        className,
      )}
      {...props}
    />
  );
}

export function Textarea({ className, ...props }: React.ComponentProps<"textarea">) {
  return (
    <textarea
      className={cn(
        "min-h-20 w-full rounded-md border border-input bg-field px-2.5 py-2 text-sm text-foreground shadow-[var(--field-highlight)] outline-none placeholder:text-muted-foreground/70 hover:border-border-strong focus-visible:border-ring focus-visible:ring-3 focus-visible:ring-ring/20 disabled:cursor-not-allowed disabled:opacity-60",
        className,
      )}
      {...props}
    />
  );
}

export function Label({ className, ...props }: React.ComponentProps<typeof L.Root>) {
  return <L.Root className={cn("flex items-center gap-2 text-sm leading-none font-medium peer-disabled:opacity-50", className)} {...props} />;
}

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

export function Checkbox({ className, ...props }: React.ComponentProps<typeof C.Root>) {
  return (
    <C.Root
      className={cn(
        "peer size-4 shrink-0 rounded-[0.25rem] border border-input bg-field shadow-[var(--field-highlight)] hover:border-border-strong focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring disabled:opacity-60 data-[state=checked]:border-primary data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground",
        className,
      )}
      {...props}
    >
      <C.Indicator className="flex items-center justify-center">
        <Check className="size-3" strokeWidth={3} />
      </C.Indicator>
    </C.Root>
  );
}

export function Tabs({ className, ...props }: React.ComponentProps<typeof TabsPrimitive.Root>) {
  return <TabsPrimitive.Root className={cn("flex flex-col gap-2", className)} {...props} />;
}
export function TabsList({ className, variant = "default", ...props }: React.ComponentProps<typeof TabsPrimitive.List> & { variant?: "default" | "line" }) {
  return (
    <TabsPrimitive.List
      data-variant={variant}
      className={cn(
        "group/tabs inline-flex items-center text-muted-foreground",
        variant === "default" ? "rounded-lg bg-accent p-0.5 dark:bg-white/5" : "w-full gap-1 bg-transparent p-0",
        className,
      )}
      {...props}
    />
  );
}
export function TabsTrigger({ className, ...props }: React.ComponentProps<typeof TabsPrimitive.Trigger>) {
  return (
    <TabsPrimitive.Trigger
      className={cn(
        "inline-flex h-[calc(var(--chrome-control-h)-0.25rem)] flex-1 items-center justify-center gap-1.5 rounded-md px-2.5 text-sm font-medium whitespace-nowrap text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=active]:bg-popover data-[state=active]:text-foreground data-[state=active]:shadow-sm dark:data-[state=active]:bg-white/10 dark:data-[state=active]:shadow-none group-data-[variant=line]/tabs:h-8 group-data-[variant=line]/tabs:data-[state=active]:bg-accent group-data-[variant=line]/tabs:data-[state=active]:shadow-none",
        className,
      )}
      {...props}
    />
  );
}
export function TabsContent({ className, ...props }: React.ComponentProps<typeof TabsPrimitive.Content>) {
  return <TabsPrimitive.Content className={cn("flex-1 outline-none", className)} {...props} />;
}

export function TruncatedText({
  value,
  fallback = "—",
  lines = 1,
  variant = "default",
  copyable = false,
  copyLabel = "Copy text",
  className,
}: {
  value: string | null | undefined;
  fallback?: string;
  lines?: 1 | 2;
  variant?: "default" | "mono";
  copyable?: boolean;
  copyLabel?: string;
  className?: string;
}) {
  const text = (value ?? "").trim();
  const [copied, setCopied] = React.useState(false);
  React.useEffect(() => {
    if (!copied) return;
    const t = window.setTimeout(() => setCopied(false), 1200);
    return () => window.clearTimeout(t);
  }, [copied]);
  if (text === "") return <span className={cn("text-muted-foreground", className)}>{fallback}</span>;
  return (
    <span className={cn("group/trunc inline-flex max-w-full min-w-0 items-center gap-1", className)}>
      <Tooltip content={<span className="block max-w-96 whitespace-normal break-words">{text}</span>} delayDuration={250}>
        <span className={cn("min-w-0", lines === 2 ? "line-clamp-2" : "truncate", variant === "mono" && "tabular-nums")}>{text}</span>
      </Tooltip>
      {copyable && (
        <button
          type="button"
          aria-label={copyLabel}
          className="inline-flex size-5 shrink-0 items-center justify-center rounded-md text-muted-foreground opacity-0 transition-opacity group-focus-within/trunc:opacity-100 group-hover/trunc:opacity-100 hover:bg-accent"
          onClick={(e) => {
            e.stopPropagation();
            void navigator.clipboard?.writeText(text).then(() => setCopied(true), () => undefined);
          }}
        >
          {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
        </button>
      )}
    </span>
  );
}

export function Table({ className, ...props }: React.ComponentProps<"table">) {
  return (
    <div className="relative w-full overflow-auto">
      <table className={cn("w-full caption-bottom text-sm", className)} {...props} />
    </div>
  );
}
export function TableHeader({ className, ...props }: React.ComponentProps<"thead">) {
  return <thead className={cn("bg-muted/50 dark:bg-white/2 [&_tr]:border-b [&_tr]:hover:bg-transparent", className)} {...props} />;
}
export function TableBody({ className, ...props }: React.ComponentProps<"tbody">) {
  return <tbody className={cn("[&_tr:last-child]:border-0", className)} {...props} />;
}
export function TableRow({ className, ...props }: React.ComponentProps<"tr">) {
  return <tr className={cn("border-b border-border/70 hover:bg-accent/50 data-[state=selected]:bg-accent", className)} {...props} />;
}
export function TableHead({ className, ...props }: React.ComponentProps<"th">) {
  return (
    <th
      className={cn(
        "h-[var(--table-heading-height,2.25rem)] px-[var(--table-cell-inset,0.75rem)] text-left text-xs font-medium whitespace-nowrap text-muted-foreground [&:has([role=checkbox])]:pr-0",
        className,
      )}
      {...props}
    />
  );
}
export function TableCell({ className, ...props }: React.ComponentProps<"td">) {
  return (
    <td
      className={cn(
        "px-[var(--table-cell-inset,0.75rem)] py-[var(--table-cell-padding,0.5rem)] align-middle [&:has([role=checkbox])]:pr-0",
        className,
      )}
      {...props}
    />
  );
}
