// The project files column's rules: the model-file kinds and their rows, which
// catalogue files are data files, file ages, the Raven version label and the
// texts read when a project opens.
import { formatDisplayDayMonth, type DataFormats } from "./formats";
import { findModelFile, modelStem } from "./model-kinds";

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

type ModelFileRow =
  | { kind: "missing"; ext: string; label: string }
  | { kind: "file"; filename: string; label: string };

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

interface ProjectOfFiles {
  primaryRvi?: string | null;
  projectName?: string | null;
}

const topLevel = (name: string) => !name.includes("/");

/**
 * The files whose text is read together with the list when a project opens:
 * the model's own file of each kind, chosen by name as the setup pages, the
 * readiness checks and the diagram choose it. Every other file is read when it
 * is opened. Only when no name tells which .rvt is the model's are the
 * folder's top-level .rvt files read, so that their texts can tell.
 */
export function textsAtOpen(files: readonly { filename: string }[], project: ProjectOfFiles = {}): string[] {
  const wanted = new Set<string>();
  const opts = { primaryRvi: project.primaryRvi, projectName: project.projectName };
  for (const ext of [".rvi", ".rvp", ".rvh", ".rvc", ".rvd"]) {
    const f = findModelFile(files, ext, opts);
    if (f) wanted.add(f.filename);
  }
  const firstRvi = files.find((f) => f.filename.endsWith(".rvi"));
  if (firstRvi) wanted.add(firstRvi.filename);
  // The data import names subbasins from the top-level .rvh first by name when none shares the model's name.
  const rvhs = files.filter((f) => /\.rvh$/i.test(f.filename) && topLevel(f.filename)).map((f) => f.filename);
  if (rvhs.length) wanted.add([...rvhs].sort()[0]!);
  const rvts = files.filter((f) => f.filename.toLowerCase().endsWith(".rvt"));
  const stem = modelStem(files, project.primaryRvi);
  const byName = ["model.rvt", project.projectName?.trim() ? `${project.projectName}.rvt` : "", stem !== null ? `${stem}.rvt` : ""]
    .filter(Boolean)
    .map((n) => rvts.find((f) => f.filename.toLowerCase() === n.toLowerCase()))
    .find(Boolean);
  if (rvts.length === 1) wanted.add(rvts[0]!.filename);
  else if (byName) wanted.add(byName.filename);
  else for (const f of rvts) if (topLevel(f.filename)) wanted.add(f.filename);
  return [...wanted];
}

/**
 * The top-level files the model's .rvt redirects to: the readiness check and
 * the file list tell forcing from observations by their text.
 */
export function redirectedAtTopLevel(rvtText: string | undefined, files: readonly { filename: string }[]): string[] {
  const names = new Set(files.map((f) => f.filename));
  const out = new Set<string>();
  for (const m of (rvtText ?? "").matchAll(/^\s*:RedirectToFile\s+(\S+)/gim)) {
    const target = m[1]!.replace(/\\/g, "/");
    const base = target.slice(target.lastIndexOf("/") + 1);
    if (names.has(base)) out.add(base);
  }
  return [...out];
}
