// The followed run's output as it streams: channel messages taken in order and
// added to the console in batches, its progress between two list refreshes, and
// the run's stored lines where the channel missed them.
import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { executionApi, executionQueries } from "@/api";
import { appendLines, isFinishedStatus, mergeStoredLines, splitMessages, storedOverlap } from "@/lib/run-state";
import type { ConsoleLines } from "./run-console-lines";
import { useExecutionSocket } from "./run-channel";

export function useRunStream({
  projectId,
  currentId,
  currentIdRef,
  listUpdatedAt,
  handleFinished,
  lines,
}: {
  projectId: string;
  currentId: string | null;
  currentIdRef: React.RefObject<string | null>;
  listUpdatedAt: number;
  handleFinished: (view: Record<string, unknown>) => void;
  lines: ConsoleLines;
}) {
  const queryClient = useQueryClient();
  const { logsRef, setLogs } = lines;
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
      let fresh = seg.lines;
      // Live lines that repeat the stored ones already shown are dropped.
      if (fresh.length && awaitingStored.current) {
        const overlap = storedOverlap(awaitingStored.current, fresh) ?? 0;
        awaitingStored.current = null;
        repeats.current = overlap;
      }
      if (fresh.length && repeats.current > 0) {
        const dropped = Math.min(repeats.current, fresh.length);
        repeats.current -= dropped;
        fresh = fresh.slice(dropped);
      }
      if (seg.lines.length) liveLines.current.push(...seg.lines);
      if (fresh.length) setLogs(appendLines(logsRef.current, fresh));
      if (seg.view) handleFinished(seg.view);
    }
    // The run's progress as the channel reports it, between two list refreshes.
    if (progress !== null && currentIdRef.current === id) {
      queryClient.setQueryData(executionQueries.projectRuns(projectId).queryKey, (old) =>
        Array.isArray(old) ? old.map((r) => (r.execution_id === id && !isFinishedStatus(r.status) ? { ...r, progress } : r)) : old,
      );
    }
  }, [handleFinished, setLogs, queryClient, projectId, currentIdRef, logsRef]);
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

  // With the channel down, the console is filled from the run's stored lines.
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
  }, [currentId, connected, listUpdatedAt, setLogs, currentIdRef]);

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
  }, [currentId, connected, setLogs, currentIdRef]);
  return socket;
}
