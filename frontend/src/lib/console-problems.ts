// The console's reading of a run: how output lines are coloured, the problems
// of Raven's error file and of the pre-run check, and the bar's texts.
import { locateMessage, wordInFiles } from "./model-text";
import { isPlainObject } from "./storage";

export type ProblemLevel = "error" | "warning" | "advisory";

export interface Problem {
  level: ProblemLevel;
  message: string;
  source: "raven" | "check";
  file?: string;
  /** The line of `file` the message is about, from 1. */
  line?: number;
}

interface PreflightItem {
  message: string;
  file?: string | null;
}

export interface Preflight {
  errors: PreflightItem[];
  warnings: PreflightItem[];
}

interface ProblemSummary {
  raven: Problem[];
  check: Problem[];
  all: Problem[];
  counts: Record<ProblemLevel, number>;
  ravenLogFile?: string;
}

export function logLineLevel(line: string): "error" | "warning" | null {
  if (/^\s*error\b/i.test(line)) return "error";
  if (/^\s*warning\b/i.test(line)) return "warning";
  return null;
}

function stripLevelTag(message: string): string {
  return message.replace(/^\s*(error|warning|advisory)\s*:\s*/i, "").trim();
}

/**
 * The model file where a command a message names (":AggregatedVariable") is written,
 * with its line (from 1): the first file, in list order, with a line that begins with it.
 */
export const commandInFiles = (message: string, texts: readonly { filename: string; content?: string }[]) => wordInFiles(message, texts);

const LEVEL_ORDER: ProblemLevel[] = ["error", "warning", "advisory"];

/** `texts`: the model files' contents, where the commands that Raven's messages name are looked for. */
export function problemSummary(
  report: unknown,
  preflight: Preflight | null | undefined,
  files: string[],
  texts: readonly { filename: string; content?: string }[] = [],
): ProblemSummary {
  const issues = isPlainObject(report) && Array.isArray(report.issues) ? report.issues : [];
  const issue = issues.find((i): i is Record<string, unknown> => isPlainObject(i) && i.source === "raven_errors");
  const entries = issue ? (Array.isArray(issue.entries) ? issue.entries : Array.isArray(issue.preview) ? issue.preview : []) : [];
  const raven: Problem[] = [];
  // The listed files in list order, with the texts read so far.
  const byName = new Map(texts.map((t) => [t.filename, t]));
  const listed = [...files.map((f) => byName.get(f) ?? { filename: f }), ...texts.filter((t) => !files.includes(t.filename))];
  for (const e of entries) {
    if (!isPlainObject(e) || !LEVEL_ORDER.includes(e.severity as ProblemLevel)) continue;
    const text = typeof e.message === "string" ? e.message : "";
    const found = locateMessage(text, listed);
    raven.push({
      level: e.severity as ProblemLevel,
      message: stripLevelTag(text),
      source: "raven",
      ...(found ? { file: found.file } : {}),
      ...(found?.line ? { line: found.line } : {}),
    });
  }
  raven.sort((a, b) => LEVEL_ORDER.indexOf(a.level) - LEVEL_ORDER.indexOf(b.level));
  const check: Problem[] = [
    ...(preflight?.errors ?? []).map((i) => ({ level: "error" as const, message: i.message, source: "check" as const, ...(i.file ? { file: i.file } : {}) })),
    ...(preflight?.warnings ?? []).map((i) => ({
      level: "warning" as const,
      message: i.message,
      source: "check" as const,
      ...(i.file ? { file: i.file } : {}),
    })),
  ];
  const all = [...raven, ...check];
  const counts = { error: 0, warning: 0, advisory: 0 };
  for (const p of all) counts[p.level] += 1;
  const named =
    issue && typeof issue.file === "string"
      ? issue.file
      : isPlainObject(report) && typeof report.raven_errors_file === "string"
        ? report.raven_errors_file
        : undefined;
  return { raven, check, all, counts, ...(named ? { ravenLogFile: named } : {}) };
}

const LEVEL_WORDS: Record<ProblemLevel, [string, string]> = {
  error: ["error", "errors"],
  warning: ["warning", "warnings"],
  advisory: ["advisory", "advisories"],
};

/** The most severe level present with its count, for the collapsed bar. */
export function mostSevere(counts: Record<ProblemLevel, number>): { level: ProblemLevel; text: string } | null {
  const level = LEVEL_ORDER.find((l) => counts[l] > 0);
  if (!level) return null;
  const n = counts[level];
  return { level, text: `${n} ${LEVEL_WORDS[level][n === 1 ? 0 : 1]}` };
}

interface ConsoleStatusInput {
  runInProgress: boolean;
  lastLine?: string;
  failure?: { status: "failed" | "cancelled"; firstError?: string | null } | null;
  completion?: { message: string } | null;
}

export function consoleStatus(s: ConsoleStatusInput): { icon: "running" | "error" | "success" | "terminal"; text: string } {
  if (s.runInProgress) {
    const line = s.lastLine?.trim();
    return { icon: "running", text: line ? `Running · ${line}` : "Running…" };
  }
  if (s.failure) {
    const head = s.failure.status === "failed" ? "Run failed" : "Run cancelled";
    const first = s.failure.firstError?.trim();
    return { icon: "error", text: first ? `${head} · ${first}` : head };
  }
  if (s.completion) return { icon: "success", text: `Run completed · ${s.completion.message}` };
  return { icon: "terminal", text: "Console" };
}

/** The console's height while its top edge is dragged. */
export function draggedConsoleHeight(startHeight: number, startY: number, y: number, innerHeight: number): number {
  const max = Math.max(100, innerHeight * 0.6);
  return Math.min(max, Math.max(100, startHeight - (y - startY)));
}
