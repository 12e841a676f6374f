// The offline Raven reference: guides, templates, processes and algorithms (from
// the process catalogue), state variables, forcings, model operations, HRU types
// and subbasin parameters, built once from fixed tables, with its search.
import { GUIDES } from "./guides";
import { otherEntries } from "./model-part-entries";
import { processEntries } from "./process-entries";
import { parserCommandEntries } from "./raven-command-entries";
import type { CategoryId, WikiEntry } from "./reference-entry";
import { rviCommandEntries } from "./rvi-command-entries";
import { stateEntries } from "./state-entries";
import { TEMPLATES } from "./templates";

export { CATEGORIES, categoryLabel, MANUAL_URL, slug, type CategoryId, type WikiEntry, type WikiSection } from "./reference-entry";
export { rviCommandEntries } from "./rvi-command-entries";

let catalogue: WikiEntry[] | null = null;

/** Every entry, built on first use and reused afterwards. */
export function wikiCatalogue(): WikiEntry[] {
  if (!catalogue) {
    const described = [
      ...GUIDES,
      ...TEMPLATES,
      ...processEntries(),
      ...rviCommandEntries().filter((e) => e.category === "processes"),
      ...stateEntries(),
      ...otherEntries(),
    ];
    catalogue = [...described, ...parserCommandEntries(new Set(described.map((e) => e.title.replace(/^:/, "").replace(/\s+/g, "").toLowerCase())))];
  }
  return catalogue;
}

export function filterEntries(entries: readonly WikiEntry[], search: string, category: CategoryId | "all"): WikiEntry[] {
  const q = search.trim().toLowerCase();
  return entries.filter(
    (e) => (category === "all" || e.category === category) && (!q || [e.title, e.summary, e.id, ...e.tags].join(" ").toLowerCase().includes(q)),
  );
}

/** The entry to show: the named one, else the first listed, else the first guide, else the first entry. */
export function shownEntry(entries: readonly WikiEntry[], listed: readonly WikiEntry[], id: string | null): WikiEntry | undefined {
  return (id ? entries.find((e) => e.id === id) : undefined) ?? listed[0] ?? entries.find((e) => e.category === "guides") ?? entries[0];
}
