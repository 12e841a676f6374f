// The host of the Settings dialog. It keeps the dialog mounted while it is
// open and for 250 ms after it closes, and each new opening starts afresh. The
// dialog's code is loaded on demand; nothing is drawn while it loads.
import * as React from "react";
import { useLocation } from "react-router";
import { isSettingsKey } from "@/lib/keys";
import { projectIdFromPath } from "@/lib/project-pages";
import { SettingsDialogContext, type OpenSettingsRequest } from "@/hooks/settings-dialog";

const SettingsDialog = React.lazy(() => import("./settings-dialog"));

export function SettingsDialogProvider({ children }: { children?: React.ReactNode }) {
  const location = useLocation();
  const [state, setState] = React.useState({
    mounted: false,
    open: false,
    counter: 0,
    tab: undefined as string | undefined,
    projectId: undefined as string | undefined,
  });
  const timer = React.useRef<number | null>(null);
  const pathRef = React.useRef(location.pathname);
  pathRef.current = location.pathname;

  const openSettings = React.useCallback((request?: OpenSettingsRequest) => {
    if (timer.current !== null) {
      window.clearTimeout(timer.current);
      timer.current = null;
    }
    const projectId = request && request.projectId === null ? undefined : (request?.projectId ?? projectIdFromPath(pathRef.current));
    setState((s) => ({ mounted: true, open: true, counter: s.open ? s.counter : s.counter + 1, tab: request?.tab, projectId }));
  }, []);

  const closeSettings = React.useCallback(() => {
    setState((s) => ({ ...s, open: false }));
    if (timer.current !== null) window.clearTimeout(timer.current);
    timer.current = window.setTimeout(() => {
      timer.current = null;
      setState((s) => (s.open ? s : { ...s, mounted: false }));
    }, 250);
  }, []);

  React.useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!isSettingsKey(e)) return;
      e.preventDefault();
      openSettings();
    };
    window.addEventListener("keydown", onKey);
    return () => {
      window.removeEventListener("keydown", onKey);
      if (timer.current !== null) window.clearTimeout(timer.current);
    };
  }, [openSettings]);

  const api = React.useMemo(() => ({ isOpen: state.open, openSettings, closeSettings }), [state.open, openSettings, closeSettings]);

  return (
    <SettingsDialogContext.Provider value={api}>
      {children}
      {state.mounted && (
        <React.Suspense fallback={null}>
          <SettingsDialog
            key={state.counter}
            open={state.open}
            onOpenChange={(open) => !open && closeSettings()}
            initialTab={state.tab}
            projectId={state.projectId}
          />
        </React.Suspense>
      )}
    </SettingsDialogContext.Provider>
  );
}
