// The run launcher as the views of the analyses open it, and the footer its
// forms put their buttons in. Its provider, which shows the dialog, is part of
// the project's workspace (layout/run-launcher.tsx).
import * as React from "react";
import { createPortal } from "react-dom";
import type { AnalysisKindId } from "@/lib/analysis-kinds";

interface RunLauncher {
  isOpen: boolean;
  openLauncher: (kind?: AnalysisKindId) => void;
  closeLauncher: () => void;
}

export const LauncherContext = React.createContext<RunLauncher | null>(null);

export function useRunLauncher(): RunLauncher {
  const v = React.useContext(LauncherContext);
  if (!v) throw new Error("useRunLauncher must be used inside RunLauncherProvider");
  return v;
}

/** The launcher where one is mounted, for views that are also shown without it. */
export function useOptionalRunLauncher(): RunLauncher | null {
  return React.useContext(LauncherContext);
}

/** Inside the launcher: where a kind's form puts its footer, and whether that kind is showing. */
export const LauncherPanelContext = React.createContext<{ footer: HTMLElement | null; active: boolean } | null>(null);

/**
 * A form's buttons with a short hint: in the launcher's footer bar while its
 * kind is showing, elsewhere as a right-aligned row.
 */
export function LauncherFooter({ hint, children }: { hint?: React.ReactNode; children?: React.ReactNode }) {
  const panel = React.useContext(LauncherPanelContext);
  const row = (
    <>
      {hint != null && <span className="mr-auto truncate text-xs text-muted-foreground">{hint}</span>}
      {children}
    </>
  );
  if (!panel) return <div className="flex items-center justify-end gap-2">{row}</div>;
  return panel.active && panel.footer ? createPortal(row, panel.footer) : null;
}
