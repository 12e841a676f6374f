// Small helpers of the edits that add or remove whole lines of a model file:
// new lines take the file's own line ending, and a new table row copies the
// spacing of a row already there.
import { cellsOf, codeOf, splitLines, type Slot } from "./visual-forms";

export const usesCrlf = (text: string) => text.includes("\r\n");

/** Words of a line's code (its comment and line end left out), with their places. */
export const wordsOf = (line: string, n: number): Slot[] => cellsOf(codeOf(line).replace(/\r$/, ""), n);

/** Inserts `added` (lines without line ends) before line `at`, in the file's own line ending. */
export function insertLines(text: string, at: number, added: string[]): string {
  if (!added.length) return text;
  const lines = splitLines(text);
  const cr = usesCrlf(text) ? "\r" : "";
  if (at >= lines.length) {
    // At the very end: after the last line, which may or may not end with a line break.
    const last = lines.length - 1;
    if (lines[last] === "") {
      lines.splice(last, 0, ...added.map((l) => l + cr));
      return lines.join("\n");
    }
    const eol = cr ? "\r\n" : "\n";
    return text + eol + added.join(eol);
  }
  lines.splice(at, 0, ...added.map((l) => l + cr));
  return lines.join("\n");
}

/** Removes the given lines. */
export function removeLines(text: string, gone: Iterable<number>): string {
  const drop = new Set(gone);
  return splitLines(text)
    .filter((_, n) => !drop.has(n))
    .join("\n");
}

/** The line of a lone `:End` at the top level, where new blocks go before; -1 without one. */
function closingEnd(text: string): number {
  const lines = splitLines(text);
  for (let n = lines.length - 1; n >= 0; n--) if (/^:end$/i.test(codeOf(lines[n]!).trim())) return n;
  return -1;
}

/** Where a new top-level block goes: before a closing `:End`, else at the end. */
export const blockPlace = (text: string) => {
  const end = closingEnd(text);
  return end >= 0 ? end : splitLines(text).length;
};

/**
 * A new row shaped like `template` (a line of the same table): the name where
 * the template's name starts, then each value ending where the template's
 * value ends, so right-aligned columns stay aligned; the template's commas are
 * kept. Values beyond the template's words are joined with `sep`.
 */
export function rowLike(template: string, values: string[], sep: string): string {
  const code = codeOf(template.replace(/\r$/, "")).trimEnd();
  const words = cellsOf(code, 0);
  if (!words.length) return values.join(sep);
  let out = code.slice(0, words[0]!.from) + (values[0] ?? "");
  for (let i = 1; i < values.length; i++) {
    const v = values[i]!;
    const w = words[i];
    if (!w) {
      out += sep + v;
      continue;
    }
    const between = code.slice(words[i - 1]!.to, w.from);
    out += between.trim();
    const room = w.to - v.length - out.length;
    out += " ".repeat(Math.max(/\s/.test(between) ? 1 : 0, room)) + v;
  }
  // A template row with a trailing comma keeps it.
  if (words.length <= values.length && /,\s*$/.test(code)) out += ",";
  return out;
}

/** The separator of a table: ", " when its header uses commas, else one blank. */
export const separatorOf = (header: string | undefined) => (header && codeOf(header).includes(",") ? ", " : " ");

/** The leading blanks of a line. */
export const indentOf = (line: string | undefined) => /^[ \t]*/.exec(line ?? "")![0];

/**
 * The edited text (lines joined by "\n", as the source editor holds it) with
 * the line ends of `before` put back: every line the edit left alone at the
 * head and the tail of the file keeps its own ending, and the lines between
 * take the ending most of the file uses.
 */
export function keepLineEnds(before: string, edited: string): string {
  if (!/\r/.test(before)) return edited;
  const old = before.split(/(\r\n|\r|\n)/);
  const oldLines: string[] = [];
  const oldEnds: string[] = [];
  for (let i = 0; i < old.length; i += 2) {
    oldLines.push(old[i]!);
    oldEnds.push(old[i + 1] ?? "");
  }
  const crlf = oldEnds.filter((e) => e === "\r\n").length;
  const lf = oldEnds.filter((e) => e === "\n").length;
  const usual = crlf >= lf ? "\r\n" : "\n";
  const lines = edited.split("\n");
  let head = 0;
  while (head < lines.length && head < oldLines.length && lines[head] === oldLines[head]) head++;
  let tail = 0;
  while (tail < lines.length - head && tail < oldLines.length - head && lines[lines.length - 1 - tail] === oldLines[oldLines.length - 1 - tail]) tail++;
  let out = "";
  lines.forEach((line, i) => {
    if (i === lines.length - 1) {
      out += line;
      return;
    }
    const same = i < head ? i : i >= lines.length - tail ? oldLines.length - (lines.length - i) : -1;
    out += line + (same >= 0 && oldEnds[same] ? oldEnds[same] : usual);
  });
  return out;
}

/** The text as the source editor holds it: every line end a "\n". */
export const lfText = (text: string) => text.replace(/\r\n?/g, "\n");
