import { Inbox } from "lucide-react";
import * as React from "react";
import { cn } from "@/lib/cn";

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
      <div className="flex size-8 items-center justify-center rounded-md bg-muted [&_svg]:size-4 [&_svg]:text-muted-foreground">{icon ?? <Inbox />}</div>
      <div className="text-sm font-medium">{title}</div>
      {description != null && <div className="text-sm text-muted-foreground [&_a]:underline">{description}</div>}
      {action != null && <div className="w-full max-w-96">{action}</div>}
    </div>
  );
}

export function noProjectState(action: string) {
  return { title: "No project selected", description: `Open a project to ${action}.` };
}
