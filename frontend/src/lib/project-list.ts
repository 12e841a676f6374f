// The dashboard's project list: which rows show and in what order, how a
// project's state reads, where a row leads, and the archived set kept in the
// page's storage.
import { formatDisplayDate, type DataFormats } from "./formats";
import { isPlainObject } from "./storage";

export const ARCHIVED_PROJECTS_KEY = "tarnlight-archived-projects";
export const PAGE_SIZE = 12;

/** The model types a new project can start from: label and the value sent. */
export const MODEL_TYPES = [
  { value: "custom", label: "Custom" },
  { value: "HBV", label: "HBV-EC" },
  { value: "GR4J", label: "GR4J" },
  { value: "HMETS", label: "HMETS" },
  { value: "MOHYSE", label: "MOHYSE" },
  { value: "SAC-SMA", label: "SAC-SMA" },
  { value: "HYMOD", label: "HYMOD" },
  { value: "UBC", label: "UBC Watershed Model" },
] as const;

export type ProjectSortKey = "last_opened" | "updated" | "name";

interface ListedProject {
  id: string;
  name: string;
  workspace_path?: string | null;
  model_type?: string;
  status?: unknown;
  updated_at?: unknown;
  created_at?: unknown;
}

export interface RowFilter {
  search: string;
  sort: ProjectSortKey;
  archivedOnly: boolean;
  archived: ReadonlySet<string>;
  lastOpened: Readonly<Record<string, unknown>>;
}

function time(value: unknown): number {
  if (typeof value !== "string" || value === "") return NaN;
  return Date.parse(value);
}

function firstTime(...values: unknown[]): number {
  for (const v of values) {
    const t = time(v);
    if (!Number.isNaN(t)) return t;
  }
  return 0;
}

/** The rows that pass the archive mode and the search, sorted; equal keys keep the server's order. */
export function projectRows<P extends ListedProject>(projects: readonly P[], f: RowFilter): P[] {
  const needle = f.search.trim().toLowerCase();
  const kept = projects.filter((p) => {
    if (f.archived.has(p.id) !== f.archivedOnly) return false;
    if (needle === "") return true;
    const haystack = [p.name ?? "", p.workspace_path ?? "", p.model_type ?? ""].join(" ").toLowerCase();
    return haystack.includes(needle);
  });
  if (f.sort === "name") return kept.sort((a, b) => (a.name ?? "").localeCompare(b.name ?? ""));
  const key = f.sort === "last_opened" ? (p: P) => firstTime(f.lastOpened[p.id], p.updated_at, p.created_at) : (p: P) => firstTime(p.updated_at, p.created_at);
  return kept
    .map((p) => [key(p), p] as const)
    .sort((a, b) => b[0] - a[0])
    .map(([, p]) => p);
}

/** "just now", "5m ago", "3h ago", "2d ago", else the local date. */
export function timeSince(value: unknown, now: Date = new Date(), formats: DataFormats = {}): string {
  const t = time(value);
  if (Number.isNaN(t)) return "";
  const m = Math.floor((now.getTime() - t) / 60_000);
  if (m < 2) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.floor(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.floor(h / 24);
  if (d < 7) return `${d}d ago`;
  return formatDisplayDate(new Date(t), formats);
}

export type StatusTone = "muted" | "info" | "warning" | "success" | "destructive" | "strong";

const STATUS: Record<string, { label: string; tone: StatusTone }> = {
  idle: { label: "Idle", tone: "muted" },
  running: { label: "Running", tone: "info" },
  queued: { label: "Queued", tone: "warning" },
  pending: { label: "Pending", tone: "warning" },
  completed: { label: "Completed", tone: "success" },
  failed: { label: "Failed", tone: "destructive" },
  cancelled: { label: "Cancelled", tone: "strong" },
  paused: { label: "Paused", tone: "strong" },
};

export function projectStatus(status: unknown): { key: string; label: string; tone: StatusTone } {
  const key = typeof status === "string" && status !== "" ? status : "idle";
  const hit = STATUS[key];
  if (hit) return { key, ...hit };
  return { key, label: key.charAt(0).toUpperCase() + key.slice(1), tone: "muted" };
}

const RUN_STATES = new Set(["running", "queued", "pending", "paused", "failed"]);

/** The page a row leads to and its action button's label. */
export function projectDestination(status: unknown): { page: "run" | "results" | "config"; action: string } {
  const { key } = projectStatus(status);
  if (RUN_STATES.has(key)) return { page: "run", action: "View run" };
  if (key === "completed") return { page: "results", action: "Review" };
  return { page: "config", action: "Continue" };
}

/** The archived ids as stored; anything unreadable is an empty set. */
export function parseArchived(raw: string | null): Set<string> {
  if (raw === null) return new Set();
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? new Set(v.filter((x): x is string => typeof x === "string")) : new Set();
  } catch {
    return new Set();
  }
}

export function parseLastOpened(raw: string | null): Record<string, unknown> {
  if (raw === null) return {};
  try {
    const v: unknown = JSON.parse(raw);
    return isPlainObject(v) ? v : {};
  } catch {
    return {};
  }
}

/** The notification text after a create: where it was saved, or that it is ready. */
export function createdDescription(name: string, workspacePath?: string | null): string {
  return workspacePath ? `"${name}" was saved to ${workspacePath}` : `"${name}" is ready to configure`;
}
