// The header row of a column of the frame: inside the desktop window it is the
// caption area, so it drags the window and a double click maximizes it.
import type * as React from "react";
import { cn } from "@/lib/cn";
import { desktopApi, hasDesktopTitleBar } from "@/lib/desktop";

const COLUMN_HEADER_EXCLUDED = "button, a, input, [role='menuitem'], .app-no-drag";

export function ColumnHeader({ className, children }: { className?: string; children?: React.ReactNode }) {
  const desktop = hasDesktopTitleBar();
  const onDoubleClick = desktop
    ? (e: React.MouseEvent) => {
        if ((e.target as Element | null)?.closest(COLUMN_HEADER_EXCLUDED)) return;
        void desktopApi()
          ?.toggleMaximizeWindow()
          .catch(() => undefined);
      }
    : undefined;
  return (
    <div className={cn("flex h-12 shrink-0 items-center gap-1", desktop && "app-drag app-titlebar", className)} onDoubleClick={onDoubleClick}>
      {children}
    </div>
  );
}
