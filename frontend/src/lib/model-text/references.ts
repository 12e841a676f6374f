// Where a file named in a model file is, as Raven finds it: a name written
// in a file of one kind is taken from the folder of that kind's main file
// (the main .rvt for `:RedirectToFile` of the .rvt and, as Raven reads it, of
// the .rvh too; the main .rvp for the .rvp; the main .rvc for the .rvc); a name
// that already holds that folder is taken as written. Raven follows a redirect
// inside a redirected file once more and refuses a third level.
import { codeLines, fileArgument, isCommand } from "./tokens";

/** Redirected levels Raven follows below the main file. */
export const MAX_REDIRECT_DEPTH = 2;

export type ReferenceStatus = "ok" | "missing" | "outside" | "too_deep";

export interface Reference {
  /** The file the line is written in, relative to the model folder. */
  from: string;
  /** The line, from 1. */
  line: number;
  /** As written. */
  target: string;
  /** Relative to the model folder with "/"; one that leads outside it starts with "../" (or is absolute). */
  resolved: string;
  status: ReferenceStatus;
}

const slashes = (p: string) => p.replace(/\\/g, "/");
const folderOf = (p: string) => {
  const i = slashes(p).lastIndexOf("/");
  return i < 0 ? "" : slashes(p).slice(0, i);
};

/** A path relative to the model folder with "." and ".." worked out; null when it leaves the folder or is absolute. */
export function normalPath(path: string): string | null {
  const p = slashes(path);
  if (p.startsWith("/") || /^[A-Za-z]:/.test(p)) return null;
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") {
      if (!out.length) return null;
      out.pop();
    } else out.push(part);
  }
  return out.join("/");
}

/** A relative path with "." and ".." worked out, the ".." that climb above its start kept. */
function tidyPath(path: string): string {
  const out: string[] = [];
  for (const part of slashes(path).split("/")) {
    if (part === "" || part === ".") continue;
    if (part === ".." && out.length && out[out.length - 1] !== "..") out.pop();
    else out.push(part);
  }
  return out.join("/");
}

/** Where `target`, named in a file whose kind's main file is `mainFile`, is as Raven finds it, relative to the model folder (it may climb out). */
function placeOf(target: string, mainFile: string): string {
  const dir = folderOf(mainFile);
  const t = slashes(target);
  if (t.startsWith("/") || /^[A-Za-z]:/.test(t)) return t;
  return tidyPath(dir === "" || t.toUpperCase().includes(dir.toUpperCase()) ? t : `${dir}/${t}`);
}

/** The model-folder path of `target` named in a file whose kind's main file is `mainFile`; null outside the folder. */
export function resolveReference(target: string, mainFile: string): string | null {
  return normalPath(placeOf(target, mainFile));
}

interface RefFile {
  filename: string;
  content?: string;
}

// Each list's files by their model-folder path, the first of a path kept: a
// model of many redirects looks each of them up in a list of as many files.
const listedPaths = new WeakMap<readonly RefFile[], { count: number; byPath: Map<string, RefFile> }>();

function findListed<F extends RefFile>(files: readonly F[], path: string): F | undefined {
  let index = listedPaths.get(files);
  if (index?.count !== files.length) {
    const byPath = new Map<string, RefFile>();
    for (const f of files) {
      const p = normalPath(f.filename);
      if (p !== null && !byPath.has(p)) byPath.set(p, f);
    }
    index = { count: files.length, byPath };
    listedPaths.set(files, index);
  }
  return index.byPath.get(path) as F | undefined;
}

/**
 * Every `:RedirectToFile` reached from `mainFile` in Raven's order, with where
 * each leads; the files read are `mainFile` and the redirected ones whose
 * text is among `files`.
 */
export function redirectsFrom<F extends RefFile>(mainFile: string, files: readonly F[], text?: string): { references: Reference[]; read: F[] } {
  const references: Reference[] = [];
  const read: F[] = [];
  const main = findListed(files, normalPath(mainFile) ?? mainFile);
  const walk = (from: string, content: string, depth: number) => {
    for (const { line, words } of codeLines(content)) {
      if (!isCommand(words[0], ":RedirectToFile")) continue;
      const target = fileArgument(words);
      const resolved = resolveReference(target, mainFile);
      const ref: Reference = { from, line: line + 1, target, resolved: resolved ?? placeOf(target, mainFile), status: "ok" };
      references.push(ref);
      if (resolved === null) {
        ref.status = "outside";
        continue;
      }
      if (depth + 1 > MAX_REDIRECT_DEPTH) {
        ref.status = "too_deep";
        continue;
      }
      const file = findListed(files, resolved);
      if (!file) {
        ref.status = "missing";
        continue;
      }
      read.push(file);
      if (file.content !== undefined) walk(file.filename, file.content, depth + 1);
    }
  };
  const content = text ?? main?.content;
  if (content !== undefined) walk(mainFile, content, 0);
  return { references, read };
}

export type MainKind = "rvh" | "rvp" | "rvt" | "rvc";

/**
 * The main file of each kind that Raven reads for a model whose .rvi is
 * `rvi`: the one its `:rvX_Filename` names (from the .rvi's folder), else the
 * .rvi's name with that kind's ending.
 */
export function ravenMainFiles(rvi: string, rviText: string): Record<MainKind, string> {
  const stem = slashes(rvi).replace(/\.rvi$/i, "");
  const out = { rvh: `${stem}.rvh`, rvp: `${stem}.rvp`, rvt: `${stem}.rvt`, rvc: `${stem}.rvc` };
  for (const { words } of codeLines(rviText)) {
    const m = /^:(rv[hptc])_Filename$/.exec(words[0] ?? "");
    if (m && words[1]) out[m[1] as MainKind] = resolveReference(words[1], rvi) ?? words[1];
  }
  return out;
}

/** Every `:RedirectToFile` of a model's main files, in the order Raven reads the files (.rvp, .rvh, .rvt, .rvc). */
export function modelReferences<F extends RefFile>(rvi: string, files: readonly F[]): Reference[] {
  const rviFile = findListed(files, normalPath(rvi) ?? rvi);
  const main = ravenMainFiles(rvi, rviFile?.content ?? "");
  const base: Record<MainKind, string> = { rvp: main.rvp, rvh: main.rvt, rvt: main.rvt, rvc: main.rvc };
  return (["rvp", "rvh", "rvt", "rvc"] as const).flatMap((kind) => {
    const file = findListed(files, normalPath(main[kind]) ?? main[kind]);
    if (!file?.content) return [];
    // Raven takes the .rvh's redirects from the folder of the main .rvt.
    return redirectsFrom(base[kind], files, file.content).references.map((r) => (r.from === base[kind] ? { ...r, from: file.filename } : r));
  });
}
