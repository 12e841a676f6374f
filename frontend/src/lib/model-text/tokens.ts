// Raven's words: a file is read line by line at "\n"; a line's words are
// separated by blanks, tabs, commas and carriage returns; a word that starts
// with "#" after the first ends the line, and a line whose first word starts
// with "#" or "*" is a comment. Commands are matched exactly as written.

/** One word of a line and where it stands: `from`/`to` are character offsets in the line. */
export interface Slot {
  line: number;
  from: number;
  to: number;
  value: string;
}

export const splitLines = (text: string): string[] => text.split("\n");

const SEPARATOR = /[ \t,\r\n]/;

/** The words of one line as Raven reads them, with their places; none for a comment line. */
export function wordsOf(line: string, n: number): Slot[] {
  const out: Slot[] = [];
  let i = 0;
  while (i < line.length) {
    while (i < line.length && SEPARATOR.test(line[i]!)) i++;
    if (i >= line.length) break;
    const from = i;
    while (i < line.length && !SEPARATOR.test(line[i]!)) i++;
    const value = line.slice(from, i);
    if (out.length > 0 && value.startsWith("#")) break;
    out.push({ line: n, from, to: i, value });
  }
  if (out.length && isCommentWord(out[0]!.value)) return [];
  return out;
}

/** Whether a line that starts with this word is a comment. */
export const isCommentWord = (word: string): boolean => word.startsWith("#") || word.startsWith("*");

/** The part of a line Raven reads: up to the word that starts a comment, or nothing for a comment line. */
export function codeOf(line: string): string {
  const w = wordsOf(line, 0);
  if (!w.length) return /^[ \t,\r]*[#*]/.test(line) ? "" : line.replace(/[ \t,\r]+$/, "");
  const end = w[w.length - 1]!.to;
  const rest = line.slice(end);
  // The separators after the last word stay only when nothing follows them.
  return /^[ \t,\r]*$/.test(rest) ? line.replace(/\r$/, "") : line.slice(0, end);
}

/** Each line's words, in file order (comment and blank lines included, with no words). */
export function lineWords(text: string): Slot[][] {
  return splitLines(text).map((l, n) => wordsOf(l, n));
}

/** The lines with words, as plain word lists with their line numbers (from 0). */
export function codeLines(text: string): { line: number; words: string[] }[] {
  const out: { line: number; words: string[] }[] = [];
  splitLines(text).forEach((l, n) => {
    const w = wordsOf(l, n);
    if (w.length) out.push({ line: n, words: w.map((s) => s.value) });
  });
  return out;
}

/** Whether a word is the command `name`: Raven compares commands exactly. */
export const isCommand = (word: string | undefined, name: string): boolean => word === name;

/**
 * The file a `:RedirectToFile` (or another file command) names: its words
 * after the command joined by single blanks, as Raven joins them, so a path
 * with spaces keeps them (several blanks or a comma read as one).
 */
export const fileArgument = (words: readonly string[]): string => words.slice(1).join(" ");

/**
 * Whether a word closes a block that `end` closes. Raven reads a block to its
 * end word or to the end of the file; an end word glued to a comment
 * (":EndHRUs####", as real files end) closes it only at the end of the file,
 * which is where such words stand, so it closes it here too.
 */
export const closesBlock = (word: string | undefined, end: string): boolean => word !== undefined && (word === end || word.startsWith(`${end}#`));
