// A card that states one situation (success, info, warning or failure) with
// optional details and actions, and the write preview built on it: what the
// system is about to write into a model file, confirmed before it happens.
import { AlertTriangle, CheckCircle2, Info, XCircle } from "lucide-react";
import * as React from "react";
import { cn } from "@/lib/cn";
import { Badge } from "./badge";
import { Button } from "./button";
import { TruncatedText } from "./truncated-text";

type StatusTone = "success" | "info" | "warning" | "destructive";

const TONE_ICON: Record<StatusTone, React.ReactNode> = {
  success: <CheckCircle2 className="text-success" />,
  info: <Info className="text-muted-foreground" />,
  warning: <AlertTriangle className="text-warning" />,
  destructive: <XCircle className="text-destructive" />,
};

const TONE_BORDER: Record<StatusTone, string> = {
  success: "border-success/32",
  info: "border-border",
  warning: "border-warning/40",
  destructive: "border-destructive/32",
};

export function StatusCard({
  tone,
  density = "comfortable",
  title,
  description,
  badge,
  details,
  primaryAction,
  secondaryAction,
  className,
}: {
  tone: StatusTone;
  density?: "comfortable" | "compact";
  title: React.ReactNode;
  description?: React.ReactNode;
  badge?: React.ReactNode;
  details?: React.ReactNode;
  primaryAction?: React.ReactNode;
  secondaryAction?: React.ReactNode;
  className?: string;
}) {
  const compact = density === "compact";
  return (
    <div
      data-slot="status-card"
      data-tone={tone}
      className={cn("flex flex-col rounded-lg border bg-card", compact ? "gap-2 p-3" : "gap-3 p-4", TONE_BORDER[tone], className)}
    >
      <div className="flex items-start gap-2.5 [&>svg]:mt-0.5 [&>svg]:size-4 [&>svg]:shrink-0">
        {TONE_ICON[tone]}
        <div className="min-w-0 flex-1">
          <div className={cn("font-medium", compact ? "text-sm" : "text-base")}>{title}</div>
          {description != null && <div className="text-sm text-muted-foreground">{description}</div>}
        </div>
        {badge != null && (
          <Badge variant="neutral" className="tabular-nums">
            {badge}
          </Badge>
        )}
      </div>
      {details}
      {(primaryAction != null || secondaryAction != null) && (
        <div className="flex flex-wrap items-center justify-end gap-2">
          {secondaryAction}
          {primaryAction}
        </div>
      )}
    </div>
  );
}

/** A small outline button for the actions of a status card. */
export function StatusCardAction(props: React.ComponentProps<typeof Button>) {
  return <Button variant="outline" size="xs" {...props} />;
}

export function FileWritePreviewCard({
  title,
  description,
  targetFile,
  operation = "File write",
  lines = [],
  warnings = [],
  confirmLabel = "Confirm write",
  cancelLabel = "Cancel",
  confirmDisabled = false,
  confirming = false,
  onConfirm,
  onCancel,
}: {
  title: React.ReactNode;
  description?: React.ReactNode;
  targetFile: string;
  operation?: string;
  lines?: { label: string; value: string }[];
  warnings?: string[];
  confirmLabel?: string;
  cancelLabel?: string;
  confirmDisabled?: boolean;
  confirming?: boolean;
  onConfirm: () => void;
  onCancel?: () => void;
}) {
  return (
    <StatusCard
      tone={warnings.length ? "warning" : "info"}
      density="compact"
      title={title}
      description={description}
      badge={operation}
      details={
        <div className="flex flex-col gap-2 text-sm">
          <TruncatedText value={targetFile} variant="mono" copyable copyLabel="Copy file path" className="font-mono text-xs" />
          {lines.length > 0 && (
            <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1">
              {lines.map((l) => (
                <React.Fragment key={l.label}>
                  <dt className="text-muted-foreground">{l.label}</dt>
                  <dd className="min-w-0">
                    <TruncatedText value={l.value} lines={2} />
                  </dd>
                </React.Fragment>
              ))}
            </dl>
          )}
          {warnings.map((w) => (
            <p key={w} className="flex items-start gap-1.5 text-warning [&>svg]:mt-0.5 [&>svg]:size-3.5 [&>svg]:shrink-0">
              <AlertTriangle />
              {w}
            </p>
          ))}
        </div>
      }
      secondaryAction={
        onCancel ? (
          <Button variant="outline" size="sm" onClick={onCancel}>
            {cancelLabel}
          </Button>
        ) : undefined
      }
      primaryAction={
        <Button size="sm" disabled={confirming || confirmDisabled} onClick={onConfirm}>
          {confirming ? "Writing…" : confirmLabel}
        </Button>
      }
    />
  );
}
