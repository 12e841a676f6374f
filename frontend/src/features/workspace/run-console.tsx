// The console under the page: what Raven printed during the current or latest
// run, and the problems of Raven's error file and of the pre-run check.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronUp, CircleAlert, CircleCheck, Info, LoaderCircle, SquareTerminal, TriangleAlert } from "lucide-react";
import * as React from "react";
import { Link } from "react-router";
import { resultsQueries } from "@/api";
import { WindowedList, type WindowedListHandle } from "@/components/ui/windowed-list";
import { useShell } from "@/hooks/shell";
import { cn } from "@/lib/cn";
import { consoleStatus, draggedConsoleHeight, logLineLevel, mostSevere, problemSummary, type Problem, type ProblemLevel } from "@/lib/console-problems";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { useProjectRun } from "@/hooks/run-workflow";

const LEVEL_ICON: Record<ProblemLevel, { icon: typeof CircleAlert; name: string; className: string }> = {
  error: { icon: CircleAlert, name: "Error", className: "text-destructive" },
  warning: { icon: TriangleAlert, name: "Warning", className: "text-warning" },
  advisory: { icon: Info, name: "Advisory", className: "text-muted-foreground" },
};

function ProblemRow({ problem, projectId }: { problem: Problem; projectId: string }) {
  const { icon: Icon, name, className } = LEVEL_ICON[problem.level];
  return (
    <li className="flex items-start gap-2 px-4 py-1">
      <Icon role="img" aria-label={name} className={cn("mt-0.5 size-3.5 shrink-0", className)} />
      <span className="min-w-0 flex-1 break-words">{problem.message}</span>
      {problem.file && (
        <Link
          to={`/project/${projectId}/file/${encodeURIComponent(problem.file)}`}
          className="shrink-0 rounded border px-1.5 font-mono text-[0.6875rem] hover:bg-accent"
        >
          {problem.line ? `${problem.file}:${problem.line}` : problem.file}
        </Link>
      )}
    </li>
  );
}

/** The problems from one source under its heading. */
function ProblemGroup({ title, problems, projectId }: { title: string; problems: Problem[]; projectId: string }) {
  return (
    <div>
      <h3 className="px-4 pb-1 font-medium text-muted-foreground">{title}</h3>
      <ul>
        {problems.map((p, i) => (
          <ProblemRow key={i} problem={p} projectId={projectId} />
        ))}
      </ul>
    </div>
  );
}

function ResizeHandle() {
  const { prefs, setPrefs } = useShell();
  const onPointerDown = (e: React.PointerEvent) => {
    e.preventDefault();
    const startY = e.clientY;
    const startHeight = prefs.consoleHeight;
    const move = (ev: PointerEvent) => setPrefs({ consoleHeight: draggedConsoleHeight(startHeight, startY, ev.clientY, window.innerHeight) });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      role="separator"
      aria-orientation="horizontal"
      aria-label="Resize console"
      onPointerDown={onPointerDown}
      className="group absolute inset-x-0 -top-1 z-20 h-2 cursor-row-resize touch-none"
      data-testid="console-resizer"
    >
      <span className="absolute inset-x-0 top-[3px] h-px bg-transparent group-hover:bg-primary" />
    </div>
  );
}

export function RunConsole({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const files = useModelFilesWorkspace();
  const queryClient = useQueryClient();
  const { prefs } = useShell();
  const [tab, setTab] = React.useState<"output" | "problems">("output");
  const userOpened = React.useRef(false);
  const closeTimer = React.useRef<number | undefined>(undefined);
  const wasRunning = React.useRef(run.runInProgress);

  const integrity = useQuery({ ...resultsQueries.integrity(projectId), staleTime: 30_000 });
  const summary = problemSummary(
    integrity.isSuccess ? integrity.data : undefined,
    run.preflight,
    files.effectiveFiles.map((f) => f.filename),
    files.effectiveFiles,
  );

  const latestId = run.latestExecution?.execution_id;
  const latestStatus = run.latestExecution?.status;
  const runsLoaded = run.executionsLoaded;
  // The latest run as this console last saw it; null until the runs are read.
  const seenRun = React.useRef<string | null>(null);
  React.useEffect(() => {
    if (!runsLoaded) return;
    const now = `${latestId ?? ""}:${latestStatus ?? ""}`;
    const before = seenRun.current;
    seenRun.current = now;
    // Only a new run or a changed status asks for the report again: the runs as first read are those the report was read after.
    if (before === null || before === now) return;
    if (!run.runInProgress && latestId) void queryClient.invalidateQueries({ queryKey: resultsQueries.integrity(projectId).queryKey });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [runsLoaded, latestId, latestStatus]);

  const { setConsoleOpen, runInProgress } = run;
  React.useEffect(() => {
    const was = wasRunning.current;
    wasRunning.current = runInProgress;
    if (!was && runInProgress) {
      window.clearTimeout(closeTimer.current);
      setTab("output");
    } else if (was && !runInProgress && latestStatus === "completed" && !userOpened.current) {
      closeTimer.current = window.setTimeout(() => setConsoleOpen(false), 2500);
    }
  }, [runInProgress, latestStatus, setConsoleOpen]);
  React.useEffect(() => () => window.clearTimeout(closeTimer.current), []);

  const userToggle = (open: boolean, nextTab?: "output" | "problems") => {
    window.clearTimeout(closeTimer.current);
    userOpened.current = open;
    if (nextTab) setTab(nextTab);
    setConsoleOpen(open);
  };

  // The output list follows new lines while the user has not scrolled away
  // from its end; the workflow scrolls it to a failed run's first error.
  const logs = run.executionLogs;
  const open = run.consoleOpen;
  // The problems tab places Raven's messages by the words of the model's own texts: it reads them while shown.
  const { requestModelTexts } = files;
  React.useEffect(() => {
    if (open && tab === "problems") requestModelTexts();
  }, [open, tab, requestModelTexts]);
  const { logListRef, stickLogsToBottomRef } = run;
  const listHandle = React.useCallback(
    (h: WindowedListHandle | null) => {
      logListRef.current = h && { scrollToEnd: h.scrollToEnd, scrollToLine: h.scrollToRow };
    },
    [logListRef],
  );
  const followEnd = React.useCallback(() => stickLogsToBottomRef.current, [stickLogsToBottomRef]);
  const renderLine = React.useCallback(
    (i: number) => {
      const line = logs[i] ?? "";
      const level = logLineLevel(line);
      return (
        <div data-log-line className={cn("break-words whitespace-pre-wrap", level === "error" && "text-destructive", level === "warning" && "text-warning")}>
          {line}
        </div>
      );
    },
    [logs],
  );

  const status = consoleStatus({
    runInProgress: run.runInProgress,
    lastLine: logs[logs.length - 1],
    failure: run.failureHandoff,
    completion: run.completionHandoff,
  });
  const StatusIcon = { running: LoaderCircle, error: CircleAlert, success: CircleCheck, terminal: SquareTerminal }[status.icon];
  const severe = mostSevere(summary.counts);

  return (
    <section aria-label="Run console" className="relative shrink-0 border-t bg-background" data-testid="run-console">
      {open && <ResizeHandle />}
      <div className="flex h-8 items-center gap-2 px-2 text-xs text-muted-foreground">
        <button
          type="button"
          aria-expanded={open}
          onClick={() => userToggle(!open)}
          className="flex h-full min-w-0 flex-1 items-center gap-1.5 text-left hover:text-foreground"
          data-testid="console-toggle"
        >
          <ChevronUp className={cn("size-3.5 shrink-0 transition-transform", open && "rotate-180")} />
          <StatusIcon
            className={cn(
              "size-3.5 shrink-0",
              status.icon === "running" && "animate-spin text-primary",
              status.icon === "error" && "text-destructive",
              status.icon === "success" && "text-success",
            )}
          />
          <span className="truncate" data-testid="console-status">
            {status.text}
          </span>
        </button>
        {open ? (
          <div role="tablist" aria-label="Console" className="flex items-center gap-0.5">
            {(["output", "problems"] as const).map((t) => (
              <button
                key={t}
                type="button"
                role="tab"
                aria-selected={tab === t}
                onClick={() => setTab(t)}
                className={cn("rounded px-2 py-0.5 hover:text-foreground", tab === t && "bg-accent text-foreground")}
              >
                {t === "output" ? "Output" : summary.all.length > 0 ? `Problems ${summary.all.length}` : "Problems"}
              </button>
            ))}
          </div>
        ) : (
          severe && (
            <button
              type="button"
              onClick={() => userToggle(true, "problems")}
              className="flex items-center gap-1 rounded px-1.5 py-0.5 hover:bg-accent hover:text-foreground"
              data-testid="problem-summary"
            >
              {React.createElement(LEVEL_ICON[severe.level].icon, { className: cn("size-3.5", LEVEL_ICON[severe.level].className) })}
              {severe.text}
            </button>
          )
        )}
      </div>
      {open && (
        <div style={{ height: prefs.consoleHeight }} className="border-t" data-testid="console-content">
          {tab === "output" ? (
            logs.length === 0 ? (
              <p className="px-4 py-2 font-mono text-xs text-muted-foreground" data-testid="console-output">
                Raven output appears here when you run the model.
              </p>
            ) : (
              <WindowedList
                count={logs.length}
                handleRef={listHandle}
                followEnd={followEnd}
                renderRow={renderLine}
                estimatedRowHeight={19.5}
                onScroll={(e) => {
                  const el = e.currentTarget;
                  run.stickLogsToBottomRef.current = el.scrollHeight - el.scrollTop - el.clientHeight < 64;
                }}
                className="h-full overscroll-contain py-2 font-mono text-xs leading-relaxed"
                innerClassName="px-4"
                data-testid="console-output"
              />
            )
          ) : (
            <div className="h-full overflow-y-auto overscroll-contain py-2 text-xs">
              {summary.all.length === 0 ? (
                <p className="px-4 text-muted-foreground">
                  {summary.ravenLogFile ? "Raven reported no problems on the last run." : "Raven reports errors, warnings and advisories here after a run."}
                </p>
              ) : (
                <>
                  {summary.raven.length > 0 && (
                    <ProblemGroup title={`${summary.ravenLogFile ?? "Raven_errors.txt"} · last run`} problems={summary.raven} projectId={projectId} />
                  )}
                  {summary.raven.length > 0 && summary.check.length > 0 && <hr className="my-2" />}
                  {summary.check.length > 0 && <ProblemGroup title="Model check" problems={summary.check} projectId={projectId} />}
                </>
              )}
            </div>
          )}
        </div>
      )}
    </section>
  );
}
