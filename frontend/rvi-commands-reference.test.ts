// Every command written in the .rvi of a real model of the shared fixtures can
// be found in the Raven reference: searching it, as written or without its
// colon, lists an entry titled by it. The fixtures are the ../shared folder
// beside the clone, or the folder QM_SHARED_DIR names.
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { modelsDir, modelsPresent as present } from "./fixture-models";
import { filterEntries, wikiCatalogue } from "./src/features/reference/raven-reference";

const rviFiles = present
  ? readdirSync(modelsDir).flatMap((m) =>
      readdirSync(join(modelsDir, m))
        .filter((f) => f.endsWith(".rvi"))
        .map((f) => join(modelsDir, m, f)),
    )
  : [];

function commandsOf(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((l) => l.replace(/#.*/, "").trim())
    .filter((l) => l.startsWith(":") && !l.startsWith(":-->"))
    .map((l) => l.split(/[\s,]+/)[0]);
}

const bare = (name: string) => name.replace(/^:/, "").replace(/\s+/g, "").toLowerCase();

/** The entry a reader finds for a command, or undefined. */
function findCommand(command: string) {
  for (const term of [command, command.slice(1)]) {
    const hit = filterEntries(wikiCatalogue(), term, "all").find((e) => bare(e.title) === bare(command));
    if (hit) return hit;
  }
  return undefined;
}

describe.skipIf(!present)("the .rvi commands of the real models in the reference", () => {
  it("reads the models' .rvi files", () => expect(rviFiles.length).toBeGreaterThan(0));

  it.each(rviFiles.map((f) => [f.slice(modelsDir.length + 1), f]))("%s: every command has an entry", (_, path) => {
    const commands = [...new Set(commandsOf(readFileSync(path, "utf8")))];
    expect(commands.length).toBeGreaterThan(10);
    expect(commands.filter((c) => !findCommand(c))).toEqual([]);
  });

  it("tells a missing command apart", () => expect(findCommand(":NoSuchCommand")).toBeUndefined());
});
