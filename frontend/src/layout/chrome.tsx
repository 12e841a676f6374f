// The pieces that every column header of the frame shares: the history
// buttons with the one highest index of the interface, the panel toggles and
// the column header row itself.
import { ArrowLeft, ArrowRight, PanelLeft, PanelRight } from "lucide-react";
import * as React from "react";
import { useLocation, useNavigate, useNavigationType } from "react-router";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { desktopApi, hasDesktopTitleBar } from "@/lib/desktop";
import { historyIndex, nextHighestIndex } from "@/lib/panel-prefs";
import { useShell } from "./shell";

// ---- history (one highest index for the whole interface) ----
const HistoryContext = React.createContext<{ canBack: boolean; canForward: boolean; back: () => void; forward: () => void } | null>(null);

export function HistoryTracker({ children }: { children?: React.ReactNode }) {
  const location = useLocation();
  const action = useNavigationType();
  const navigate = useNavigate();
  const highest = React.useRef(0);
  const current = historyIndex(typeof window !== "undefined" ? window.history.state : null);
  const [, force] = React.useReducer((n: number) => n + 1, 0);
  React.useEffect(() => {
    highest.current = nextHighestIndex(highest.current, historyIndex(window.history.state), action);
    force();
  }, [location.key, action]);
  const value = React.useMemo(
    () => ({
      canBack: current > 0,
      canForward: current < highest.current,
      back: () => {
        highest.current = Math.max(highest.current, historyIndex(window.history.state));
        navigate(-1);
      },
      forward: () => navigate(1),
    }),
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [current, navigate, location.key],
  );
  return <HistoryContext.Provider value={value}>{children}</HistoryContext.Provider>;
}

export function HistoryButtons() {
  const h = React.useContext(HistoryContext);
  if (!h) return null;
  return (
    <div className="flex items-center gap-0.5 app-no-drag">
      <Tooltip content="Back (Alt+←)" side="bottom">
        <Button variant="ghost" size="icon-sm" aria-label="Back" disabled={!h.canBack} onClick={h.back}>
          <ArrowLeft />
        </Button>
      </Tooltip>
      <Tooltip content="Forward (Alt+→)" side="bottom">
        <Button variant="ghost" size="icon-sm" aria-label="Forward" disabled={!h.canForward} onClick={h.forward}>
          <ArrowRight />
        </Button>
      </Tooltip>
    </div>
  );
}

export function PanelToggle({ side }: { side: "left" | "right" }) {
  const { prefs, togglePanel } = useShell();
  const left = side === "left";
  return (
    <Tooltip content={left ? "Files panel (Ctrl+B)" : "Results panel (Ctrl+Alt+B)"} side="bottom">
      <Button
        variant="ghost"
        size="icon-sm"
        className="app-no-drag"
        aria-label={left ? "Toggle files panel" : "Toggle results panel"}
        aria-pressed={Boolean(prefs[side])}
        onClick={() => togglePanel(side)}
      >
        {left ? <PanelLeft /> : <PanelRight />}
      </Button>
    </Tooltip>
  );
}

// ---- column header: caption area inside the desktop window ----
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
