// The run launcher: one per shown project, opened for an analysis kind by the
// views of the analyses, the run menu and the page event. The dialog's code,
// with every analysis kind's form, is loaded on demand.
import * as React from "react";
import { LauncherContext } from "@/hooks/run-launcher";
import { ANALYSIS_KINDS, isAnalysisKindId, PAGE_EVENTS, type AnalysisKindId } from "@/lib/analysis-kinds";

const RunLauncherDialog = React.lazy(() => import("./run-launcher-dialog"));

export function RunLauncherProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const [state, setState] = React.useState({ mounted: false, open: false, kind: ANALYSIS_KINDS[0].id as AnalysisKindId, counter: 0 });
  const unmountTimer = React.useRef<number | undefined>(undefined);

  const openLauncher = React.useCallback((kind?: AnalysisKindId) => {
    window.clearTimeout(unmountTimer.current);
    setState((s) => ({ mounted: true, open: true, kind: kind ?? s.kind, counter: s.open ? s.counter : s.counter + 1 }));
  }, []);
  const closeLauncher = React.useCallback(() => {
    setState((s) => ({ ...s, open: false }));
    window.clearTimeout(unmountTimer.current);
    unmountTimer.current = window.setTimeout(() => setState((s) => (s.open ? s : { ...s, mounted: false })), 250);
  }, []);

  React.useEffect(() => {
    const onEvent = (e: Event) => {
      const detail = (e as CustomEvent<unknown>).detail;
      if (isAnalysisKindId(detail)) openLauncher(detail);
    };
    window.addEventListener(PAGE_EVENTS.runLauncher, onEvent);
    return () => {
      window.removeEventListener(PAGE_EVENTS.runLauncher, onEvent);
      window.clearTimeout(unmountTimer.current);
    };
  }, [openLauncher]);

  const value = React.useMemo(() => ({ isOpen: state.open, openLauncher, closeLauncher }), [state.open, openLauncher, closeLauncher]);
  return (
    <LauncherContext.Provider value={value}>
      {children}
      {state.mounted && (
        <React.Suspense fallback={null}>
          <RunLauncherDialog
            key={state.counter}
            projectId={projectId}
            open={state.open}
            kind={state.kind}
            onKindChange={(kind) => setState((s) => ({ ...s, kind }))}
            onClose={closeLauncher}
          />
        </React.Suspense>
      )}
    </LauncherContext.Provider>
  );
}
