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
