// The files column's folders: files in a sub-folder of the model or data
// folder are listed under that folder, each by the part of its name that
// tells it from the folder's other files.

export interface GroupedFile<T> {
  item: T;
  /** The whole path, as the file is named. */
  name: string;
  /** What the row shows: the name within the folder, less the start all of the folder's files share. */
  shown: string;
}

export interface FileGroup<T> {
  /** The folder ("data_obs"), or none for a file at the top. */
  folder: string | null;
  /** The start the folder's files share and the rows leave out ("Forced_Inflow_"); empty when there is none. */
  shared: string;
  files: GroupedFile<T>[];
}

const folderOf = (name: string) => {
  const at = Math.max(name.lastIndexOf("/"), name.lastIndexOf("\\"));
  return at < 0 ? null : name.slice(0, at);
};

/** The longest start of every name, cut back to its last separator (_ - . or space) so that a word is never split. */
function sharedStart(names: readonly string[]): string {
  if (names.length < 2) return "";
  let n = 0;
  const first = names[0];
  while (n < first.length && names.every((x) => x[n] === first[n])) n++;
  let cut = n;
  while (cut > 0 && !/[_\-. ]/.test(first[cut - 1])) cut--;
  // Keep something of every name: the start never takes a whole name.
  if (names.some((x) => x.length <= cut)) return "";
  return cut >= 4 ? first.slice(0, cut) : "";
}

/** Top-level files each in a group of their own, in order; a folder's files in one group where the first of them stands. */
export function groupByFolder<T>(items: readonly T[], nameOf: (item: T) => string): FileGroup<T>[] {
  const groups: FileGroup<T>[] = [];
  const byFolder = new Map<string, FileGroup<T>>();
  for (const item of items) {
    const name = nameOf(item);
    const folder = folderOf(name);
    const inner = folder === null ? name : name.slice(folder.length + 1);
    if (folder === null) {
      groups.push({ folder: null, shared: "", files: [{ item, name, shown: inner }] });
      continue;
    }
    let g = byFolder.get(folder);
    if (!g) {
      g = { folder, shared: "", files: [] };
      byFolder.set(folder, g);
      groups.push(g);
    }
    g.files.push({ item, name, shown: inner });
  }
  for (const g of byFolder.values()) {
    g.shared = sharedStart(g.files.map((f) => f.shown));
    if (g.shared) for (const f of g.files) f.shown = f.shown.slice(g.shared.length);
  }
  return groups;
}
