// The keys and page events that act only inside a project: Ctrl+Enter and
// "run model" start a run, "stop run" stops it, Alt+Left and Alt+Right step
// through the history.
import * as React from "react";
import { useNavigate } from "react-router";
import { historyStepKey, isRunKey } from "@/lib/keys";
import { PAGE_EVENTS } from "@/lib/analysis-kinds";
import { type ProjectRun } from "@/hooks/run-workflow";
import { useProjectRun } from "@/hooks/run-workflow";

/** The run action: a run in progress wins, then the offered blocked action, then a start. */
function runAction(run: ProjectRun, navigate: (to: string) => void) {
  if (run.runInProgress) return;
  if (run.startBlocked && run.blockedHeaderAction) {
    const a = run.blockedHeaderAction;
    if (a.href) navigate(a.href);
    else a.onClick?.();
    return;
  }
  if (!run.runDisabled) run.startRun();
}

const EDITABLE = "input, textarea, [contenteditable='true'], .cm-editor";

export function WorkspaceKeys() {
  const run = useProjectRun();
  const navigate = useNavigate();
  const latest = React.useRef(run);
  React.useEffect(() => {
    latest.current = run;
  });
  React.useEffect(() => {
    const go = (to: string) => navigate(to);
    const onKey = (e: KeyboardEvent) => {
      if (isRunKey(e)) {
        e.preventDefault();
        runAction(latest.current, go);
        return;
      }
      const target = e.target instanceof Element ? e.target : null;
      const step = historyStepKey(e, Boolean(target?.closest(EDITABLE)));
      if (step !== null) {
        e.preventDefault();
        navigate(step);
      }
    };
    const onRun = () => runAction(latest.current, go);
    const onStop = () => {
      if (latest.current.canStop) latest.current.stopRun();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener(PAGE_EVENTS.runModel, onRun);
    window.addEventListener(PAGE_EVENTS.stopRun, onStop);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(PAGE_EVENTS.runModel, onRun);
      window.removeEventListener(PAGE_EVENTS.stopRun, onStop);
    };
  }, [navigate]);
  return null;
}
