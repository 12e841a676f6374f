// Readers and writers of the visual forms of model files. A reader finds the
// values a form shows together with where each one stands in the text; a writer
// replaces exactly those characters, so the rest of the file (comments, spacing,
// commands no form knows) is never touched. The parity check decides whether a
// file may be written from its form at all; a file that fails it opens in
// Source mode.

export type VisualKind = "rvi" | "rvp";

export function visualKindOf(filename: string): VisualKind | null {
  const m = /\.(rvi|rvp)$/.exec(filename);
  return m ? (m[1] as VisualKind) : null;
}

/** One value of a form: the text it shows and its place in the file. */
export interface Slot {
  line: number;
  from: number;
  to: number;
  value: string;
}

export interface VisualParity {
  canWrite: boolean;
  label: string;
  detail: string;
}

const splitLines = (text: string) => text.split("\n");

/** Replaces the given slots with their new values; the other characters stay as they were. */
export function writeSlots(text: string, edits: ReadonlyArray<{ slot: Slot; value: string }>): string {
  const lines = splitLines(text);
  const byLine = new Map<number, { slot: Slot; value: string }[]>();
  for (const e of edits) byLine.set(e.slot.line, [...(byLine.get(e.slot.line) ?? []), e]);
  for (const [n, list] of byLine) {
    let line = lines[n]!;
    for (const e of [...list].sort((a, b) => b.slot.from - a.slot.from)) line = line.slice(0, e.slot.from) + e.value + line.slice(e.slot.to);
    lines[n] = line;
  }
  return lines.join("\n");
}

/** The part of a line before its comment. */
const codeOf = (line: string) => {
  const i = line.indexOf("#");
  return i < 0 ? line : line.slice(0, i);
};

// ---- .rvi -----------------------------------------------------------------

export const RVI_FIELDS = [
  { command: ":RunName", label: "Run name" },
  { command: ":StartDate", label: "Start date" },
  { command: ":EndDate", label: "End date" },
  { command: ":Duration", label: "Duration (days)" },
  { command: ":TimeStep", label: "Time step" },
  { command: ":Calendar", label: "Calendar" },
  { command: ":Method", label: "Numerical method" },
  { command: ":SoilModel", label: "Soil model" },
  { command: ":Routing", label: "Routing" },
  { command: ":CatchmentRoute", label: "Catchment routing" },
  { command: ":Evaporation", label: "Evaporation" },
  { command: ":RainSnowFraction", label: "Rain/snow partitioning" },
  { command: ":PotentialMeltMethod", label: "Potential melt" },
] as const;

export interface RviForm {
  /** Per command of `RVI_FIELDS`, every line that sets it at the top level. */
  fields: Record<string, Slot[]>;
}

export function readRvi(text: string): RviForm {
  const fields: Record<string, Slot[]> = {};
  const known = new Map<string, string>(RVI_FIELDS.map((f) => [f.command.toLowerCase(), f.command]));
  splitLines(text).forEach((line, n) => {
    const code = codeOf(line).replace(/\r$/, "");
    const m = /^(\s*)(:\S+)(\s+)(.*?)\s*$/.exec(code);
    const bare = /^\s*(:\S+)\s*$/.exec(code);
    const cmd = known.get((m?.[2] ?? bare?.[1] ?? "").toLowerCase());
    if (!cmd) return;
    if (m) {
      const from = m[1]!.length + m[2]!.length + m[3]!.length;
      (fields[cmd] ??= []).push({ line: n, from, to: from + m[4]!.length, value: m[4]! });
    } else {
      const to = code.trimEnd().length;
      (fields[cmd] ??= []).push({ line: n, from: to, to, value: "" });
    }
  });
  return { fields };
}

export function rviParity(text: string): VisualParity {
  const form = readRvi(text);
  const twice = RVI_FIELDS.find((f) => (form.fields[f.command]?.length ?? 0) > 1);
  if (twice) return codeOnly("Repeated setting", `${twice.command} is set more than once; the form could not tell which one Raven uses.`);
  const duration = form.fields[":Duration"]?.[0];
  if (duration && Number(duration.value) === 0) return codeOnly("Zero duration", ":Duration 0 is kept as written; edit it in Source mode.");
  return SAFE;
}

/** A value written into a bare command line needs a blank before it. */
export function rviEdit(slot: Slot, value: string): { slot: Slot; value: string } {
  return { slot, value: slot.from === slot.to && value !== "" ? ` ${value}` : value };
}

// ---- .rvp -----------------------------------------------------------------

export interface RvpTable {
  block: string;
  headerLine: number;
  parameters: string[];
  rows: { name: string; cells: Slot[] }[];
}

export interface RvpForm {
  tables: RvpTable[];
  globals: { name: string; slot: Slot }[];
  /** Rows whose cell count differs from their table's header. */
  misaligned: string[];
  legacy: boolean;
}

const PARAMETER_LISTS = [":SoilParameterList", ":VegetationParameterList", ":LandUseParameterList"];

/** Cells of a comma- or blank-separated row with their columns. */
function cellsOf(code: string, line: number): Slot[] {
  const out: Slot[] = [];
  const re = /[^\s,]+/g;
  for (let m = re.exec(code); m; m = re.exec(code)) out.push({ line, from: m.index, to: m.index + m[0].length, value: m[0] });
  return out;
}

export function readRvp(text: string): RvpForm {
  const lines = splitLines(text).map((l) => codeOf(l).replace(/\r$/, ""));
  const tables: RvpTable[] = [];
  const globals: RvpForm["globals"] = [];
  const misaligned: string[] = [];
  let current: RvpTable | null = null;
  let endWord = "";
  lines.forEach((code, n) => {
    const cells = cellsOf(code, n);
    const first = cells[0]?.value ?? "";
    const lower = first.toLowerCase();
    if (!current) {
      const block = PARAMETER_LISTS.find((b) => b.toLowerCase() === lower);
      if (block) {
        current = { block, headerLine: -1, parameters: [], rows: [] };
        endWord = `:end${block.slice(1)}`.toLowerCase();
      } else if (lower === ":globalparameter" && cells.length >= 3) {
        globals.push({ name: cells[1]!.value, slot: cells[2]! });
      }
      return;
    }
    const table: RvpTable = current;
    if (lower === endWord) {
      tables.push(table);
      current = null;
    } else if (lower === ":parameters") {
      table.headerLine = n;
      table.parameters = cells.slice(1).map((c) => c.value);
    } else if (first && !first.startsWith(":")) {
      const values = cells.slice(1);
      if (values.length !== table.parameters.length) misaligned.push(`${table.block} ${first}`);
      table.rows.push({ name: first, cells: values });
    }
  });
  const lowerText = text.toLowerCase();
  const legacy = /^\s*:parameters\b/m.test(lowerText) && /^\s*:endparameters\b/m.test(lowerText) && !lowerText.includes(":soilparameterlist");
  return { tables, globals, misaligned, legacy };
}

export function rvpParity(text: string): VisualParity {
  const form = readRvp(text);
  if (form.legacy) return codeOnly("Legacy parameter layout", "This file keeps its parameters in the old :Parameters block; edit it in Source mode.");
  if (form.misaligned.length) return codeOnly("Uneven table", `Rows with more or fewer values than their header: ${form.misaligned.join(", ")}.`);
  return SAFE;
}

// ---- shared ---------------------------------------------------------------

const SAFE: VisualParity = { canWrite: true, label: "Visual edits safe", detail: "The form writes only the values you change; everything else stays as written." };
const codeOnly = (label: string, detail: string): VisualParity => ({ canWrite: false, label, detail });

export function parityOf(kind: VisualKind, text: string): VisualParity {
  return kind === "rvi" ? rviParity(text) : rvpParity(text);
}
