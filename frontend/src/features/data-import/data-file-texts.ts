// The texts of a data file's page: its catalogue facts, the columns and cells
// of its preview and the model editor link after an attach.
import type { AttachAnswer, DataCatalogAnswer, DataCatalogEntry, DataPreviewRow } from "@/api";

export { formatFileSize } from "./data-import";

export type CatalogEntry = DataCatalogEntry;

/** The catalogue's entry for a file name; undefined while loading or when none matches. */
export function catalogEntry(catalog: DataCatalogAnswer | undefined, name: string): CatalogEntry | undefined {
  return catalog?.files.find((f) => f.name === name);
}

const capitalised = (t: string) => (t ? t[0].toUpperCase() + t.slice(1) : t);

export function semanticTypeLabel(entry: CatalogEntry | undefined): string {
  return entry?.semantic_type ? capitalised(entry.semantic_type.replaceAll("_", " ")) : "Not detected";
}

export function attachRoleLabel(entry: CatalogEntry | undefined): string {
  if (entry?.attach_role) return capitalised(entry.attach_role);
  return entry?.in_model_dir ? "Model input" : "Not attached";
}

/** The role the attach dialog starts with. */
export function initialAttachRole(entry: CatalogEntry | undefined): "forcing" | "observation" {
  return entry?.attach_role === "observation" ? "observation" : "forcing";
}

/** The columns of a preview: the keys of its first row, in that row's order. */
export function previewColumns(rows: readonly DataPreviewRow[]): string[] {
  return rows.length > 0 ? Object.keys(rows[0]) : [];
}

export function cellText(row: DataPreviewRow, column: string): string {
  const v = Object.hasOwn(row, column) ? row[column] : undefined;
  return v === null || v === undefined ? "" : String(v);
}

/** Where the model editor opens after a successful attach: the main .rvt, with the attached file's role and name. */
export function editorLinkAfterAttach(projectId: string, answer: Pick<AttachAnswer, "rvt_role" | "target_filename">, mainRvt = "model.rvt"): string {
  const role = answer.rvt_role === "gauge" ? "forcing" : "observation";
  return `/project/${projectId}/config/editor?file=${encodeURIComponent(mainRvt)}&rvtRole=${role}&rvtAttach=${encodeURIComponent(answer.target_filename)}`;
}
