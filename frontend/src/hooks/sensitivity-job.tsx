// The latest sensitivity analysis of the open project, as the browser knows
// it. The start request stays open until the analysis ends, so the job is
// marked running when the request goes out and finished when its answer
// comes; finished jobs are kept in local storage. A result stored by the
// server that is newer than the shown job (one that ended after a reload)
// takes its place.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, sensitivityApi, sensitivityQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import {
  isNewerResult,
  isStopAnswer,
  jobFromLatest,
  jobFromRunning,
  readStoredJob,
  storeJob,
  type SensitivityJob,
  type SensitivityStartRequest,
} from "@/lib/sensitivity";

interface SensitivityJobApi {
  job: SensitivityJob | undefined;
  start: (request: SensitivityStartRequest, info: { summary: string; estimatedRuns: number }) => void;
  stop: () => void;
  clear: () => void;
}

const JobContext = React.createContext<SensitivityJobApi | null>(null);

export function SensitivityJobProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const notify = useNotify();
  const queryClient = useQueryClient();
  const [state, setState] = React.useState(() => ({ projectId, job: readStoredJob(projectId) }));
  if (state.projectId !== projectId) setState({ projectId, job: readStoredJob(projectId) });
  const job = state.job;
  const requestCounter = React.useRef(0);
  const jobRef = React.useRef(job);
  jobRef.current = job;

  const setJob = React.useCallback(
    (next: SensitivityJob | undefined, keep = false) => {
      setState((s) => (s.projectId === projectId ? { projectId, job: next } : s));
      if (keep) storeJob(projectId, next);
    },
    [projectId],
  );

  // The server's latest result: at the first answer it stands in for a job the
  // browser doesn't hold; any later answer that is newer than the shown job
  // replaces it. An answer that comes while a job runs is looked at once it
  // has ended (the answer that says an analysis ended brings its result too).
  // Failures are silent.
  const latest = useQuery(sensitivityQueries.latest(projectId));
  const considered = React.useRef<{ projectId: string; finishedAt?: string } | null>(null);
  const jobRunning = job?.status === "running";
  React.useEffect(() => {
    if (!latest.isSuccess || jobRunning) return;
    const stored = jobFromLatest(latest.data);
    const first = considered.current?.projectId !== projectId;
    if (!first && considered.current?.finishedAt === stored?.finishedAt) return;
    considered.current = { projectId, finishedAt: stored?.finishedAt };
    const shown = jobRef.current;
    if (!stored) return;
    if (first ? !shown : isNewerResult(stored, shown)) setJob(stored);
  }, [latest.isSuccess, latest.data, projectId, setJob, jobRunning]);

  // The server's progress of a running analysis, polled while one runs: it
  // counts the runs of this window's job and shows an analysis started
  // before a reload or from another window. When that one ends, the stored
  // result (if any) takes its place.
  const polling = job?.status === "running";
  const progressQuery = useQuery({ ...sensitivityQueries.running(projectId), refetchInterval: polling ? 1500 : false });
  React.useEffect(() => {
    if (!progressQuery.isSuccess) return;
    const progress = jobFromRunning(progressQuery.data);
    const shown = jobRef.current;
    if (progress) {
      if (shown?.status === "running")
        setJob({ ...shown, runsDone: progress.runsDone, runsPlanned: progress.runsPlanned, stopping: shown.stopping || progress.stopping });
      else setJob(progress);
    } else if (shown?.remote) {
      setJob(readStoredJob(projectId));
      void queryClient.invalidateQueries({ queryKey: sensitivityQueries.latest(projectId).queryKey });
    }
  }, [progressQuery.isSuccess, progressQuery.data, projectId, queryClient, setJob]);

  // Leaving the page cuts the open start request; the analysis goes on in the
  // server, so that cut is no answer to record.
  React.useEffect(() => {
    const onLeave = () => void requestCounter.current++;
    window.addEventListener("pagehide", onLeave);
    return () => window.removeEventListener("pagehide", onLeave);
  }, []);

  const start = React.useCallback<SensitivityJobApi["start"]>(
    (request, { summary, estimatedRuns }) => {
      const id = ++requestCounter.current;
      const previous = jobRef.current?.status === "running" ? undefined : jobRef.current;
      const running: SensitivityJob = { status: "running", startedAt: new Date().toISOString(), summary, estimatedRuns };
      setJob(running);
      void queryClient.invalidateQueries({ queryKey: sensitivityQueries.running(projectId).queryKey });
      sensitivityApi.start(request).then(
        (results) => {
          if (id !== requestCounter.current) return;
          setJob({ ...running, status: "completed", finishedAt: new Date().toISOString(), results }, true);
          void queryClient.invalidateQueries({ queryKey: sensitivityQueries.latest(projectId).queryKey });
          notify.success("Sensitivity analysis finished", summary, "simulation_complete");
        },
        (e: unknown) => {
          if (id !== requestCounter.current) return;
          const message = describeApiError(e);
          if (isStopAnswer(message)) {
            setJob(previous);
            notify.info("Sensitivity analysis stopped", "The previous results are kept.");
            return;
          }
          setJob({ ...running, status: "failed", finishedAt: new Date().toISOString(), error: message || "Sensitivity analysis failed." }, true);
          notify.error("Sensitivity analysis failed", message, "simulation_error");
        },
      );
    },
    [notify, projectId, queryClient, setJob],
  );

  const stop = React.useCallback(() => {
    const current = jobRef.current;
    if (current?.status !== "running") return;
    setJob({ ...current, stopping: true });
    sensitivityApi.cancel(projectId).catch((e: unknown) => notify.error("Could not stop the analysis", describeApiError(e)));
  }, [notify, projectId, setJob]);

  const clear = React.useCallback(() => {
    requestCounter.current++;
    setJob(undefined, true);
  }, [setJob]);

  const value = React.useMemo(() => ({ job, start, stop, clear }), [job, start, stop, clear]);
  return <JobContext.Provider value={value}>{children}</JobContext.Provider>;
}

export function useSensitivityJob(): SensitivityJobApi {
  const v = React.useContext(JobContext);
  if (!v) throw new Error("useSensitivityJob must be used inside SensitivityJobProvider");
  return v;
}

/** The job where a provider is mounted, for views also shown without one. */
export function useOptionalSensitivityJob(): SensitivityJobApi | null {
  return React.useContext(JobContext);
}
