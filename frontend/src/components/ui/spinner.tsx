import { Loader2 } from "lucide-react";
import { cn } from "@/lib/cn";

export function Spinner({ className }: { className?: string }) {
  return (
    <span role="status" aria-label="Loading" className="inline-flex">
      <Loader2 className={cn("size-4 animate-spin", className)} aria-hidden />
    </span>
  );
}
