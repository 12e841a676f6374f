// The run workflow's reading of runs: which statuses are live, what a channel
// message says, the console's line buffer, the question asked before a run the
// model check expects to fail, the health summary and the flags of the run
// controls.
import { formatDisplayDateTime, type DataFormats } from "./formats";
import { isPlainObject } from "./storage";

const ACTIVE_STATUSES = ["running", "queued", "pending", "paused"] as const;
const FINISHED_STATUSES = ["completed", "failed", "cancelled"] as const;
type FinishedStatus = (typeof FINISHED_STATUSES)[number];

export const isActiveStatus = (s: unknown): boolean => (ACTIVE_STATUSES as readonly unknown[]).includes(s);
export const isFinishedStatus = (s: unknown): s is FinishedStatus => (FINISHED_STATUSES as readonly unknown[]).includes(s);

/** Lines kept before the newest is appended. */
export const CONSOLE_LINE_LIMIT = 5000;

/** The lines with `added` appended, after all but the newest 5,000 earlier lines are dropped. */
export function appendLines(lines: readonly string[], added: readonly string[]): string[] {
  if (added.length === 0) return lines as string[];
  // Appending one by one drops down to the limit before each line; at most the
  // limit plus one line remains.
  const kept = lines.length + added.length - 1 > CONSOLE_LINE_LIMIT ? [...lines, ...added].slice(-(CONSOLE_LINE_LIMIT + 1)) : [...lines, ...added];
  return kept;
}

type ChannelMessage = { kind: "log"; line: string } | { kind: "status"; view: Record<string, unknown> } | { kind: "other" };

export function readChannelMessage(message: unknown): ChannelMessage {
  if (!isPlainObject(message)) return { kind: "other" };
  if (message.type === "log") return { kind: "log", line: typeof message.line === "string" ? message.line : "" };
  if (message.type === undefined || message.type === "status") return { kind: "status", view: message };
  return { kind: "other" };
}

const ERROR_LINE = /^\s*error\b/i;

/** The first line that starts, after spaces, with the word ERROR. */
export function firstErrorLine(lines: readonly string[]): string | null {
  return lines.find((l) => ERROR_LINE.test(l)) ?? null;
}

export function firstErrorIndex(lines: readonly string[]): number {
  return lines.findIndex((l) => ERROR_LINE.test(l));
}

const terminalKey = (executionId: string, status: string) => `${executionId}:${status}`;

/** Whether the handled terminal key belongs to this run, whatever its status. */
const wasHandled = (executionId: string, handledKey: string | null) => handledKey !== null && handledKey.startsWith(`${executionId}:`);

/** What the run's questions and failures say of a problem the pre-run check found. */
interface PreflightProblem {
  message: string;
  file: string | null;
  line: number | null;
  /** False on an error Raven runs on without part of the model; absent on one that stops it. */
  raven_stops?: boolean;
}

interface PreflightQuestion {
  title: string;
  lines: { where: string; message: string }[];
  more: string | null;
}

/** What the problems would do to a run, in the words of the service's refusal to start one. */
function preflightTitle(errors: readonly PreflightProblem[]): string {
  const n = errors.length;
  const stopping = errors.filter((e) => e.raven_stops !== false).length;
  if (stopping === n) return n === 1 ? "This problem will likely stop Raven" : `${n} problems will likely stop Raven`;
  const what = stopping === 0 ? "with which Raven would run without part of the model" : "that would stop Raven or leave part of the model unread";
  return `${n} ${n === 1 ? "problem" : "problems"} ${what}`;
}

/** What the confirm dialog asks when the model check found errors. */
export function preflightQuestion(errors: readonly PreflightProblem[]): PreflightQuestion {
  const n = errors.length;
  return {
    title: preflightTitle(errors),
    lines: errors.slice(0, 4).map((e) => ({ where: `${e.file ?? ""}${e.line != null ? `:${e.line}` : ""}`, message: e.message })),
    more: n > 4 ? `…and ${n - 4} more in the Problems tab.` : null,
  };
}

/** The start's failure when no one can be asked. */
export function preflightFailureText(errors: readonly PreflightProblem[]): string {
  const joined = errors.map((e) => e.message).join("; ");
  return joined || "Backend preflight failed. Resolve validation errors before execution.";
}

/** The Raven log's message without the errors file's name in front. */
export const ravenLogText = (message: string) => message.replace(/^raven_errors\.txt:\s*/i, "");

interface RunListEntry {
  execution_id: string;
  status: string;
}

export interface RunFlagsInput {
  runs: readonly RunListEntry[];
  currentId: string | null;
  handledKey: string | null;
  starting: boolean;
  completionHandoff: boolean;
  preflightPending: boolean;
  preflightFailed: boolean;
  hasDataQuality: boolean;
  canRun: boolean;
  settingsLoaded: boolean;
  ravenAvailable: boolean;
}

type BlockedKind = "raven" | "setup" | "review";

export interface RunFlags {
  executionInFlight: boolean;
  runInProgress: boolean;
  runDisabled: boolean;
  startBlocked: boolean;
  blocked: BlockedKind | null;
  stopTarget: string | null;
}

/** The first active run of the list that was not already seen to its end. */
export function followableRun(runs: readonly RunListEntry[], handledKey: string | null): RunListEntry | undefined {
  return runs.find((r) => isActiveStatus(r.status) && !wasHandled(r.execution_id, handledKey));
}

export function runFlags(s: RunFlagsInput): RunFlags {
  const unhandledActive = followableRun(s.runs, s.handledKey);
  let executionInFlight = false;
  if (!s.completionHandoff) {
    if (unhandledActive) executionInFlight = true;
    else if (s.currentId !== null) {
      const entry = s.runs.find((r) => r.execution_id === s.currentId);
      executionInFlight = !entry || isActiveStatus(entry.status);
    }
  }
  const runInProgress = s.starting || executionInFlight;
  const runDisabled = s.preflightPending || s.preflightFailed || !s.hasDataQuality || !s.canRun || !s.ravenAvailable || executionInFlight;
  let blocked: BlockedKind | null = null;
  if (!runInProgress) {
    if (s.settingsLoaded && !s.ravenAvailable) blocked = "raven";
    else if (s.preflightPending) blocked = null;
    else if (!s.hasDataQuality || !s.canRun) blocked = "setup";
    else if (s.preflightFailed) blocked = "review";
  }
  const stopTarget = s.currentId ?? unhandledActive?.execution_id ?? null;
  return { executionInFlight, runInProgress, runDisabled, startBlocked: runDisabled && !runInProgress, blocked, stopTarget };
}

type RunBadgeTone = "success" | "destructive" | "info" | "warning" | "neutral";

export function runBadgeTone(status: string): RunBadgeTone {
  if (status === "completed") return "success";
  if (status === "failed") return "destructive";
  if (status === "running" || status === "queued" || status === "pending") return "info";
  if (status === "paused") return "warning";
  return "neutral";
}

/** "Mar 4, 09:05"-style time of a run's end, else its start; "—" without either. */
/** When a run ended (else started), in the user's date and time formats. */
export function runTimeText(completedAt: unknown, startedAt: unknown, formats: DataFormats = {}): string {
  const value = typeof completedAt === "string" && completedAt ? completedAt : typeof startedAt === "string" ? startedAt : "";
  const d = value ? new Date(value) : null;
  if (!d || Number.isNaN(d.getTime())) return "—";
  return formatDisplayDateTime(d, formats);
}

export const runsTotalText = (n: number) => (n === 0 ? "Each model run appears here." : `${n} run${n === 1 ? "" : "s"} in total. The latest five are shown.`);

interface MessageSegment {
  lines: string[];
  /** The status view that closes the segment, if any. */
  view?: Record<string, unknown>;
}

/**
 * Channel messages in order as runs of output lines, each closed by the status
 * view that followed them, with the newest progress any message reported.
 */
export function splitMessages(messages: readonly unknown[]): { segments: MessageSegment[]; progress: number | null } {
  const segments: MessageSegment[] = [{ lines: [] }];
  let progress: number | null = null;
  for (const m of messages) {
    const read = readChannelMessage(m);
    if (read.kind === "other") continue;
    const view = read.kind === "status" ? read.view : isPlainObject(m) ? m.execution : undefined;
    if (isPlainObject(view) && typeof view.progress === "number") progress = view.progress;
    const last = segments[segments.length - 1]!;
    if (read.kind === "log") last.lines.push(read.line);
    else {
      last.view = read.view;
      segments.push({ lines: [] });
    }
  }
  return { segments: segments.filter((s) => s.lines.length > 0 || s.view), progress };
}

/** What a status message does to the followed run: nothing, end the following, or end the run. */
export function statusAction(
  currentId: string | null,
  handledKey: string | null,
  status: unknown,
): { kind: "ignore" } | { kind: "clear" } | { kind: "finish"; key: string; status: FinishedStatus } {
  if (!currentId || !isFinishedStatus(status)) return { kind: "ignore" };
  const key = terminalKey(currentId, status);
  return key === handledKey ? { kind: "clear" } : { kind: "finish", key, status };
}

/**
 * How many of the run's stored lines the channel also delivers. The channel
 * was subscribed before the stored lines were read, so its lines begin
 * somewhere inside them (or after their end): the last place where the stored
 * lines from there on agree with the live lines over their common length.
 * Without live lines yet, nothing can be told and the answer is null.
 */
export function storedOverlap(stored: readonly string[], live: readonly string[]): number | null {
  if (live.length === 0) return null;
  for (let p = stored.length - 1; p >= 0; p--) {
    const n = Math.min(live.length, stored.length - p);
    let same = true;
    for (let i = 0; i < n && same; i++) same = stored[p + i] === live[i];
    if (same) return stored.length - p;
  }
  return 0;
}

/**
 * The console after the stored lines arrive: the stored lines, then the live
 * lines beyond them, and how many further live lines are still repeats.
 */
export function mergeStoredLines(stored: readonly string[], live: readonly string[]): { lines: string[]; skip: number | null } {
  const overlap = storedOverlap(stored, live);
  if (overlap === null) return { lines: [...stored], skip: null };
  return { lines: [...stored, ...live.slice(overlap)], skip: Math.max(0, overlap - live.length) };
}

/**
 * The console of a run that has ended: the run's stored lines, which the
 * channel may have delivered only in part (a slow reader loses lines, the
 * final status may come before the last ones). The server keeps only the
 * newest lines of a long run, so shown lines older than its first stored line
 * are kept: the shown lines from the first place where they begin like the
 * stored ones and contain nothing the stored ones lack.
 */
export function finishedRunLines(shown: readonly string[], stored: readonly string[]): string[] {
  if (stored.length === 0) return [...shown];
  const within = (p: number) => {
    let j = 0;
    for (let i = p; i < shown.length; i++) {
      while (j < stored.length && stored[j] !== shown[i]) j++;
      if (j === stored.length) return false;
      j++;
    }
    return true;
  };
  for (let p = 0; p < shown.length; p++) {
    if (shown[p] === stored[0] && within(p)) return appendLines(shown.slice(0, p), stored);
  }
  return appendLines([], stored);
}
