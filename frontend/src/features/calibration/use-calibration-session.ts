// Following one calibration session: its status loaded once and then kept up
// to date by the live channel, and its history polled every two seconds.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { calibrationQueries, describeApiError, socketUrl, type CalibrationHistoryAnswer } from "@/api";
import type { HistoryEntry } from "./calibration-charts";
import { mergeStatusMessage, type CalibrationStatus } from "./calibration-session";

const HISTORY_POLL_MS = 2000;

interface LiveState {
  id: string | undefined;
  status: CalibrationStatus | undefined;
  /** The status fetch for this id has answered (either way); changes count only from then. */
  settled: boolean;
  loadFailed: boolean;
  lastSeen: string | undefined;
  connected: boolean;
  socketError: string | undefined;
  pending: Record<string, unknown> | undefined;
}

type Action =
  | { type: "reset"; id: string | undefined }
  | { type: "loaded"; id: string; view: CalibrationStatus }
  | { type: "loadFailed"; id: string }
  | { type: "message"; id: string; message: Record<string, unknown> }
  | { type: "seen"; id: string; status: string }
  | { type: "socket"; id: string; connected: boolean; error?: string | null };

const initial = (id: string | undefined): LiveState => ({
  id,
  status: undefined,
  settled: false,
  loadFailed: false,
  lastSeen: undefined,
  connected: false,
  socketError: undefined,
  pending: undefined,
});

function reducer(s: LiveState, a: Action): LiveState {
  if (a.type === "reset") return initial(a.id);
  if (a.id !== s.id) return s; // an answer for a session no longer shown
  switch (a.type) {
    case "loaded": {
      const status = s.pending ? mergeStatusMessage(a.view, s.pending, a.id) : a.view;
      return { ...s, status, settled: true, lastSeen: a.view.status, pending: undefined };
    }
    case "loadFailed":
      return { ...s, settled: true, loadFailed: true, status: s.pending ? mergeStatusMessage(s.status, s.pending, a.id) : s.status, pending: undefined };
    case "message":
      // Until the first load answers, only the latest message is kept, so a
      // session that ended before the page opened gives no notification.
      if (!s.settled) return { ...s, pending: a.message };
      return { ...s, status: mergeStatusMessage(s.status, a.message, a.id) };
    case "seen":
      return { ...s, lastSeen: a.status };
    case "socket":
      return { ...s, connected: a.connected, socketError: a.error === null ? undefined : (a.error ?? s.socketError) };
  }
  return s;
}

export function useCalibrationSession(id: string | undefined) {
  const queryClient = useQueryClient();
  const [state, dispatch] = React.useReducer(reducer, id, initial);
  if (state.id !== id) dispatch({ type: "reset", id });

  React.useEffect(() => {
    if (!id) return;
    let live = true;
    queryClient.fetchQuery(calibrationQueries.status(id)).then(
      (view) => live && dispatch({ type: "loaded", id, view }),
      () => live && dispatch({ type: "loadFailed", id }),
    );
    return () => {
      live = false;
    };
  }, [id, queryClient]);

  React.useEffect(() => {
    if (!id) return;
    const ws = new WebSocket(socketUrl(`/api/calibration/${id}/ws`));
    ws.onopen = () => dispatch({ type: "socket", id, connected: true, error: null });
    ws.onerror = () => dispatch({ type: "socket", id, connected: false, error: "Live calibration updates unavailable" });
    ws.onclose = () => dispatch({ type: "socket", id, connected: false });
    ws.onmessage = (event) => {
      let message: unknown;
      try {
        message = JSON.parse(String(event.data));
      } catch (e) {
        console.error("Error parsing calibration WebSocket message:", e);
        return;
      }
      if (typeof message === "object" && message !== null && (message as { type?: unknown }).type === "status") {
        dispatch({ type: "message", id, message: message as Record<string, unknown> });
      }
    };
    return () => {
      ws.onopen = ws.onerror = ws.onclose = ws.onmessage = null;
      ws.close();
    };
  }, [id]);

  const history = useQuery({
    ...calibrationQueries.history(id ?? ""),
    enabled: Boolean(id),
    refetchInterval: HISTORY_POLL_MS,
    refetchIntervalInBackground: true,
    retry: false,
    select: historyList,
  });

  return {
    ...state,
    markSeen: (status: string) => id && dispatch({ type: "seen", id, status }),
    history: history.data ?? EMPTY,
    historyError: history.isError ? describeApiError(history.error) : undefined,
  };
}

const EMPTY: HistoryEntry[] = [];

function historyList(answer: CalibrationHistoryAnswer | undefined): HistoryEntry[] {
  const list = answer?.history;
  return Array.isArray(list) ? list : EMPTY;
}
