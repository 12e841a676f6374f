// What the run workflow does when asked: start a run (saving drafts and
// checking the model first), run again, stop, test the engine, and the action
// a blocked start offers instead.
import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { useNavigate } from "react-router";
import {
  describeApiError,
  diagnosticsApi,
  diagnosticsQueries,
  executionApi,
  executionQueries,
  settingsApi,
  settingsQueries,
  type ExecutionRecord,
  type ModelValidation,
} from "@/api";
import { useOptionalConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { preflightFailureText, preflightQuestion, type RunFlags } from "@/lib/run-state";
import { isDraftConflict } from "@/lib/model-drafts";
import { useModelFilesWorkspace } from "./model-files";
import type { ConsoleLines } from "./run-console-lines";
import type { RunFollowing } from "./run-following";

export interface BlockedAction {
  label: string;
  href?: string;
  onClick?: () => void;
}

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

export function useRunActions({
  projectId,
  follow,
  lines,
  flags,
  ravenPath,
  startingRef,
  setStarting,
  setConsoleOpen,
}: {
  projectId: string;
  follow: RunFollowing;
  lines: ConsoleLines;
  flags: RunFlags;
  ravenPath: string | null;
  /** Set while a run is being started, so that a second start waits for it. */
  startingRef: React.RefObject<boolean>;
  setStarting: (starting: boolean) => void;
  setConsoleOpen: (open: boolean) => void;
}) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const confirm = useOptionalConfirm();
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const files = useModelFilesWorkspace();
  const { setCurrentId, setHandledKey, setCompletionHandoff, setFailureHandoff, refreshRunsAndProject } = follow;
  const { setLogs, stickLogsToBottomRef } = lines;
  const [stopping, setStopping] = React.useState(false);
  const [testingEngine, setTestingEngine] = React.useState(false);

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
          // A draft the file on disk may not hold as it was begun on is saved only from the editor, where the user chooses.
          const hint = isDraftConflict(e) ? ` Open ${name} in the editor to choose between it and the text on disk.` : "";
          notify.error("Could not save edits before running", describeApiError(e) + hint);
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
  }, [
    files,
    notify,
    projectId,
    queryClient,
    confirm,
    refreshRunsAndProject,
    setCurrentId,
    setHandledKey,
    setLogs,
    setConsoleOpen,
    setCompletionHandoff,
    setFailureHandoff,
    setStarting,
    startingRef,
    stickLogsToBottomRef,
  ]);

  const runAgain = React.useCallback(() => {
    setCompletionHandoff(null);
    setFailureHandoff(null);
    setHandledKey(null);
    startRun();
  }, [startRun, setHandledKey, setCompletionHandoff, setFailureHandoff]);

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

  return { blockedHeaderAction, startRun, runAgain, stopRun, stopping, testEngine, testingEngine };
}
