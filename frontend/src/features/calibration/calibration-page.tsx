// The Calibration page: which session is shown (chosen in its list, named in
// the address, or the one last started) and following it live; the session
// itself is drawn by session-view.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Play } from "lucide-react";
import * as React from "react";
import { useParams, useSearchParams } from "react-router";
import { calibrationApi, calibrationQueries, describeApiError } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { LayoutContainer, PageHeader } from "@/components/page";
import { type ParameterMode } from "./calibration-charts";
import {
  discardCalibrationSession,
  forgetCalibrationSession,
  readCalibrationSession,
  rememberCalibrationSession,
  shownSession,
  statusNotice,
  type SessionListEntry,
} from "./calibration-session";
import { useCalibrationSession } from "./use-calibration-session";
import { SessionView } from "./session-view";

export default function CalibrationPage() {
  const { projectId = "" } = useParams();
  const [params, setParams] = useSearchParams();
  const urlId = params.get("session");
  const queryClient = useQueryClient();
  const notify = useNotify();
  const launcher = useOptionalRunLauncher();
  const [stored, setStored] = React.useState(() => readCalibrationSession(projectId));
  const [storedFor, setStoredFor] = React.useState(projectId);
  if (storedFor !== projectId) {
    setStoredFor(projectId);
    setStored(readCalibrationSession(projectId));
  }
  // The URL's session is remembered once when it appears; a discard that drops
  // it from the URL must not bring it back while the navigation is under way.
  const [syncedUrl, setSyncedUrl] = React.useState<string | null>(null);
  if (urlId !== syncedUrl) {
    setSyncedUrl(urlId);
    if (urlId) {
      rememberCalibrationSession(projectId, urlId);
      setStored(urlId);
    }
  }

  const sessions = useQuery(calibrationQueries.sessions(projectId));
  const list = (Array.isArray(sessions.data) ? sessions.data : []) as SessionListEntry[];
  const shown = shownSession(urlId, stored, sessions.data ? list : undefined);
  const live = useCalibrationSession(shown);
  const status = live.status;

  // A remembered session that can't be loaded is forgotten: the newest is shown instead.
  React.useEffect(() => {
    if (live.loadFailed && shown && !urlId && shown === stored) {
      forgetCalibrationSession(projectId);
      setStored(undefined);
    }
  }, [live.loadFailed, shown, urlId, stored, projectId]);

  // One notification per change of state while the page follows the session.
  const { markSeen, settled, lastSeen } = live;
  React.useEffect(() => {
    const now = status?.status;
    if (!settled || !now || now === lastSeen) return;
    const notice = statusNotice(status);
    if (notice) notify[notice.kind](notice.title, notice.description, "calibration_update");
    if (lastSeen !== undefined) void queryClient.invalidateQueries({ queryKey: calibrationQueries.sessions(projectId).queryKey });
    markSeen(now);
  }, [status, settled, lastSeen, markSeen, notify, queryClient, projectId]);

  const [ui, setUi] = React.useState({ for: shown, previewOpen: false, applied: false, mode: "best" as ParameterMode });
  if (ui.for !== shown) setUi({ for: shown, previewOpen: false, applied: false, mode: ui.mode });
  const applied = ui.applied || status?.parameters_applied === true;

  const stop = useMutation({
    mutationFn: (id: string) => calibrationApi.stop(id),
    onError: (e) => notify.error("Failed to stop calibration", describeApiError(e)),
  });
  const accept = useMutation({
    mutationFn: (id: string) => calibrationApi.apply(id),
    onSuccess: (report, id) => {
      setUi((u) => (u.for === id ? { ...u, applied: true, previewOpen: false } : u));
      void queryClient.invalidateQueries({ queryKey: calibrationQueries.rvpParameters(projectId).queryKey });
      notify.success("Accepted calibrated parameters", report?.message || "Project RVP file was updated.");
    },
    onError: (e) => notify.error("Failed to apply parameters", describeApiError(e)),
  });

  const discard = () => {
    discardCalibrationSession(projectId);
    setStored("");
    if (params.has("session")) {
      const next = new URLSearchParams(params);
      next.delete("session");
      setParams(next, { replace: true });
    }
    notify.info("Calibration results discarded", "Your project RVP file was not changed.");
  };

  const chooseSession = (id: string) => {
    const next = new URLSearchParams(params);
    next.set("session", id);
    setParams(next, { replace: true });
  };

  const openLauncher = launcher ? () => launcher.openLauncher("calibration") : undefined;

  if (!shown) {
    return (
      <LayoutContainer width="wide" size="compact">
        <PageHeader />
        {sessions.isPending ? (
          <LoadingState message="Loading calibrations…" />
        ) : (
          <EmptyState
            title="No calibration to show"
            description="Start one from the Run menu. Its progress and best parameters appear here."
            action={
              openLauncher && (
                <Button size="sm" onClick={openLauncher}>
                  <Play />
                  Set up calibration
                </Button>
              )
            }
          />
        )}
      </LayoutContainer>
    );
  }

  return (
    <LayoutContainer width="wide" size="compact">
      <PageHeader />
      <SessionView
        projectId={projectId}
        shown={shown}
        status={status}
        history={live.history}
        historyError={live.historyError}
        socketError={live.socketError}
        connected={live.connected}
        sessions={list}
        onChoose={chooseSession}
        onStop={() => stop.mutate(shown)}
        stopping={stop.isPending}
        onNew={openLauncher}
        applied={applied}
        applying={accept.isPending}
        previewOpen={ui.previewOpen}
        onTogglePreview={() => setUi((u) => ({ ...u, previewOpen: !u.previewOpen }))}
        onConfirm={() => accept.mutate(shown)}
        onDiscard={discard}
        mode={ui.mode}
        onMode={(mode) => setUi((u) => ({ ...u, mode }))}
      />
    </LayoutContainer>
  );
}
