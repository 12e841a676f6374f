// The real Raven models of the shared fixtures, for the tests at this folder's
// root: the ../shared folder beside the clone, or the folder QM_SHARED_DIR names.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const repo = resolve(dirname(fileURLToPath(import.meta.url)), "..");
export const modelsDir = join(process.env.QM_SHARED_DIR || join(repo, "..", "shared"), "fixtures", "raven", "models");
export const modelsPresent = existsSync(modelsDir);
if (!modelsPresent) console.warn(`model fixtures not found at ${modelsDir}; set QM_SHARED_DIR to the shared folder to run these tests`);

/** A model file's text, by its path below the models folder. */
export const readModel = (path: string) => readFileSync(join(modelsDir, path), "utf8");

/** How `after` differs from `before` in lines: where, and the lines taken out and put in. */
export function lineDiff(before: string, after: string) {
  const a = before.split("\n");
  const b = after.split("\n");
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  return { at: head, removed: a.slice(head, a.length - tail), added: b.slice(head, b.length - tail) };
}
