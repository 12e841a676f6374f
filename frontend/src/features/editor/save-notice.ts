// What a save of a model file tells the user: a save whose text is the
// file's text on disk writes nothing and says so.

export interface SaveNotice {
  kind: "success" | "info";
  title: string;
  description: string;
}

/** Whether the save writes anything, and the notice it shows afterwards. */
export function saveNotice(filename: string, saved: string | undefined, content: string): { write: boolean; notice: SaveNotice } {
  if (saved !== undefined && saved === content)
    return { write: false, notice: { kind: "info", title: "Nothing to save", description: `${filename} already holds this text.` } };
  return { write: true, notice: { kind: "success", title: "File saved", description: filename } };
}
