// The pieces that the frame's column headers share: the history buttons with
// the one highest index of the interface and the panel toggles.
import { ArrowLeft, ArrowRight, PanelLeft, PanelRight } from "lucide-react";
import * as React from "react";
import { useLocation, useNavigate, useNavigationType } from "react-router";
import { Button } from "@/components/ui/button";
import { Tooltip } from "@/components/ui/tooltip";
import { historyIndex, nextHighestIndex } from "@/lib/panel-prefs";
import { useShell } from "@/hooks/shell";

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
