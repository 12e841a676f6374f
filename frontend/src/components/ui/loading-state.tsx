import { Loader2 } from "lucide-react";
import { cn } from "@/lib/cn";
import { Skeleton } from "./skeleton";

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
