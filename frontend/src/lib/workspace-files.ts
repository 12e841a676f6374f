// The project files column's rules: the model-file kinds and their rows, which
// catalogue files are data files, file ages and the Raven version label.
import { formatDisplayDayMonth, type DataFormats } from "./formats";

interface ModelFileKind {
  ext: string;
  label: string;
  required: boolean;
}

const MODEL_FILE_KINDS: readonly ModelFileKind[] = [
  { ext: ".rvi", label: "Main configuration", required: true },
  { ext: ".rvp", label: "Parameters", required: true },
  { ext: ".rvh", label: "Watershed structure", required: true },
  { ext: ".rvt", label: "Time series data", required: true },
  { ext: ".rvc", label: "Initial conditions", required: false },
  { ext: ".rvd", label: "Data assimilation", required: false },
];

const RAVEN_INPUT = /\.rv[a-z]$/i;
export const isRavenInputName = (name: string): boolean => RAVEN_INPUT.test(name);

const stem = (name: string) => name.replace(/\.[^.]*$/, "").toLowerCase();

/**
 * The project's file of one kind: the primary .rvi for that kind, else the file
 * that shares the primary .rvi's (or the project's) name, else the first one.
 */
function pickModelFile(files: string[], ext: string, primaryRvi?: string | null, projectName?: string): string | undefined {
  const ofKind = files.filter((f) => f.toLowerCase().endsWith(ext));
  if (ofKind.length === 0) return undefined;
  if (ext === ".rvi" && primaryRvi) {
    const primary = ofKind.find((f) => f === primaryRvi);
    if (primary) return primary;
  }
  for (const base of [primaryRvi ? stem(primaryRvi) : undefined, projectName?.toLowerCase()]) {
    if (!base) continue;
    const hit = ofKind.find((f) => stem(f) === base);
    if (hit) return hit;
  }
  return ofKind[0];
}

type ModelFileRow = { kind: "missing"; ext: string; label: string } | { kind: "file"; filename: string; label: string };

export function modelFileRows(files: string[], primaryRvi?: string | null, projectName?: string): ModelFileRow[] {
  const found = new Set<string>();
  const rows: ModelFileRow[] = [];
  for (const k of MODEL_FILE_KINDS) {
    const f = pickModelFile(files, k.ext, primaryRvi, projectName);
    if (f) {
      found.add(f);
      rows.push({ kind: "file", filename: f, label: k.label });
    } else if (k.required) {
      rows.push({ kind: "missing", ext: k.ext, label: k.label });
    }
  }
  for (const f of files) if (isRavenInputName(f) && !found.has(f)) rows.push({ kind: "file", filename: f, label: "Raven input file" });
  return rows;
}

/** The corner text of a file row; none for a missing or unreadable time. */
export function fileAge(time: string | null | undefined, now: Date, formats: DataFormats = {}): string | undefined {
  if (!time) return undefined;
  const t = new Date(time);
  if (Number.isNaN(t.getTime())) return undefined;
  const s = Math.max(0, (now.getTime() - t.getTime()) / 1000);
  if (s < 45) return "now";
  if (s < 3600) return `${Math.max(1, Math.round(s / 60))}m`;
  if (s < 86400) return `${Math.round(s / 3600)}h`;
  if (s < 7 * 86400) return `${Math.round(s / 86400)}d`;
  return formatDisplayDayMonth(t, formats);
}

export function ravenVersionLabel(version: unknown): string {
  const v = typeof version === "string" ? version.trim() : "";
  if (!v) return "Raven";
  return /^raven\b/i.test(v) ? v : `Raven ${v}`;
}

/** The run control's label. */
export function runControlLabel(running: boolean, unsaved: boolean): string {
  return running ? "Running…" : unsaved ? "Save & run" : "Run model";
}
