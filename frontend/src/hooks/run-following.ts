// Which run the workflow follows and how its end is told: the run list, the
// run being followed, the final status it reached once, and the hand-offs the
// Run page shows after a run completed or failed.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { useNavigate } from "react-router";
import { diagnosticsApi, executionApi, executionQueries, projectQueries, resultsQueries, type HealthCheck } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { useUserPreferences } from "@/hooks/preferences";
import { CONSOLE_LINE_LIMIT, finishedRunLines, firstErrorLine, followableRun, isFinishedStatus, statusAction } from "@/lib/run-state";
import { isPlainObject } from "@/lib/storage";
import type { ConsoleLines } from "./run-console-lines";

export interface CompletionHandoff {
  message: string;
  warnings?: string[];
  healthLoading: boolean;
  health: HealthCheck | null;
}

export interface FailureHandoff {
  status: "failed" | "cancelled";
  message: string;
  firstError: string | null;
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

export function useRunFollowing(projectId: string, lines: ConsoleLines) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const navigate = useNavigate();
  const { preferences } = useUserPreferences();
  const { logsRef, setLogs, scrollToFirstError } = lines;

  const [currentId, setCurrentIdState] = React.useState<string | null>(null);
  const currentIdRef = React.useRef<string | null>(null);
  const setCurrentId = React.useCallback((id: string | null) => {
    currentIdRef.current = id;
    setCurrentIdState(id);
  }, []);
  const [handledKey, setHandledKeyState] = React.useState<string | null>(null);
  const handledKeyRef = React.useRef<string | null>(null);
  const setHandledKey = React.useCallback((key: string | null) => {
    handledKeyRef.current = key;
    setHandledKeyState(key);
  }, []);
  const [completionHandoff, setCompletionHandoff] = React.useState<CompletionHandoff | null>(null);
  const [failureHandoff, setFailureHandoff] = React.useState<FailureHandoff | null>(null);

  const runs = useQuery({ ...executionQueries.projectRuns(projectId), refetchInterval: currentId ? 3000 : false });
  const executions = React.useMemo(() => (Array.isArray(runs.data) ? runs.data : []), [runs.data]);

  const refreshRunsAndProject = React.useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: projectQueries.detail(projectId).queryKey });
    void queryClient.invalidateQueries({ queryKey: executionQueries.projectRuns(projectId).queryKey });
  }, [queryClient, projectId]);

  const autoOpenResults = isPlainObject(preferences.simulation) && preferences.simulation.auto_open_results === true;
  // A finished status of the followed run, from its channel or from the run list.
  const handleFinished = React.useCallback(
    (view: Record<string, unknown>) => {
      const id = currentIdRef.current;
      const action = statusAction(id, handledKeyRef.current, view.status);
      if (action.kind === "ignore" || !id) return;
      if (action.kind === "clear") {
        setCurrentId(null);
        return;
      }
      const { key, status } = action;
      setHandledKey(key);
      const message = text(view.message);
      queryClient.setQueryData(executionQueries.projectRuns(projectId).queryKey, (old) =>
        Array.isArray(old)
          ? old.map((r) => (r.execution_id === id ? { ...r, status, ...(status === "completed" ? { progress: 1 } : {}), ...(message ? { message } : {}) } : r))
          : old,
      );
      queryClient.setQueryData(projectQueries.detail(projectId).queryKey, (old) => (old ? { ...old, status: status === "cancelled" ? "idle" : status } : old));
      refreshRunsAndProject();
      // Every read of the project's output: a completed run replaced it, an
      // unsuccessful one gave it back to the run before.
      void queryClient.invalidateQueries(resultsQueries.ofProject(projectId));
      setCurrentId(null);
      // The channel may have lost lines to a slow reader, and the final status
      // can overtake the last ones: the outcome is told once the console
      // shows the run's stored lines.
      const announce = () => {
        if (handledKeyRef.current !== key) return;
        if (status === "completed") {
          setFailureHandoff(null);
          const warnings = Array.isArray(view.diagnostics_warnings) ? view.diagnostics_warnings.filter((w): w is string => typeof w === "string") : [];
          setCompletionHandoff({
            message: message ?? "Results are ready to review",
            ...(warnings.length ? { warnings } : {}),
            healthLoading: true,
            health: null,
          });
          notify.success("Run completed", "Results are ready", "simulation_complete");
          diagnosticsApi.healthCheck(projectId).then(
            (answer) => setCompletionHandoff((h) => h && { ...h, healthLoading: false, health: answer }),
            () => setCompletionHandoff((h) => h && { ...h, healthLoading: false, health: null }),
          );
          if (autoOpenResults) navigate(`/project/${projectId}/results`);
        } else if (status === "failed") {
          setCompletionHandoff(null);
          // The final record carries Raven's own explanation; its message only says that the run failed.
          const shown = text(view.error) ?? message ?? "Check logs for details";
          setFailureHandoff({ status: "failed", message: shown, firstError: firstErrorLine(logsRef.current) });
          notify.error("Model execution failed", shown, "simulation_error");
          scrollToFirstError();
        } else {
          setCompletionHandoff(null);
          setFailureHandoff({ status: "cancelled", message: "Execution stopped", firstError: null });
          notify.info("Model execution cancelled", "Execution stopped");
        }
      };
      executionApi.getLogs(id, CONSOLE_LINE_LIMIT).then((entries) => {
        if (handledKeyRef.current !== key) return;
        const stored = Array.isArray(entries) ? entries.map((e) => (typeof e?.message === "string" ? e.message : "")) : [];
        setLogs(finishedRunLines(logsRef.current, stored));
        announce();
      }, announce);
    },
    [projectId, queryClient, notify, navigate, autoOpenResults, refreshRunsAndProject, scrollToFirstError, setCurrentId, setHandledKey, setLogs, logsRef],
  );

  return {
    currentId,
    currentIdRef,
    setCurrentId,
    handledKey,
    setHandledKey,
    completionHandoff,
    setCompletionHandoff,
    failureHandoff,
    setFailureHandoff,
    runs,
    executions,
    refreshRunsAndProject,
    handleFinished,
  };
}

export type RunFollowing = ReturnType<typeof useRunFollowing>;

/**
 * What the run list tells: a run started elsewhere (or before a reload) is
 * followed, one it shows finished is ended, and the newest run's lines are
 * shown when it ended before this page saw it. `startingRef` is set while a
 * run is being started here.
 */
export function useRunListFollowing(follow: RunFollowing, lines: ConsoleLines, startingRef: React.RefObject<boolean>) {
  const { currentId, currentIdRef, setCurrentId, handledKey, setFailureHandoff, executions, handleFinished } = follow;
  const { logsRef, setLogs, scrollToFirstError } = lines;
  // Following runs from the list: one started elsewhere (or before a reload) is
  // picked up; one the list shows finished is ended like a final status.
  React.useEffect(() => {
    if (!currentId) {
      const next = followableRun(executions, handledKey);
      if (next) setCurrentId(next.execution_id);
      return;
    }
    const entry = executions.find((r) => r.execution_id === currentId);
    if (entry && isFinishedStatus(entry.status)) handleFinished(entry);
  }, [executions, currentId, handledKey, handleFinished, setCurrentId]);

  // The newest run ended before this page saw it: show its lines, and for a
  // failure its first error.
  const newest = executions[0];
  const loadedFor = React.useRef<string | null>(null);
  React.useEffect(() => {
    if (!newest || (newest.status !== "failed" && newest.status !== "completed")) return;
    // A run being started or followed owns the console.
    if (currentId || startingRef.current) return;
    if (logsRef.current.length > 0 || loadedFor.current === newest.execution_id) return;
    loadedFor.current = newest.execution_id;
    executionApi.getLogs(newest.execution_id, 2000).then(
      (entries) => {
        if (currentIdRef.current || logsRef.current.length > 0 || !Array.isArray(entries) || entries.length === 0) return;
        setLogs(entries.map((e) => (typeof e?.message === "string" ? e.message : "")));
        if (newest.status === "failed") {
          setFailureHandoff(
            (h) =>
              h ?? {
                status: "failed",
                message: text(newest.error) ?? text(newest.message) ?? "Check logs for details",
                firstError: firstErrorLine(logsRef.current),
              },
          );
          scrollToFirstError();
        }
      },
      () => undefined,
    );
  }, [newest, currentId, setLogs, scrollToFirstError, currentIdRef, logsRef, setFailureHandoff, startingRef]);
}
