// Every real model file of the shared fixtures through the visual readers and
// writers: writing a form back unchanged gives the file byte for byte, one
// edited value changes only its own characters, and a file the parity check
// refuses is left to Source mode. The fixtures are the ../shared folder beside
// the clone, or the folder QM_SHARED_DIR names.
import { readFileSync, readdirSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { modelsDir, modelsPresent } from "./fixture-models";
import { enabledOutputs, switchOutput } from "./src/features/editor/output-lines";
import { ravenFoldEnd, ravenTokens } from "./src/features/editor/raven-syntax";
import { addHru, addProcess, hruTable, moveProcess, processTypeEdits, readProcessList, removeHru, removeProcess } from "./src/features/editor/structural-edits";
import { formSlots, parityOf, rviEdit, visualKindOf, writeSlots, type Slot } from "./src/features/editor/visual-forms";

const present = modelsPresent;

function modelFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name);
    if (statSync(p).isDirectory()) return modelFiles(p);
    return /\.rv[iphtc]$/.test(name) ? [p] : [];
  });
}
const files = present ? modelFiles(modelsDir) : [];
const OUTPUT_IDS = [
  "flag_write_forcing_functions",
  "flag_write_netcdf",
  "custom_snow",
  "custom_soil0",
  "custom_soil1",
  "custom_pet",
  "custom_precip",
  "custom_melt",
];

function slotsOf(path: string, text: string): Slot[] {
  const kind = visualKindOf(path);
  return kind ? formSlots(kind, text) : [];
}

// The daily forcing files run to tens of thousands of lines: allow for a busy machine.
describe.skipIf(!present)("real model files", { timeout: 60_000 }, () => {
  it("holds every kind of model file", () => {
    const kinds = new Set(files.map((f) => f.slice(-3)));
    expect([...kinds].sort()).toEqual(["rvc", "rvh", "rvi", "rvp", "rvt"]);
  });

  describe.each(files.map((f) => [f.slice(modelsDir.length + 1), f]))("%s", (_name, path) => {
    const text = readFileSync(path, "utf8");
    const lines = text.split("\n");

    it("is coloured without gaps or overlaps and folds to matching end lines", () => {
      for (const line of lines) {
        let at = 0;
        for (const t of ravenTokens(line)) {
          expect(line.slice(at, t.from).trim()).toBe("");
          expect(t.to).toBeGreaterThan(t.from);
          at = t.to;
        }
        expect(line.slice(at).trim()).toBe("");
      }
      lines.forEach((line, i) => {
        const end = ravenFoldEnd(lines, i);
        if (end !== null)
          expect(
            lines[end]!.trim().startsWith(
              `:End${line
                .trim()
                .split(/[\s,]+/)[0]!
                .slice(1)}`,
            ),
          ).toBe(true);
      });
    });

    const kind = visualKindOf(path);
    it("writes back unchanged and changes only an edited value", () => {
      const slots = slotsOf(path, text);
      expect(
        writeSlots(
          text,
          slots.map((slot) => ({ slot, value: slot.value })),
        ),
      ).toBe(text);
      const parity = parityOf(kind!, text);
      // A file the form cannot reproduce opens in Source mode instead.
      if (!parity.canWrite) return;
      // Time-series fragments hold data rows only, which the form leaves to Source mode.
      if (kind === "rvt" && slots.length === 0) return;
      expect(slots.length).toBeGreaterThan(0);
      for (const slot of [slots[0]!, slots[slots.length - 1]!]) {
        const value = slot.value === "42" ? "43" : "42";
        const out = writeSlots(text, [kind === "rvi" ? rviEdit(slot, value) : { slot, value }]);
        const outLines = out.split("\n");
        expect(outLines.length).toBe(lines.length);
        const changed = outLines.flatMap((l, i) => (l === lines[i] ? [] : [i]));
        expect(changed).toEqual([slot.line]);
        const before = lines[slot.line]!;
        expect(outLines[slot.line]!.slice(0, slot.from)).toBe(before.slice(0, slot.from));
        expect(outLines[slot.line]!.endsWith(before.slice(slot.to))).toBe(true);
        expect(slotsOf(path, out).map((s) => s.value)).toContain(value);
      }
    });
  });
});

describe.skipIf(!present)("output lines of the real .rvi files", () => {
  it.each(files.filter((f) => f.endsWith(".rvi")).map((f) => [f.slice(modelsDir.length + 1), f]))(
    "%s switches every output on and off again byte for byte",
    (_n, path) => {
      const text = readFileSync(path, "utf8");
      const before = enabledOutputs(text);
      for (const id of OUTPUT_IDS) {
        const on = switchOutput(text, id, true);
        expect(enabledOutputs(on)).toEqual(new Set([...before, id]));
        if (!before.has(id)) expect(switchOutput(on, id, false)).toBe(text);
      }
    },
  );
});

describe.skipIf(!present)("structural edits of the real files", () => {
  const linesGone = (before: string, after: string) => {
    const a = before.split("\n");
    const b = after.split("\n");
    // The lines of `after` are those of `before` with some taken out, in order.
    let j = 0;
    const gone: number[] = [];
    a.forEach((l, i) => (b[j] === l ? j++ : gone.push(i)));
    expect(j).toBe(b.length);
    return gone;
  };

  it.each(files.filter((f) => f.endsWith(".rvi")).map((f) => [f.slice(modelsDir.length + 1), f]))(
    "%s: a process added and removed again, one removed, one moved",
    (_n, path) => {
      const text = readFileSync(path, "utf8");
      const list = readProcessList(text)!;
      expect(list.processes.length).toBeGreaterThan(0);
      const added = addProcess(text);
      expect(linesGone(added, text)).toEqual([list.end]);
      const n = list.processes.length;
      expect(readProcessList(added)!.processes[n]).toMatchObject({ type: { value: "Precipitation" }, to: { value: "PONDED_WATER" } });
      expect(removeProcess(added, n)).toBe(text);
      const first = list.processes[0]!;
      const range = Array.from({ length: first.lastLine - first.line + 1 }, (_, i) => first.line + i);
      expect(linesGone(text, removeProcess(text, 0))).toEqual(range);
      const moved = moveProcess(text, 0, n - 1);
      expect(readProcessList(moved)!.processes[n - 1]!.type.value).toBe(first.type.value);
      expect(moveProcess(moved, n - 1, 0)).toBe(text);
      const retyped = writeSlots(text, processTypeEdits(first, "Baseflow"));
      expect(text.split("\n").filter((l, i) => l !== retyped.split("\n")[i])).toEqual([text.split("\n")[first.line]]);
    },
  );

  it.each(files.filter((f) => f.endsWith(".rvh")).map((f) => [f.slice(modelsDir.length + 1), f]))(
    "%s: an HRU added and removed again, one removed",
    (_n, path) => {
      const text = readFileSync(path, "utf8");
      const table = hruTable(text)!;
      const added = addHru(text);
      const after = hruTable(added)!;
      expect(after.rows.length).toBe(table.rows.length + 1);
      const row = after.rows[after.rows.length - 1]!;
      expect(Number(row.name)).toBe(Math.max(...table.rows.map((r) => Number(r.name))) + 1);
      expect(row.cells.length).toBe(table.parameters.length);
      expect(parityOf("rvh", added).canWrite).toBe(parityOf("rvh", text).canWrite);
      expect(removeHru(added, row.line)).toBe(text);
      expect(linesGone(text, removeHru(text, table.rows[0]!.line))).toEqual([table.rows[0]!.line]);
    },
  );
});
