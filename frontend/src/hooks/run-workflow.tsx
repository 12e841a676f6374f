// The project's run workflow: saving drafts, checking the model, starting and
// stopping a run, following it live over its channel to its final status, and
// what the console, the columns, the Run page and the keys read of it. Its
// parts: the console's lines (run-console-lines), the run followed and its
// outcome (run-following), the live output (run-stream over run-channel) and
// the actions (run-actions).
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { diagnosticsQueries, settingsQueries, type ExecutionRecord, type ModelValidation, type SettingsResponse } from "@/api";
import { ProjectWorkflowContext, useProjectWorkflow, type ProjectWorkflow } from "@/hooks/project-workflow";
import type { Preflight } from "@/lib/console-problems";
import { runFlags } from "@/lib/run-state";
import { useModelFilesWorkspace } from "./model-files";
import { useRunActions, type BlockedAction } from "./run-actions";
import type { SocketState } from "./run-channel";
import { useConsoleLines, type LogListHandle } from "./run-console-lines";
import { useRunFollowing, useRunListFollowing, type CompletionHandoff, type FailureHandoff } from "./run-following";
import { useRunStream } from "./run-stream";

export interface ProjectRun {
  projectId: string;
  workflow: ProjectWorkflow;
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
  /** Whether the project's runs have been read (until then `executions` is empty). */
  executionsLoaded: boolean;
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

export function ProjectRunProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const files = useModelFilesWorkspace();
  const workflow = useProjectWorkflow(projectId);
  const [consoleOpen, setConsoleOpen] = React.useState(false);
  const [starting, setStarting] = React.useState(false);
  const startingRef = React.useRef(false);

  const lines = useConsoleLines();
  const follow = useRunFollowing(projectId, lines);
  const { currentId, handledKey, completionHandoff, failureHandoff, runs, executions } = follow;
  const settings = useQuery({ ...settingsQueries.current(), staleTime: 30_000 });
  const preflight = useQuery({ ...diagnosticsQueries.preflight(projectId), staleTime: 15_000 });
  const socket = useRunStream({
    projectId,
    currentId,
    currentIdRef: follow.currentIdRef,
    listUpdatedAt: runs.dataUpdatedAt,
    handleFinished: follow.handleFinished,
    lines,
  });
  useRunListFollowing(follow, lines, startingRef);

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

  const { blockedHeaderAction, startRun, runAgain, stopRun, stopping, testEngine, testingEngine } = useRunActions({
    projectId,
    follow,
    lines,
    flags,
    ravenPath,
    startingRef,
    setStarting,
    setConsoleOpen,
  });
  const stopTarget = flags.stopTarget;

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
    executionsLoaded: runs.isSuccess,
    executionsError: runs.error,
    refetchExecutions: () => void runs.refetch(),
    currentExecution,
    latestExecution,
    latestCompletedSuccessfully: latestExecution?.status === "completed",
    executionLogs: lines.executionLogs,
    completionHandoff,
    failureHandoff,
    socket,
    consoleOpen,
    setConsoleOpen,
    setCompletionHandoff: follow.setCompletionHandoff,
    setFailureHandoff: follow.setFailureHandoff,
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
    logListRef: lines.logListRef,
    stickLogsToBottomRef: lines.stickLogsToBottomRef,
  };
  return (
    <RunContext.Provider value={value}>
      <ProjectWorkflowContext.Provider value={workflow}>{children}</ProjectWorkflowContext.Provider>
    </RunContext.Provider>
  );
}

export function useProjectRun(): ProjectRun {
  const v = React.useContext(RunContext);
  if (!v) throw new Error("useProjectRun must be used inside ProjectRunProvider");
  return v;
}
