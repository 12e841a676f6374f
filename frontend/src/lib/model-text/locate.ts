// Where in the model a message of Raven's is about. Raven names the place
// itself in some messages ("… file: data_obs/X.rvt line: 2", "… in .rvt file
// X line: 2", "at line 12 of .rvh file"), names the file it could not read in
// others, and otherwise names the command or the value it stopped at
// (":AggregatedVariable", "Unrecognized Land Use Code/index: \"LU_X\"").
import { normalPath } from "./references";
import { codeLines, splitLines, wordsOf } from "./tokens";

interface LocatedFile {
  filename: string;
  content?: string;
}

export interface Place {
  file: string;
  /** From 1; absent when only the file is known. */
  line?: number;
}

const slashes = (p: string) => p.replace(/\\/g, "/").replace(/\/{2,}/g, "/");

/** The listed file a path Raven printed stands for: the same path, else the listed path it ends with (Raven may print the run folder's). */
function listedFile(files: readonly LocatedFile[], printed: string): LocatedFile | undefined {
  const p = slashes(printed).replace(/^\.\//, "");
  const n = normalPath(p);
  const exact = n === null ? undefined : files.find((f) => normalPath(f.filename)?.toLowerCase() === n.toLowerCase());
  if (exact) return exact;
  const lower = p.toLowerCase();
  return [...files].sort((a, b) => b.filename.length - a.filename.length).find((f) => lower.endsWith(`/${slashes(f.filename).toLowerCase()}`));
}

const kindsNamed = (message: string) => [...message.matchAll(/\.(rv[a-z])\b/gi)].map((m) => `.${m[1]!.toLowerCase()}`);

/** The words a message names: commands (":Name"), and values Raven quotes ("X" or |X|). */
function namedWords(message: string): string[] {
  const out: string[] = [];
  for (const m of message.matchAll(/"([^"\s]+)"|\|([^|\s]+)\||(?:^|[\s'`(])(:[A-Za-z][A-Za-z0-9_]*)/g)) {
    const w = m[1] ?? m[2] ?? m[3];
    if (w && !out.includes(w)) out.push(w);
  }
  return out;
}

/** The first line (from 1) of `text` one of whose words is `word`; commands are found where a line starts with them. */
function lineWith(text: string, word: string): number | undefined {
  const command = word.startsWith(":");
  const lines = splitLines(text);
  for (let n = 0; n < lines.length; n++) {
    const w = wordsOf(lines[n]!, n);
    if (command ? w[0]?.value.toLowerCase() === word.toLowerCase() : w.some((s) => s.value === word)) return n + 1;
  }
  return undefined;
}

/** The first of `files` (in order) with a line that holds a command or value the message names, and that line. */
export function wordInFiles(message: string, files: readonly LocatedFile[]): { file: string; line: number } | undefined {
  for (const word of namedWords(message)) {
    for (const f of files) {
      const line = f.content === undefined ? undefined : lineWith(f.content, word);
      if (line !== undefined) return { file: f.filename, line };
    }
  }
  return undefined;
}

/**
 * Raven's advice that HRU groups belong in the .rvi is about a group the .rvh fills that the .rvi does not declare: the
 * .rvh's line that fills it (":HRUGroup X", or the command the message names), else the first .rvh.
 */
function groupOnlyInRvh(message: string, files: readonly LocatedFile[]): Place | undefined {
  if (!/HRU groups should ideally be defined in \.rvi file/i.test(message)) return undefined;
  const command = /^\s*(:[A-Za-z]+):/.exec(message)?.[1] ?? (/\(2\)\s*$/.test(message) ? ":PopulateHRUGroup" : ":HRUGroup");
  const declared = new Set<string>();
  for (const f of files.filter((x) => x.filename.toLowerCase().endsWith(".rvi")))
    for (const { words } of codeLines(f.content ?? ""))
      if (words[0] === ":DefineHRUGroup" || words[0] === ":DefineHRUGroups") for (const g of words.slice(1)) declared.add(g);
  const rvhs = files.filter((x) => x.filename.toLowerCase().endsWith(".rvh"));
  for (const f of rvhs)
    for (const { line, words } of codeLines(f.content ?? ""))
      if (words[0] === command && words[1] !== undefined && !declared.has(words[1])) return { file: f.filename, line: line + 1 };
  return rvhs[0] ? { file: rvhs[0].filename } : undefined;
}

/** The model file and line a message of Raven's is about, when it can tell; `files` in the model's order, texts where read. */
export function locateMessage(message: string, files: readonly LocatedFile[]): Place | undefined {
  const group = groupOnlyInRvh(message, files);
  if (group) return group;
  // Raven's own place: "file: PATH line: N" or "file PATH line: N".
  const at = /\s+line:\s*(\d+)/.exec(message);
  if (at) {
    const before = message.slice(0, at.index);
    const named = [...before.matchAll(/\bfile:?\s+/gi)].pop();
    const f = named ? listedFile(files, before.slice(named.index + named[0].length)) : undefined;
    if (f) return { file: f.filename, line: Number(at[1]) };
  }
  const kinds = kindsNamed(message);
  const ofKind = (f: LocatedFile) => kinds.length === 0 || kinds.some((k) => f.filename.toLowerCase().endsWith(k));
  const atLine = /\bat line (\d+) of (?:the )?\.(rv[a-z]) file/i.exec(message);
  if (atLine) {
    const f = files.find((x) => x.filename.toLowerCase().endsWith(`.${atLine[2]!.toLowerCase()}`));
    if (f) return { file: f.filename, line: Number(atLine[1]) };
  }
  // A file named by its name.
  for (const m of message.matchAll(/[^\s"'|:()]+\.rv[a-z]\b/gi)) {
    const f = listedFile(files, m[0]);
    if (f) return { file: f.filename };
  }
  const named = wordInFiles(message, [...files.filter(ofKind), ...files]);
  if (named) return named;
  const kind = kinds[kinds.length - 1];
  const byKind = kind ? files.find((f) => f.filename.toLowerCase().endsWith(kind)) : undefined;
  return byKind ? { file: byKind.filename } : undefined;
}
