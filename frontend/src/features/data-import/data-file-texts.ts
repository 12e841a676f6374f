// The texts of a data file's page: its catalogue facts, the columns and cells
// of its preview and the model editor link after an attach.
import { isPlainObject } from "@/lib/storage";
import type { DataCatalogAnswer, DataCatalogEntry } from "@/api";

export { formatFileSize } from "./data-import";

export type CatalogEntry = DataCatalogEntry;

/** The catalogue's entry for a file name; undefined while loading or when none matches. */
export function catalogEntry(catalog: DataCatalogAnswer | undefined, name: string): CatalogEntry | undefined {
  return catalog?.files.find((f) => f.name === name);
}

const capitalised = (t: string) => (t ? t[0].toUpperCase() + t.slice(1) : t);
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v !== "";

export function semanticTypeLabel(entry: CatalogEntry | undefined): string {
  return nonEmpty(entry?.semantic_type) ? capitalised(entry.semantic_type.replaceAll("_", " ")) : "Not detected";
}

export function attachRoleLabel(entry: CatalogEntry | undefined): string {
  if (nonEmpty(entry?.attach_role)) return capitalised(entry.attach_role);
  return entry?.in_model_dir === true ? "Model input" : "Not attached";
}

/** The role the attach dialog starts with. */
export function initialAttachRole(entry: CatalogEntry | undefined): "forcing" | "observation" {
  return entry?.attach_role === "observation" ? "observation" : "forcing";
}

type PreviewRow = Record<string, unknown>;

export function previewRows(answer: unknown): PreviewRow[] {
  return Array.isArray(answer) ? answer.filter(isPlainObject) : [];
}

/** The columns of a preview: the keys of its first row, in that row's order. */
export function previewColumns(rows: readonly PreviewRow[]): string[] {
  return rows.length > 0 ? Object.keys(rows[0]) : [];
}

export function cellText(row: PreviewRow, column: string): string {
  const v = Object.hasOwn(row, column) ? row[column] : undefined;
  if (v === null || v === undefined) return "";
  if (typeof v === "object") return JSON.stringify(v);
  return String(v);
}

/** Where the model editor opens after a successful attach: the main .rvt, with the attached file's role and name. */
export function editorLinkAfterAttach(projectId: string, answer: unknown, mainRvt = "model.rvt"): string {
  const a = isPlainObject(answer) ? answer : {};
  const role = a.rvt_role === "gauge" ? "forcing" : "observation";
  const target = typeof a.target_filename === "string" ? a.target_filename : "";
  return `/project/${projectId}/config/editor?file=${encodeURIComponent(mainRvt)}&rvtRole=${role}&rvtAttach=${encodeURIComponent(target)}`;
}
