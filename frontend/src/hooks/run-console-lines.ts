// The lines the run console shows, and where its list is scrolled.
import * as React from "react";
import { firstErrorIndex } from "@/lib/run-state";

/** What the console's output list offers the workflow: scrolling by line. */
export interface LogListHandle {
  scrollToEnd: () => void;
  scrollToLine: (index: number) => void;
}

export interface ConsoleLines {
  executionLogs: string[];
  /** The lines shown, read in callbacks between two renders. */
  logsRef: React.RefObject<string[]>;
  setLogs: (lines: string[]) => void;
  logListRef: React.RefObject<LogListHandle | null>;
  stickLogsToBottomRef: React.RefObject<boolean>;
  scrollToFirstError: () => void;
}

export function useConsoleLines(): ConsoleLines {
  const [executionLogs, setLogsState] = React.useState<string[]>([]);
  const logsRef = React.useRef<string[]>([]);
  const setLogs = React.useCallback((lines: string[]) => {
    logsRef.current = lines;
    setLogsState(lines);
  }, []);
  const stickLogsToBottomRef = React.useRef(true);
  const logListRef = React.useRef<LogListHandle | null>(null);
  const scrollToFirstError = React.useCallback(() => {
    stickLogsToBottomRef.current = false;
    requestAnimationFrame(() => {
      const i = firstErrorIndex(logsRef.current);
      if (i >= 0) logListRef.current?.scrollToLine(i);
    });
  }, []);
  return { executionLogs, logsRef, setLogs, logListRef, stickLogsToBottomRef, scrollToFirstError };
}
