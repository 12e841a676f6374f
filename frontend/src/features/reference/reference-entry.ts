// What one entry of the Raven reference is, its categories, and the helpers
// every part of the reference builds its entries with.

export const MANUAL_URL = "https://raven.uwaterloo.ca/files/v3.7/RavenManual_v3.7.pdf";
export const CATALOG_VERSION = "3.7-manual";

export type WikiSection =
  | { type: "heading"; text: string }
  | { type: "paragraph"; text: string }
  | { type: "bullets"; items: string[] }
  | { type: "kv"; rows: { label: string; value: string }[] }
  | { type: "option-list"; items: { id?: string; title: string; description: string; meta?: string }[] }
  | { type: "parameters"; items: { name: string; label: string; help: string; unit?: string; defaultValue?: string; required: boolean }[] }
  | { type: "related"; ids: string[] };

export interface WikiEntry {
  id: string;
  title: string;
  category: CategoryId;
  summary: string;
  tags: string[];
  source: "guide" | "catalog";
  manualUrl: string;
  body: WikiSection[];
}

export const CATEGORIES = [
  { id: "guides", label: "Guides" },
  { id: "processes", label: "Processes" },
  { id: "algorithms", label: "Algorithms" },
  { id: "state-variables", label: "State variables" },
  { id: "forcings", label: "Forcings" },
  { id: "operations", label: "Operations" },
  { id: "templates", label: "Templates" },
  { id: "hru-types", label: "HRU types" },
  { id: "subbasin-parameters", label: "Subbasin params" },
] as const;
export type CategoryId = (typeof CATEGORIES)[number]["id"];
export const categoryLabel = (id: CategoryId) => CATEGORIES.find((c) => c.id === id)?.label ?? id;

export function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/^:/, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

export const rows = (text: string) =>
  text
    .trim()
    .split("\n")
    .map((l) => l.split("|").map((c) => c.trim()));

export const entry = (id: string, title: string, category: CategoryId, summary: string, tags: string[], body: WikiSection[]): WikiEntry => ({
  id,
  title,
  category,
  summary,
  tags,
  source: "catalog",
  manualUrl: MANUAL_URL,
  body,
});
export const firstSentence = (text: string) => {
  const i = text.indexOf(". ");
  return i < 0 ? text : text.slice(0, i + 1);
};
