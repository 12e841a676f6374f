// The project's run workflow: saving drafts, checking the model, starting and
// stopping a run, following it live over its channel to its final status, and
// what the console, the columns, the Run page and the keys read of it.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { useNavigate } from "react-router";
import {
  describeApiError,
  diagnosticsApi,
  diagnosticsQueries,
  executionApi,
  executionQueries,
  ExecutionSocket,
  projectQueries,
  resultsQueries,
  settingsApi,
  settingsQueries,
  type ExecutionRecord,
  type HealthCheck,
  type ModelValidation,
  type SettingsResponse,
} from "@/api";
import { useOptionalConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { useProjectWorkflow } from "@/hooks/project-workflow";
import { useUserPreferences } from "@/hooks/preferences";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import type { Preflight } from "@/lib/console-problems";
import {
  appendLines,
  CONSOLE_LINE_LIMIT,
  finishedRunLines,
  firstErrorIndex,
  firstErrorLine,
  followableRun,
  mergeStoredLines,
  storedOverlap,
  isFinishedStatus,
  preflightFailureText,
  preflightQuestion,
  splitMessages,
  statusAction,
  runFlags,
} from "@/lib/run-state";
import { isPlainObject } from "@/lib/storage";
import { useModelFilesWorkspace } from "./model-files";

interface BlockedAction {
  label: string;
  href?: string;
  onClick?: () => void;
}

interface CompletionHandoff {
  message: string;
  warnings?: string[];
  healthLoading: boolean;
  health: HealthCheck | null;
}

interface FailureHandoff {
  status: "failed" | "cancelled";
  message: string;
  firstError: string | null;
}

/** What the console's output list offers the workflow: scrolling by line. */
interface LogListHandle {
  scrollToEnd: () => void;
  scrollToLine: (index: number) => void;
}

type ConnectionState = "disconnected" | "connecting" | "connected" | "reconnecting";

interface SocketState {
  isConnected: boolean;
  connectionState: ConnectionState;
  lastMessage: unknown;
  connectionError: string | null;
}

const DISCONNECTED: SocketState = { isConnected: false, connectionState: "disconnected", lastMessage: null, connectionError: null };

/**
 * The channel of one run. Messages go to `onMessage` one at a time, in the
 * order received; the state says how the connection stands.
 */
function useExecutionSocket(executionId: string | null, onMessage?: (message: unknown) => void) {
  const [state, setState] = React.useState<SocketState>(DISCONNECTED);
  const [client, setClient] = React.useState<ExecutionSocket | null>(null);
  const handler = React.useRef(onMessage);
  React.useEffect(() => {
    handler.current = onMessage;
  });
  React.useEffect(() => {
    if (!executionId) return;
    const socket = new ExecutionSocket(executionId);
    setClient(socket);
    setState({ isConnected: false, connectionState: "connecting", lastMessage: null, connectionError: null });
    // Every message reaches the handler at once; the state takes the latest
    // one at most every 100 ms, so a run printing thousands of lines does not
    // re-render the page for each of them.
    let latest: unknown = null;
    let pending: number | undefined;
    socket.onMessage((m) => {
      handler.current?.(m);
      latest = m;
      pending ??= window.setTimeout(() => {
        pending = undefined;
        setState((s) => ({ ...s, lastMessage: latest }));
      }, 100);
    });
    socket.onConnectionChange((up) =>
      setState((s) =>
        up ? { ...s, isConnected: true, connectionState: "connected", connectionError: null } : { ...s, isConnected: false, connectionState: "reconnecting" },
      ),
    );
    socket.connect().then(
      () => setState((s) => ({ ...s, isConnected: true, connectionState: "connected" })),
      (e: unknown) =>
        setState((s) => ({
          ...s,
          isConnected: false,
          connectionState: "reconnecting",
          connectionError: e instanceof Error && e.message ? e.message : "WebSocket connection failed",
        })),
    );
    return () => {
      window.clearTimeout(pending);
      socket.disconnect();
      setClient(null);
      setState(DISCONNECTED);
    };
  }, [executionId]);
  return { ...state, client };
}

export interface ProjectRun {
  projectId: string;
  workflow: ReturnType<typeof useProjectWorkflow>;
  preflight: Preflight | null;
  preflightAnswer: ModelValidation | null;
  preflightLoading: boolean;
  preflightError: unknown;
  refetchPreflight: () => void;
  settings: SettingsResponse | undefined;
  settingsFetching: boolean;
  ravenAvailable: boolean;
  ravenPath: string | null;
  executions: ExecutionRecord[];
  executionsError: unknown;
  refetchExecutions: () => void;
  currentExecution: ExecutionRecord | null;
  latestExecution: ExecutionRecord | null;
  latestCompletedSuccessfully: boolean;
  executionLogs: string[];
  completionHandoff: CompletionHandoff | null;
  failureHandoff: FailureHandoff | null;
  socket: SocketState;
  consoleOpen: boolean;
  setConsoleOpen: (open: boolean) => void;
  setCompletionHandoff: (h: CompletionHandoff | null) => void;
  setFailureHandoff: (h: FailureHandoff | null) => void;
  executionInFlight: boolean;
  runInProgress: boolean;
  runDisabled: boolean;
  startBlocked: boolean;
  blockedHeaderAction: BlockedAction | null;
  canStop: boolean;
  stopping: boolean;
  hasUnsavedEdits: boolean;
  startRun: () => void;
  runAgain: () => void;
  stopRun: () => void;
  testEngine: () => void;
  testingEngine: boolean;
  logListRef: React.RefObject<LogListHandle | null>;
  stickLogsToBottomRef: React.RefObject<boolean>;
}

const RunContext = React.createContext<ProjectRun | null>(null);

function PreflightLines({ errors }: { errors: ModelValidation["errors"] }) {
  const q = preflightQuestion(errors);
  return (
    <span className="flex flex-col gap-1">
      {q.lines.map((l, i) => (
        <span key={i} className="break-words">
          <span className="font-mono text-xs">{l.where}</span> {l.message}
        </span>
      ))}
      {q.more && <span>{q.more}</span>}
    </span>
  );
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);

export function ProjectRunProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const confirm = useOptionalConfirm();
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const { preferences } = useUserPreferences();
  const files = useModelFilesWorkspace();
  const workflow = useProjectWorkflow(projectId);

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
  const [executionLogs, setLogsState] = React.useState<string[]>([]);
  const logsRef = React.useRef<string[]>([]);
  const setLogs = React.useCallback((lines: string[]) => {
    logsRef.current = lines;
    setLogsState(lines);
  }, []);
  const [completionHandoff, setCompletionHandoff] = React.useState<CompletionHandoff | null>(null);
  const [failureHandoff, setFailureHandoff] = React.useState<FailureHandoff | null>(null);
  const [consoleOpen, setConsoleOpen] = React.useState(false);
  const [starting, setStarting] = React.useState(false);
  const startingRef = React.useRef(false);
  const [stopping, setStopping] = React.useState(false);
  const [testingEngine, setTestingEngine] = React.useState(false);
  const stickLogsToBottomRef = React.useRef(true);
  const logListRef = React.useRef<LogListHandle | null>(null);

  const settings = useQuery({ ...settingsQueries.current(), staleTime: 30_000 });
  const preflight = useQuery({ ...diagnosticsQueries.preflight(projectId), staleTime: 15_000 });
  const runs = useQuery({ ...executionQueries.projectRuns(projectId), refetchInterval: currentId ? 3000 : false });
  const executions = React.useMemo(() => (Array.isArray(runs.data) ? runs.data : []), [runs.data]);

  const refreshRunsAndProject = React.useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: projectQueries.detail(projectId).queryKey });
    void queryClient.invalidateQueries({ queryKey: executionQueries.projectRuns(projectId).queryKey });
  }, [queryClient, projectId]);

  const scrollToFirstError = React.useCallback(() => {
    stickLogsToBottomRef.current = false;
    requestAnimationFrame(() => {
      const i = firstErrorIndex(logsRef.current);
      if (i >= 0) logListRef.current?.scrollToLine(i);
    });
  }, []);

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
    [projectId, queryClient, notify, navigate, autoOpenResults, refreshRunsAndProject, scrollToFirstError, setCurrentId, setHandledKey, setLogs],
  );

  // Channel messages are taken in order; output lines are added in batches so
  // that a run printing thousands of lines re-renders the console a few times
  // a second rather than once per line.
  const queue = React.useRef<unknown[]>([]);
  // Lines that came over the channel since it last opened.
  const liveLines = React.useRef<string[]>([]);
  // Stored lines shown before any live line came, and live lines still to drop as repeats.
  const awaitingStored = React.useRef<string[] | null>(null);
  const repeats = React.useRef(0);
  const flushTimer = React.useRef<number | undefined>(undefined);
  const flush = React.useCallback(() => {
    flushTimer.current = undefined;
    const id = currentIdRef.current;
    if (!id) return void (queue.current = []);
    const { segments, progress } = splitMessages(queue.current.splice(0));
    for (const seg of segments) {
      if (currentIdRef.current !== id) break;
      let lines = seg.lines;
      // Live lines that repeat the stored ones already shown are dropped.
      if (lines.length && awaitingStored.current) {
        const overlap = storedOverlap(awaitingStored.current, lines) ?? 0;
        awaitingStored.current = null;
        repeats.current = overlap;
      }
      if (lines.length && repeats.current > 0) {
        const dropped = Math.min(repeats.current, lines.length);
        repeats.current -= dropped;
        lines = lines.slice(dropped);
      }
      if (seg.lines.length) liveLines.current.push(...seg.lines);
      if (lines.length) setLogs(appendLines(logsRef.current, lines));
      if (seg.view) handleFinished(seg.view);
    }
    // The run's progress as the channel reports it, between two list refreshes.
    if (progress !== null && currentIdRef.current === id) {
      queryClient.setQueryData(executionQueries.projectRuns(projectId).queryKey, (old) =>
        Array.isArray(old) ? old.map((r) => (r.execution_id === id && !isFinishedStatus(r.status) ? { ...r, progress } : r)) : old,
      );
    }
  }, [handleFinished, setLogs, queryClient, projectId]);
  const onMessage = React.useCallback(
    (m: unknown) => {
      queue.current.push(m);
      if (flushTimer.current === undefined) flushTimer.current = window.setTimeout(flush, 50);
    },
    [flush],
  );
  React.useEffect(() => () => window.clearTimeout(flushTimer.current), []);
  React.useEffect(() => {
    queue.current = [];
  }, [currentId]);

  const socket = useExecutionSocket(currentId, onMessage);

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

  // With the channel down, the console is filled from the run's stored lines.
  const listUpdatedAt = runs.dataUpdatedAt;
  const connected = socket.isConnected;
  const connectedRef = React.useRef(connected);
  connectedRef.current = connected;
  React.useEffect(() => {
    if (!currentId || connected) return;
    let live = true;
    executionApi.getLogs(currentId, 2000).then(
      (entries) => {
        if (live && !connectedRef.current && currentIdRef.current === currentId && Array.isArray(entries) && entries.length > 0) {
          setLogs(entries.map((e) => (typeof e?.message === "string" ? e.message : "")));
        }
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [currentId, connected, listUpdatedAt, setLogs]);

  // Lines printed before the channel opened are only in the run's stored
  // lines: once it opens they are read and put before the live ones.
  React.useEffect(() => {
    if (!currentId || !connected) return;
    liveLines.current = [];
    awaitingStored.current = null;
    repeats.current = 0;
    let live = true;
    executionApi.getLogs(currentId, 2000).then(
      (entries) => {
        if (!live || currentIdRef.current !== currentId || !Array.isArray(entries) || entries.length === 0) return;
        const stored = entries.map((e) => (typeof e?.message === "string" ? e.message : ""));
        const merged = mergeStoredLines(stored, liveLines.current);
        if (merged.skip === null) awaitingStored.current = stored;
        else repeats.current = merged.skip;
        setLogs(appendLines([], merged.lines));
      },
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [currentId, connected, setLogs]);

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
  }, [newest, currentId, setLogs, scrollToFirstError]);

  const settingsData = settings.data;
  const raven = settingsData?.raven;
  const ravenAvailable = raven?.available === true;
  const ravenPath = raven?.path || raven?.configured_path || null;
  const flags = runFlags({
    runs: executions,
    currentId,
    handledKey,
    starting,
    completionHandoff: completionHandoff !== null,
    preflightPending: preflight.isLoading,
    preflightFailed: preflight.isError,
    hasDataQuality: workflow.hasDataQuality,
    canRun: workflow.validation.canRun,
    settingsLoaded: settings.isSuccess,
    ravenAvailable,
  });

  const blockedHeaderAction = React.useMemo<BlockedAction | null>(() => {
    if (flags.blocked === "raven") return { label: "Set Raven path", onClick: () => openSettings({ tab: "raven" }) };
    if (flags.blocked === "setup") return { label: "Fix model setup", href: `/project/${projectId}/config` };
    if (flags.blocked === "review") {
      return {
        label: "Review blockers",
        onClick: () => {
          navigate(`/project/${projectId}/run`);
          requestAnimationFrame(() => document.getElementById("run-preflight-blockers")?.scrollIntoView({ block: "start" }));
        },
      };
    }
    return null;
  }, [flags.blocked, openSettings, navigate, projectId]);

  const startRun = React.useCallback(() => {
    if (startingRef.current) return;
    startingRef.current = true;
    setStarting(true);
    const run = async () => {
      for (const name of files.unsavedDraftFilenames) {
        try {
          await files.commitFile(name, files.getEffectiveContent(name));
        } catch (e) {
          notify.error("Could not save edits before running", describeApiError(e));
          return;
        }
      }
      setConsoleOpen(true);
      let started: ExecutionRecord;
      try {
        const answer = await diagnosticsApi.validateModel(projectId, false);
        queryClient.setQueryData(diagnosticsQueries.preflight(projectId).queryKey, answer);
        let force = false;
        if (!answer.is_valid) {
          if (!confirm) throw new Error(preflightFailureText(answer.errors));
          const q = preflightQuestion(answer.errors);
          const go = await confirm({
            title: q.title,
            description: <PreflightLines errors={answer.errors} />,
            confirmLabel: "Run anyway",
            cancelLabel: "Fix first",
          });
          if (!go) return;
          force = true;
        }
        started = await executionApi.execute(projectId, force);
      } catch (e) {
        notify.error("Failed to start execution", describeApiError(e));
        return;
      }
      setHandledKey(null);
      stickLogsToBottomRef.current = true;
      setLogs([]);
      setCurrentId(started.execution_id);
      setCompletionHandoff(null);
      setFailureHandoff(null);
      notify.info("Model execution started", "Streaming Raven output…");
      refreshRunsAndProject();
    };
    void run().finally(() => {
      startingRef.current = false;
      setStarting(false);
    });
  }, [files, notify, projectId, queryClient, confirm, refreshRunsAndProject, setCurrentId, setHandledKey, setLogs]);

  const runAgain = React.useCallback(() => {
    setCompletionHandoff(null);
    setFailureHandoff(null);
    setHandledKey(null);
    startRun();
  }, [startRun, setHandledKey]);

  const stoppingRef = React.useRef(false);
  const stopTarget = flags.stopTarget;
  const stopRun = React.useCallback(() => {
    if (!stopTarget || stoppingRef.current) return;
    stoppingRef.current = true;
    setStopping(true);
    executionApi
      .cancel(stopTarget)
      .then(
        () => undefined,
        (e: unknown) => notify.error("Could not stop the run", describeApiError(e)),
      )
      .finally(() => {
        void queryClient.invalidateQueries({ queryKey: executionQueries.projectRuns(projectId).queryKey });
        stoppingRef.current = false;
        setStopping(false);
      });
  }, [stopTarget, notify, queryClient, projectId]);

  const testEngine = React.useCallback(() => {
    if (!ravenPath) {
      notify.error("No Raven executable path is configured.");
      return;
    }
    setTestingEngine(true);
    settingsApi
      .testRaven(ravenPath)
      .then(
        (answer) => {
          if (answer.success) notify.success("Raven connection verified", answer.version || answer.message || undefined);
          else notify.error("Raven connection failed", answer.message || undefined);
        },
        (e: unknown) => notify.error("Raven connection failed", describeApiError(e)),
      )
      .finally(() => {
        void queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
        setTestingEngine(false);
      });
  }, [ravenPath, notify, queryClient]);

  const preflightAnswer = preflight.data ?? null;
  const consolePreflight = React.useMemo<Preflight | null>(
    () => (preflightAnswer ? { errors: preflightAnswer.errors, warnings: preflightAnswer.warnings } : null),
    [preflightAnswer],
  );
  const currentExecution = (currentId && executions.find((r) => r.execution_id === currentId)) || null;
  const latestExecution = executions[0] ?? null;

  const value: ProjectRun = {
    projectId,
    workflow,
    preflight: consolePreflight,
    preflightAnswer,
    preflightLoading: preflight.isLoading || preflight.isFetching,
    preflightError: preflight.error,
    refetchPreflight: () => void preflight.refetch(),
    settings: settingsData,
    settingsFetching: settings.isFetching,
    ravenAvailable,
    ravenPath,
    executions,
    executionsError: runs.error,
    refetchExecutions: () => void runs.refetch(),
    currentExecution,
    latestExecution,
    latestCompletedSuccessfully: latestExecution?.status === "completed",
    executionLogs,
    completionHandoff,
    failureHandoff,
    socket,
    consoleOpen,
    setConsoleOpen,
    setCompletionHandoff,
    setFailureHandoff,
    executionInFlight: flags.executionInFlight,
    runInProgress: flags.runInProgress,
    runDisabled: flags.runDisabled,
    startBlocked: flags.startBlocked,
    blockedHeaderAction,
    canStop: flags.runInProgress && stopTarget !== null,
    stopping,
    hasUnsavedEdits: files.unsavedDraftFilenames.length > 0,
    startRun,
    runAgain,
    stopRun,
    testEngine,
    testingEngine,
    logListRef,
    stickLogsToBottomRef,
  };
  return <RunContext.Provider value={value}>{children}</RunContext.Provider>;
}

export function useProjectRun(): ProjectRun {
  const v = React.useContext(RunContext);
  if (!v) throw new Error("useProjectRun must be used inside ProjectRunProvider");
  return v;
}
