import * as React from "react";
import { HeaderSlotContext } from "@/components/page";
import { panelToggleKey } from "@/lib/keys";
import { loadPanelPrefs, savePanelPrefs, type PanelPrefs } from "@/lib/panel-prefs";

interface ShellContextValue {
  prefs: PanelPrefs;
  setPrefs: (patch: Partial<PanelPrefs>) => void;
  togglePanel: (side: "left" | "right") => void;
  headerSlot: HTMLElement | null;
  setHeaderSlot: (el: HTMLElement | null) => void;
}

const ShellContext = React.createContext<ShellContextValue | null>(null);

export function ShellProvider({ children }: { children?: React.ReactNode }) {
  const [prefs, setPrefsState] = React.useState<PanelPrefs>(loadPanelPrefs);
  const [headerSlot, setHeaderSlot] = React.useState<HTMLElement | null>(null);
  const first = React.useRef(true);

  React.useEffect(() => {
    if (first.current) {
      first.current = false;
      return;
    }
    savePanelPrefs(prefs);
  }, [prefs]);

  const setPrefs = React.useCallback((patch: Partial<PanelPrefs>) => setPrefsState((p) => ({ ...p, ...patch })), []);
  const togglePanel = React.useCallback((side: "left" | "right") => setPrefsState((p) => ({ ...p, [side]: !p[side] })), []);

  React.useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const side = panelToggleKey(e);
      if (!side) return;
      e.preventDefault();
      togglePanel(side);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [togglePanel]);

  const value = React.useMemo(() => ({ prefs, setPrefs, togglePanel, headerSlot, setHeaderSlot }), [prefs, setPrefs, togglePanel, headerSlot]);
  return (
    <ShellContext.Provider value={value}>
      <HeaderSlotContext.Provider value={headerSlot}>{children}</HeaderSlotContext.Provider>
    </ShellContext.Provider>
  );
}

export function useShell(): ShellContextValue {
  const v = React.useContext(ShellContext);
  if (!v) throw new Error("useShell must be used inside ShellProvider");
  return v;
}
