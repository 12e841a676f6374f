// The tables of model files with the place of every value, for the forms
// that edit them cell by cell, each read by its header row. Raven reads the
// values of `:SubBasins` and `:HRUs` by place and ignores their `:Attributes`,
// so there a header that names the id column first ("ID, NAME, …", as many
// files write it) names the columns after the id, and a table without a header
// takes Raven's own column names.
import { HRU_COLUMNS, SUBBASIN_COLUMNS, SUBBASIN_REFERENCE_FLOW } from "./model";
import { closesBlock, splitLines, wordsOf, type Slot } from "./tokens";

export interface RvpTable {
  block: string;
  headerLine: number;
  /** The line of the block's end command. */
  endLine: number;
  parameters: string[];
  rows: { name: string; line: number; cells: Slot[] }[];
}

/** Cells of a row with their columns, read as Raven splits a line. */
export const cellsOf = (code: string, line: number): Slot[] => wordsOf(code, line);

/** The columns Raven reads by place in a block, after the row's id; none for a block read by its header. */
const POSITIONAL: Record<string, { columns: readonly string[]; optional?: string }> = {
  ":subbasins": { columns: SUBBASIN_COLUMNS, optional: SUBBASIN_REFERENCE_FLOW },
  ":hrus": { columns: HRU_COLUMNS },
};

/**
 * The tables of the named blocks, each with its header row (`headerWord`) and
 * its data rows, and the rows whose values do not fill their columns.
 */
export function readTables(text: string, blocks: readonly string[], headerWord: string): { tables: RvpTable[]; misaligned: string[] } {
  const tables: RvpTable[] = [];
  const misaligned: string[] = [];
  let current: RvpTable | null = null;
  let endWord = "";
  splitLines(text).forEach((line, n) => {
    const cells = wordsOf(line, n);
    const first = cells[0]?.value ?? "";
    const lower = first.toLowerCase();
    if (!current) {
      const block = blocks.find((b) => b.toLowerCase() === lower);
      if (block) {
        current = { block, headerLine: -1, endLine: -1, parameters: [], rows: [] };
        endWord = `:end${block.slice(1)}`.toLowerCase();
      }
      return;
    }
    const table: RvpTable = current;
    if (closesBlock(lower, endWord)) {
      table.endLine = n;
      tables.push(table);
      current = null;
    } else if (lower === headerWord.toLowerCase()) {
      table.headerLine = n;
      table.parameters = cells.slice(1).map((c) => c.value);
    } else if (first && !first.startsWith(":")) {
      table.rows.push({ name: first, line: n, cells: cells.slice(1) });
    }
  });
  for (const t of tables) {
    const fixed = POSITIONAL[t.block.toLowerCase()];
    if (fixed && /^id$/i.test(t.parameters[0] ?? "")) t.parameters = t.parameters.slice(1);
    if (fixed && t.headerLine < 0) {
      const longest = Math.max(0, ...t.rows.map((r) => r.cells.length));
      t.parameters = [...fixed.columns, ...(fixed.optional ? [fixed.optional] : [])].slice(
        0,
        Math.max(fixed.columns.length, Math.min(longest, fixed.columns.length + 1)),
      );
    }
    for (const r of t.rows) if (r.cells.length !== t.parameters.length) misaligned.push(`${t.block} ${r.name}`);
  }
  return { tables, misaligned };
}
