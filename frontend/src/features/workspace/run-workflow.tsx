// The project's run workflow: starting and stopping a run, following it to its
// end, and what the console, the columns and the keys read of it.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import {
  describeApiError,
  executionApi,
  executionQueries,
  isApiRequestError,
  resultsQueries,
  settingsQueries,
  type ExecutionRecord,
  type SettingsResponse,
} from "@/api";
import { useNotify } from "@/app/notify";
import { useSettingsDialog } from "@/features/settings";
import type { Preflight } from "@/lib/console-problems";
import { isPlainObject } from "@/lib/storage";
import { useModelFilesWorkspace } from "./model-files";

const ACTIVE = new Set(["pending", "queued", "running", "paused"]);
const isActive = (r?: ExecutionRecord | null) => Boolean(r && ACTIVE.has(r.status));

export interface BlockedAction {
  label: string;
  href?: string;
  onClick?: () => void;
}

export interface ProjectRun {
  projectId: string;
  consoleOpen: boolean;
  setConsoleOpen: (open: boolean) => void;
  runInProgress: boolean;
  currentExecution: ExecutionRecord | null;
  latestExecution: ExecutionRecord | null;
  executions: ExecutionRecord[];
  executionLogs: string[];
  failureHandoff: { status: "failed" | "cancelled"; firstError: string | null } | null;
  completionHandoff: { message: string } | null;
  preflight: Preflight | null;
  logContainerRef: React.RefObject<HTMLDivElement | null>;
  stickLogsToBottomRef: React.RefObject<boolean>;
  settings: SettingsResponse | undefined;
  ravenAvailable: boolean;
  runDisabled: boolean;
  startBlocked: boolean;
  blockedHeaderAction: BlockedAction | null;
  canStop: boolean;
  stopping: boolean;
  hasUnsavedEdits: boolean;
  startRun: () => void;
  stopRun: () => void;
}

const RunContext = React.createContext<ProjectRun | null>(null);

const firstErrorLine = (lines: string[]) => lines.find((l) => /^\s*error\b/i.test(l)) ?? null;

function preflightFrom(e: unknown): Preflight | null {
  if (!isApiRequestError(e) || !isPlainObject(e.body) || !isPlainObject(e.body.detail)) return null;
  const d = e.body.detail;
  if (d.code !== "preflight_failed" || !Array.isArray(d.errors)) return null;
  const items = d.errors.filter(isPlainObject).map((i) => ({ message: String(i.message ?? ""), file: typeof i.file === "string" ? i.file : null }));
  return { errors: items, warnings: [] };
}

export function ProjectRunProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const { openSettings } = useSettingsDialog();
  const files = useModelFilesWorkspace();
  const settings = useQuery({ ...settingsQueries.current(), staleTime: 30_000 });
  const runs = useQuery({ ...executionQueries.projectRuns(projectId), staleTime: 5_000 });
  const [consoleOpen, setConsoleOpen] = React.useState(false);
  const [currentId, setCurrentId] = React.useState<string | null>(null);
  const [starting, setStarting] = React.useState(false);
  const [stopping, setStopping] = React.useState(false);
  const [preflight, setPreflight] = React.useState<Preflight | null>(null);
  const [ended, setEnded] = React.useState<ExecutionRecord | null>(null);
  const logContainerRef = React.useRef<HTMLDivElement | null>(null);
  const stickLogsToBottomRef = React.useRef(true);

  const status = useQuery({
    ...executionQueries.status(currentId ?? ""),
    enabled: currentId !== null,
    refetchInterval: (q) => (isActive(q.state.data) ? 1000 : false),
  });
  const current = currentId ? (status.data ?? null) : null;
  const following = currentId !== null && (status.data === undefined || isActive(status.data));
  const logs = useQuery({
    ...executionQueries.logs(currentId ?? ""),
    enabled: currentId !== null,
    refetchInterval: following ? 1000 : false,
  });
  const executionLogs = React.useMemo(() => (Array.isArray(logs.data) ? logs.data.map((l) => l.message) : []), [logs.data]);

  const executions = React.useMemo(() => (Array.isArray(runs.data) ? runs.data : []), [runs.data]);
  const latestExecution = current ?? executions[0] ?? null;
  const runInProgress = starting || (currentId !== null && following);

  // A run that reaches its end: read its last lines, refresh what depends on it.
  React.useEffect(() => {
    const r = status.data;
    if (starting || !currentId || !r || isActive(r) || ended?.execution_id === r.execution_id) return;
    setEnded(r);
    setStopping(false);
    void queryClient.invalidateQueries({ queryKey: executionQueries.logs(currentId).queryKey });
    void queryClient.invalidateQueries({ queryKey: executionQueries.projectRuns(projectId).queryKey });
    void queryClient.invalidateQueries({ queryKey: resultsQueries.integrity(projectId).queryKey });
    void queryClient.invalidateQueries({ queryKey: resultsQueries.runHistory(projectId).queryKey });
    if (r.status === "failed" || r.status === "cancelled") stickLogsToBottomRef.current = false;
  }, [status.data, currentId, ended, starting, projectId, queryClient]);

  // After a failure, bring the first ERROR line into the middle of the output.
  React.useEffect(() => {
    if (!ended || ended.status !== "failed") return;
    const list = logContainerRef.current;
    const line = list ? [...list.querySelectorAll<HTMLElement>("[data-log-line]")].find((el) => /^\s*error\b/i.test(el.textContent ?? "")) : undefined;
    line?.scrollIntoView({ block: "center" });
  }, [ended, executionLogs]);

  const settingsData = settings.data;
  const ravenAvailable = settingsData?.raven?.available === true;
  const startBlocked = settings.isSuccess && !ravenAvailable;
  const blockedHeaderAction = React.useMemo<BlockedAction | null>(
    () => (startBlocked ? { label: "Set Raven path", onClick: () => openSettings({ tab: "raven", projectId }) } : null),
    [startBlocked, openSettings, projectId],
  );
  const runDisabled = !settings.isSuccess || startBlocked || runInProgress;

  const startRun = React.useCallback(() => {
    if (runInProgress || runDisabled) return;
    setConsoleOpen(true);
    stickLogsToBottomRef.current = true;
    setStarting(true);
    setEnded(null);
    setPreflight(null);
    // Unsaved drafts are written first, so that Raven runs the model as the user sees it.
    const pending = files.unsavedDraftFilenames.map((name) => [name, files.getEffectiveContent(name)] as const);
    const run = async () => {
      try {
        await Promise.all(pending.map(([name, text]) => files.commitFile(name, text)));
      } catch (e) {
        notify.error("Failed to save file", describeApiError(e));
        return;
      }
      try {
        const r = await executionApi.execute(projectId, {});
        queryClient.setQueryData(executionQueries.status(r.execution_id).queryKey, r);
        setPreflight({ errors: [], warnings: [] });
        setCurrentId(r.execution_id);
        void queryClient.invalidateQueries({ queryKey: executionQueries.projectRuns(projectId).queryKey });
      } catch (e) {
        const found = preflightFrom(e);
        if (found) setPreflight(found);
        notify.error("Run could not start", describeApiError(e), "simulation_error");
      }
    };
    void run().finally(() => setStarting(false));
  }, [runInProgress, runDisabled, projectId, queryClient, notify, files]);

  const canStop = currentId !== null && following && !starting;
  const stopRun = React.useCallback(() => {
    if (!canStop || !currentId) return;
    setStopping(true);
    executionApi.cancel(currentId).catch((e: unknown) => {
      setStopping(false);
      notify.error("Run could not be stopped", describeApiError(e), "simulation_error");
    });
  }, [canStop, currentId, notify]);

  const failureHandoff =
    ended && (ended.status === "failed" || ended.status === "cancelled") ? { status: ended.status, firstError: firstErrorLine(executionLogs) } : null;
  const completionHandoff = ended?.status === "completed" ? { message: ended.message || "Raven finished" } : null;

  const value: ProjectRun = {
    projectId,
    consoleOpen,
    setConsoleOpen,
    runInProgress,
    currentExecution: current,
    latestExecution,
    executions,
    executionLogs,
    failureHandoff,
    completionHandoff,
    preflight,
    logContainerRef,
    stickLogsToBottomRef,
    settings: settingsData,
    ravenAvailable,
    runDisabled,
    startBlocked,
    blockedHeaderAction,
    canStop,
    stopping,
    hasUnsavedEdits: files.effectiveFiles.some((f) => files.hasUnsavedChanges(f.filename)),
    startRun,
    stopRun,
  };
  return <RunContext.Provider value={value}>{children}</RunContext.Provider>;
}

export function useProjectRun(): ProjectRun {
  const v = React.useContext(RunContext);
  if (!v) throw new Error("useProjectRun must be used inside ProjectRunProvider");
  return v;
}
