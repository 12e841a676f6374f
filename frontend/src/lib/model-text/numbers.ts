// Numbers as Raven reads them. Raven reads a number with C's atof: the longest
// leading part that is a number counts and the rest of the word is dropped
// without a word ("1.5e" reads as 1.5, "abc" as 0). A value a form or a check
// accepts must therefore be a number from its first character to its last.

const WHOLE = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;
const LEADING = /^[ \t]*[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?/;
const SPECIAL = /^[ \t]*[+-]?(inf(inity)?|nan)/i;

/** Whether the whole word is one decimal number, so that Raven reads it as written. */
export const isRavenNumber = (word: string): boolean => WHOLE.test(word);

/** Whether the whole word is a whole number (Raven's integer and long ids). */
export const isRavenInteger = (word: string): boolean => /^[+-]?\d+$/.test(word);

/** The value Raven reads from a word (C's atof): its leading number, else 0. */
export function ravenAtof(word: string): number {
  const m = LEADING.exec(word);
  if (m) return Number(m[0].trim());
  const s = SPECIAL.exec(word);
  if (s) return /nan/i.test(s[0]) ? NaN : s[0].trim().startsWith("-") ? -Infinity : Infinity;
  return 0;
}

/** A word's number when it is one from end to end, else null. */
export const numberOf = (word: string | undefined): number | null => (word !== undefined && isRavenNumber(word) ? Number(word) : null);

/** What Raven reads a table value as: a number (atof), a whole id (strtoll, its sign included), a parameter value (a number, AUTO, _AUTO, _DEFAULT, _DEF or a `:ValueAlias` name, which starts with "_"), or a word. */
export type CellKind = "number" | "id" | "parameter" | "word";

/** Whether Raven reads `word` as written for a value of `kind`. */
export function readsAs(word: string, kind: CellKind): boolean {
  if (kind === "number") return isRavenNumber(word);
  if (kind === "id") return isRavenInteger(word);
  if (kind === "parameter") return isRavenNumber(word) || word === "AUTO" || /^_[A-Za-z0-9_]+$/.test(word);
  return true;
}

const WORD_COLUMNS = new Set(["NAME", "PROFILE", "LAND_USE_CLASS", "VEG_CLASS", "SOIL_PROFILE", "AQUIFER_PROFILE", "TERRAIN_CLASS"]);
const ID_COLUMNS = new Set(["DOWNSTREAM_ID", "BASIN_ID", "GAUGED"]);

/** The kind of the values of a column of a model table, as Raven reads them. */
export function columnKind(block: string, column: string): CellKind {
  const b = block.toLowerCase();
  const c = column.toUpperCase();
  if (b === ":subbasins" || b === ":hrus") {
    if (WORD_COLUMNS.has(c)) return "word";
    if (ID_COLUMNS.has(c)) return "id";
    return c === "REACH_LENGTH" || c === "Q_REFERENCE" ? "parameter" : "number";
  }
  if (/parameterlist$/.test(b)) return "parameter";
  if (b === ":hrustatevariabletable" || /classes$/.test(b)) return "number";
  return "word";
}
