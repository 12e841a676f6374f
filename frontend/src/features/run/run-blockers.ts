// What stands between the model and a run, as the Run page lists it: the
// server's model check, the model files' own readiness, the forcing data and
// the Raven executable, each finding once.

interface BlockerSource {
  severity?: string;
  category?: string;
  message: string;
  file?: string | null;
  field?: string | null;
  suggestion?: string | null;
}

export interface BlockerItem {
  id: string;
  severity: "error" | "warning";
  title: string;
  message: string;
  suggestion: string | null;
  file: string | null;
}

export const RAVEN_UNAVAILABLE = "raven-unavailable";

function titleOf(i: BlockerSource): string {
  if (i.file && i.field) return `${i.file} · ${i.field}`;
  if (i.file) return i.category ? `${i.file} · ${i.category}` : i.file;
  if (i.category) return i.category;
  return "Model setup";
}

function itemOf(i: BlockerSource, id: string): BlockerItem {
  return {
    id,
    severity: i.severity === "warning" ? "warning" : "error",
    title: titleOf(i),
    message: i.message,
    suggestion: i.suggestion ?? null,
    file: i.file ?? null,
  };
}

const RAVEN_EXT = /\.rv[a-z]\b/i;

/** The Raven extension a "missing" or "not found" finding is about, else none. */
function missingExtension(item: BlockerItem): string | null {
  if (!item.file || !RAVEN_EXT.test(item.file)) return null;
  if (!/missing|not found/i.test(item.message)) return null;
  return item.file.match(RAVEN_EXT)![0].toLowerCase();
}

/** The items without repeats, keeping the first of each. */
function withoutRepeats(items: readonly BlockerItem[]): BlockerItem[] {
  const out: BlockerItem[] = [];
  for (const item of items) {
    const ext = missingExtension(item);
    const repeat = out.some((o) => (ext !== null && missingExtension(o) === ext) || (o.title === item.title && o.message === item.message));
    if (!repeat) out.push(item);
  }
  return out;
}

export interface BlockerInput {
  preflightErrors: readonly BlockerSource[];
  preflightWarnings: readonly BlockerSource[];
  workflowErrors: readonly BlockerSource[];
  workflowWarnings: readonly BlockerSource[];
  forcingReasons: readonly string[] | null;
  ravenUnavailableMessage: string | null;
}

export function blockerItems(s: BlockerInput): { errors: BlockerItem[]; warnings: BlockerItem[] } {
  const errors: BlockerItem[] = [
    ...s.preflightErrors.map((i, n) => itemOf(i, `preflight-error-${n}`)),
    ...s.workflowErrors.map((i, n) => itemOf({ ...i, severity: "error" }, `workflow-error-${n}`)),
    ...(s.forcingReasons ?? []).map((reason, n) => ({
      id: `forcing-${n}`,
      severity: "error" as const,
      title: "Forcing data",
      message: reason,
      suggestion: "Referenced climate .rvt files must live in the same folder as the main manifest.",
      file: null,
    })),
  ];
  if (s.ravenUnavailableMessage !== null) {
    errors.push({ id: RAVEN_UNAVAILABLE, severity: "error", title: "Raven executable", message: s.ravenUnavailableMessage, suggestion: null, file: null });
  }
  const warnings = [
    ...s.preflightWarnings.map((i, n) => itemOf({ ...i, severity: "warning" }, `preflight-warning-${n}`)),
    ...s.workflowWarnings.map((i, n) => itemOf({ ...i, severity: "warning" }, `workflow-warning-${n}`)),
  ];
  return { errors: withoutRepeats(errors), warnings: withoutRepeats(warnings) };
}

/** The file part of an item's second line: left out when it is only the extension the message already names. */
export function itemFileText(item: BlockerItem): string | null {
  if (!item.file) return null;
  if (/^\.rv[a-z]$/i.test(item.file) && item.message.toLowerCase().includes(item.file.toLowerCase())) return null;
  return item.file;
}

type BlockerLink = { label: "Open"; to: string } | { label: "Create"; to: string } | { label: "Review"; to: string };

export function blockerLink(item: BlockerItem, projectId: string, files: readonly string[]): BlockerLink {
  const base = `/project/${projectId}`;
  if (item.file && files.includes(item.file)) return { label: "Open", to: `${base}/file/${encodeURIComponent(item.file)}` };
  const ext = item.file?.match(RAVEN_EXT)?.[0];
  if (ext) return { label: "Create", to: `${base}/config?focus=${ext.slice(1).toLowerCase()}` };
  return { label: "Review", to: `${base}/config` };
}

export const countText = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The checks of the run that just finished, named as that run's: "This run · Quillmoor QA: 1 error · 2 warnings". */
export const runQaText = (errors: number, warnings: number) =>
  `This run · Quillmoor QA: ${countText(errors, "error", "errors")} · ${countText(warnings, "warning", "warnings")}`;
/** Raven's own log of the run that just finished. */
export const runRavenLogText = (log: string) => `This run · Raven log: ${log}`;
/** The validation of the model files, which is about the next run. */
export const nextRunWarningsText = (warnings: number) => `${countText(warnings, "warning", "warnings")} for the next run — you can still run.`;
