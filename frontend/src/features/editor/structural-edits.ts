// Edits that add, remove or move whole lines of a model file: the processes of
// the .rvi process list and the HRU rows of the .rvh. Each one touches only the
// lines it adds, removes or moves; every other line keeps its bytes, line ends
// included.
import { processCommand, processType } from "@/lib/process-catalogue";
import { cellsOf, codeOf, readRvh, splitLines, writeSlots, type Slot } from "./visual-forms";

const usesCrlf = (text: string) => text.includes("\r\n");
/** A new line in the file's own line ending. */
const asLine = (text: string, line: string) => (usesCrlf(text) ? `${line}\r` : line);
const wordsOf = (line: string, n: number) => cellsOf(codeOf(line).replace(/\r$/, ""), n);

// ---- process list ---------------------------------------------------------

export interface ProcessEntry {
  /** The process command's line and the last of the `:-->` lines that follow it. */
  line: number;
  lastLine: number;
  /** The command word without its colon. */
  type: Slot;
  /** Absent slots stand at the line's end, where a value is inserted. */
  algorithm: Slot;
  from: Slot;
  to: Slot;
  /** Inside a `:ProcessGroup` block: shown and edited in place, never removed or moved. */
  grouped: boolean;
}

interface ProcessList {
  /** Lines of the opening and closing commands; `end` is null when the list never closes. */
  start: number;
  end: number | null;
  processes: ProcessEntry[];
}

const OPEN = /^:hydrologic(al)?processes$/i;
const CLOSE = /^:endhydrologic(al)?processes$/i;

/** The first process list of the file, or null when it has none. */
export function readProcessList(text: string): ProcessList | null {
  const lines = splitLines(text);
  const start = lines.findIndex((l, n) => OPEN.test(wordsOf(l, n)[0]?.value ?? ""));
  if (start < 0) return null;
  const list: ProcessList = { start, end: null, processes: [] };
  let group = false;
  for (let n = start + 1; n < lines.length; n++) {
    const words = wordsOf(lines[n]!, n);
    const first = words[0]?.value ?? "";
    if (CLOSE.test(first)) {
      list.end = n;
      break;
    }
    if (!first.startsWith(":")) continue;
    if (/^:processgroup$/i.test(first)) group = true;
    else if (/^:endprocessgroup$/i.test(first)) group = false;
    else if (first.startsWith(":-->")) {
      const last = list.processes[list.processes.length - 1];
      if (last && last.lastLine === n - 1) last.lastLine = n;
    } else {
      const w0 = words[0]!;
      const end = words[words.length - 1]!.to;
      const at = (i: number): Slot => words[i] ?? { line: n, from: end, to: end, value: "" };
      list.processes.push({
        line: n,
        lastLine: n,
        type: { line: n, from: w0.from + 1, to: w0.to, value: first.slice(1) },
        algorithm: at(1),
        from: at(2),
        to: at(3),
        grouped: group,
      });
    }
  }
  return list;
}

const pad = (s: string, n: number) => s.padEnd(n);
function processLine(type: string, algorithm: string, from: string, to: string): string {
  return `  :${pad(type, 16)} ${pad(algorithm, 18)} ${pad(from, 16)} ${to}`;
}

/** The new process the form adds: catalogue precipitation into ponded water. */
const NEW_PROCESS = { type: "Precipitation", algorithm: "PRECIP_RAVEN", from: "ATMOS_PRECIP", to: "PONDED_WATER" };

/**
 * Appends a process at the end of the process list. A file without a list gets
 * one, before its closing `:End` or at its end.
 */
export function addProcess(text: string, p = NEW_PROCESS): string {
  const lines = splitLines(text);
  const line = asLine(text, processLine(p.type, p.algorithm, p.from, p.to));
  const list = readProcessList(text);
  if (list) {
    if (list.end === null) return text;
    lines.splice(list.end, 0, line);
    return lines.join("\n");
  }
  const block = ["# Hydrologic Processes", ":HydrologicProcesses", line.replace(/\r$/, ""), ":EndHydrologicProcesses"].map((l) => asLine(text, l));
  const end = lines.findIndex((l) => /^:end$/i.test(codeOf(l).trim()));
  if (end >= 0) {
    lines.splice(end, 0, ...block, asLine(text, ""));
    return lines.join("\n");
  }
  const eol = usesCrlf(text) ? "\r\n" : "\n";
  const lead = text === "" ? "" : text.endsWith("\n") ? eol : eol + eol;
  return text + lead + block.map((l) => l.replace(/\r$/, "")).join(eol) + eol;
}

/** Removes a process with its `:-->` lines. */
export function removeProcess(text: string, index: number): string {
  const list = readProcessList(text);
  const p = list?.processes[index];
  if (!list || !p || p.grouped || list.end === null) return text;
  const lines = splitLines(text);
  lines.splice(p.line, p.lastLine - p.line + 1);
  return lines.join("\n");
}

/** Moves process `from` to the place of process `to`; lines between processes stay where they are. */
export function moveProcess(text: string, from: number, to: number): string {
  const list = readProcessList(text);
  const a = list?.processes[from];
  const b = list?.processes[to];
  if (!list || !a || !b || from === to || a.grouped || b.grouped || list.end === null) return text;
  const lines = splitLines(text);
  const moved = lines.slice(a.line, a.lastLine + 1);
  const count = moved.length;
  if (from < to) {
    lines.splice(b.lastLine + 1, 0, ...moved);
    lines.splice(a.line, count);
  } else {
    lines.splice(a.line, count);
    lines.splice(b.line, 0, ...moved);
  }
  return lines.join("\n");
}

/**
 * The edits that give a process another type: the type's first algorithm and
 * its default storages. Listed from the end of the line, so that values
 * inserted at the same place come out in order.
 */
export function processTypeEdits(p: ProcessEntry, type: string): { slot: Slot; value: string }[] {
  const t = processType(type);
  if (!t) return [{ slot: p.type, value: type }];
  const insert = (slot: Slot, value: string) => ({ slot, value: slot.from === slot.to ? ` ${value}` : value });
  return [insert(p.to, t.defaultTo), insert(p.from, t.defaultFrom), insert(p.algorithm, t.algorithms[0]!.value), { slot: p.type, value: processCommand(t) }];
}

// ---- HRU rows -------------------------------------------------------------

const HRU_DEFAULTS: Record<string, string> = {
  AREA: "100.0",
  ELEVATION: "500.0",
  LATITUDE: "45.0",
  LONGITUDE: "-75.0",
  BASIN_ID: "1",
  LAND_USE_CLASS: "FOREST",
  VEG_CLASS: "FOREST",
  SOIL_PROFILE: "DEFAULT_P",
  AQUIFER_PROFILE: "[NONE]",
  TERRAIN_CLASS: "[NONE]",
  SLOPE: "5.0",
  ASPECT: "0.0",
};

export const hruTable = (text: string) => readRvh(text).tables.find((t) => t.block === ":HRUs") ?? null;

/**
 * Appends an HRU with the id one above the largest. It copies the last row
 * with its spacing and only a new id; a table without rows gets the usual
 * starting values for its columns.
 */
export function addHru(text: string): string {
  const table = hruTable(text);
  if (!table || table.endLine < 0) return text;
  const lines = splitLines(text);
  const ids = table.rows.map((r) => Number.parseInt(r.name, 10)).filter(Number.isFinite);
  const id = String(ids.length ? Math.max(...ids) + 1 : 1);
  const last = table.rows[table.rows.length - 1];
  if (!last) {
    const values = table.parameters.map((c) => HRU_DEFAULTS[c.toUpperCase()] ?? "0");
    lines.splice(table.endLine, 0, asLine(text, `  ${[id, ...values].join(", ")}`));
    return lines.join("\n");
  }
  // The copy leaves out the last row's comment.
  const raw = lines[last.line]!;
  const source = codeOf(raw.replace(/\r$/, "")).trimEnd() + (raw.endsWith("\r") ? "\r" : "");
  const slot = wordsOf(source, last.line)[0]!;
  const idEnd = slot.from + slot.value.replace(/,$/, "").length;
  const grow = id.length - (idEnd - slot.from);
  // A longer id takes its room from the indentation, so the columns stay aligned.
  const lead = source.slice(0, slot.from);
  const indent = grow > 0 && /^\s+$/.test(lead) && lead.length > grow + 1 ? lead.slice(grow) : lead;
  lines.splice(last.line + 1, 0, indent + id + source.slice(idEnd));
  return lines.join("\n");
}

/** Removes the HRU row on line `line`. */
export function removeHru(text: string, line: number): string {
  const table = hruTable(text);
  if (!table?.rows.some((r) => r.line === line)) return text;
  const lines = splitLines(text);
  lines.splice(line, 1);
  return lines.join("\n");
}

// ---- algorithm parameters -------------------------------------------------

interface AlgorithmParameterBlock {
  /** Lines of `:AlgorithmParameters {algorithm}` and of its `:EndAlgorithmParameters`. */
  start: number;
  end: number;
  /** Per parameter name in lower case, the slot of its value. */
  values: Map<string, Slot>;
}

/** The `:AlgorithmParameters` blocks of a .rvi by algorithm, as written. */
export function readAlgorithmParameters(text: string): Map<string, AlgorithmParameterBlock> {
  const lines = splitLines(text);
  const out = new Map<string, AlgorithmParameterBlock>();
  let open: AlgorithmParameterBlock | null = null;
  lines.forEach((line, n) => {
    const words = wordsOf(line, n);
    const first = words[0]?.value ?? "";
    if (!open) {
      if (/^:algorithmparameters$/i.test(first) && words[1] && !out.has(words[1].value)) {
        open = { start: n, end: -1, values: new Map() };
        out.set(words[1].value, open);
      }
      return;
    }
    const block: AlgorithmParameterBlock = open;
    if (codeOf(line).trim() === ":EndAlgorithmParameters") {
      block.end = n;
      open = null;
    } else if (words.length >= 2 && !first.startsWith(":") && !block.values.has(first.toLowerCase())) block.values.set(first.toLowerCase(), words[1]!);
  });
  for (const [name, block] of out) if (block.end < 0) out.delete(name);
  return out;
}

/**
 * Sets one parameter of an algorithm: its value where the file has it, else a
 * new line in the algorithm's block, else a new block after the process list.
 */
export function setAlgorithmParameter(text: string, algorithm: string, name: string, value: string): string {
  const block = readAlgorithmParameters(text).get(algorithm);
  const slot = block?.values.get(name.toLowerCase());
  if (slot) return writeSlots(text, [{ slot, value }]);
  const lines = splitLines(text);
  const line = asLine(text, `  ${name.toUpperCase()} ${value}`);
  if (block) {
    lines.splice(block.end, 0, line);
    return lines.join("\n");
  }
  const fresh = ["", `:AlgorithmParameters ${algorithm}`, `  ${name.toUpperCase()} ${value}`, ":EndAlgorithmParameters"].map((l) => asLine(text, l));
  const list = readProcessList(text);
  if (list?.end != null) {
    lines.splice(list.end + 1, 0, ...fresh);
    return lines.join("\n");
  }
  const end = lines.findIndex((l) => /^:end$/i.test(codeOf(l).trim()));
  lines.splice(end >= 0 ? end : lines.length, 0, ...fresh.slice(1), asLine(text, ""));
  return lines.join("\n");
}
