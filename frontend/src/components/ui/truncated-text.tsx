import { Check, Copy } from "lucide-react";
import * as React from "react";
import { cn } from "@/lib/cn";
import { Tooltip } from "./tooltip";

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
            void navigator.clipboard?.writeText(text).then(
              () => setCopied(true),
              () => undefined,
            );
          }}
        >
          {copied ? <Check className="size-3" /> : <Copy className="size-3" />}
        </button>
      )}
    </span>
  );
}
