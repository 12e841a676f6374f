// The output lines of a .rvi that the output options switch: two flags and the
// catalogue's :CustomOutput lines. Switching one on adds its line beside the
// other output lines; switching it off removes only the lines of that option.
// Every other line stays as written. The :CustomOutput lines the catalogue
// does not write are rows of their own, edited word by word.
import type { Slot } from "./visual-forms";

const FLAG_LINES: Record<string, string> = {
  flag_write_forcing_functions: ":WriteForcingFunctions",
  flag_write_netcdf: ":WriteNetcdfFormat",
};
const CUSTOM_VARIABLES: Record<string, string[]> = {
  custom_snow: ["SNOW"],
  custom_soil0: ["SOIL[0]"],
  custom_soil1: ["SOIL[1]"],
  custom_pet: ["PET"],
  custom_precip: ["PRECIP"],
  // Older files name the melt output MELT.
  custom_melt: ["POTENTIAL_MELT", "MELT"],
};

const isSwitchableOutput = (id: string) => id in FLAG_LINES || id in CUSTOM_VARIABLES;

function lineFor(id: string): string {
  return FLAG_LINES[id] ?? `:CustomOutput DAILY AVERAGE ${CUSTOM_VARIABLES[id]![0]} ENTIRE_WATERSHED`;
}

const words = (line: string) => line.replace(/#.*/, "").trim().split(/\s+/);

/** Whether `line` is a line of option `id`. */
function belongsTo(line: string, id: string): boolean {
  const w = words(line);
  const flag = FLAG_LINES[id];
  if (flag) return w[0]?.toLowerCase() === flag.toLowerCase();
  const vars = CUSTOM_VARIABLES[id];
  return !!vars && w.length >= 5 && w[0]?.toLowerCase() === ":customoutput" && vars.some((v) => v.toLowerCase() === w[3]!.toLowerCase());
}

const isOutputLine = (line: string) => /^\s*(:WriteForcingFunctions|:WriteNetcdfFormat|:CustomOutput)\b/i.test(line);

/** The switchable options the text enables. */
export function enabledOutputs(text: string): Set<string> {
  const lines = text.split("\n");
  return new Set([...Object.keys(FLAG_LINES), ...Object.keys(CUSTOM_VARIABLES)].filter((id) => lines.some((l) => belongsTo(l, id))));
}

export function switchOutput(text: string, id: string, on: boolean): string {
  if (!isSwitchableOutput(id)) return text;
  if (!on) return removeOutput(text.split("\n"), (l) => belongsTo(l, id)).join("\n");
  if (text.split("\n").some((l) => belongsTo(l, id))) return text;
  return insertOutputLine(text, lineFor(id));
}

/**
 * Adds an output line after the last one; without output lines, under a new
 * "# Output Options" heading after the process list, else before a closing
 * :End, else at the end of the file.
 */
function insertOutputLine(text: string, output: string): string {
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  const cr = eol === "\r\n" ? "\r" : "";
  const lines = text.split("\n");
  const line = output + cr;
  let last = -1;
  lines.forEach((l, i) => {
    if (isOutputLine(l)) last = i;
  });
  if (last >= 0) {
    lines.splice(last + 1, 0, line);
    return lines.join("\n");
  }
  const procEnd = lines.findIndex((l) => /^\s*:EndHydrologicProcesses\b/i.test(l));
  if (procEnd >= 0) {
    lines.splice(procEnd + 1, 0, cr, `# Output Options${cr}`, line);
    return lines.join("\n");
  }
  // No process list: before a closing :End, else at the end of the file.
  const end = lines.findIndex((l) => /^\s*:End\s*$/i.test(l.replace(/\r$/, "")));
  if (end >= 0) {
    lines.splice(end, 0, `# Output Options${cr}`, line, cr);
    return lines.join("\n");
  }
  const tail = text === "" || text.endsWith("\n") ? "" : eol;
  return text + tail + `# Output Options${eol}` + output + eol;
}

// ---- custom outputs ----------------------------------------------------------

export interface CustomOutputRow {
  line: number;
  frequency: Slot;
  stat: Slot;
  variable: Slot;
  /** The rest of the line: the aggregation and any group name after it. */
  aggregation: Slot;
}

/** A :CustomOutput line as the catalogue writes it, which its tick stands for. */
const isCatalogueLine = (w: string[]) =>
  w.length === 5 &&
  w[1]!.toUpperCase() === "DAILY" &&
  w[2]!.toUpperCase() === "AVERAGE" &&
  w[4]!.toUpperCase() === "ENTIRE_WATERSHED" &&
  Object.values(CUSTOM_VARIABLES).some((vars) => vars.includes(w[3]!.toUpperCase()));

/** The :CustomOutput lines the catalogue does not write itself, each word with its place. */
export function customOutputRows(text: string): CustomOutputRow[] {
  const rows: CustomOutputRow[] = [];
  text.split("\n").forEach((raw, line) => {
    const code = raw.replace(/\r$/, "").replace(/#.*/, "");
    const cells: Slot[] = [];
    const re = /\S+/g;
    for (let m = re.exec(code); m; m = re.exec(code)) cells.push({ line, from: m.index, to: m.index + m[0].length, value: m[0] });
    if (cells.length < 5 || cells[0]!.value.toLowerCase() !== ":customoutput" || isCatalogueLine(cells.map((c) => c.value))) return;
    const rest = cells.slice(4);
    const aggregation = { line, from: rest[0]!.from, to: rest[rest.length - 1]!.to, value: code.slice(rest[0]!.from, rest[rest.length - 1]!.to) };
    rows.push({ line, frequency: cells[1]!, stat: cells[2]!, variable: cells[3]!, aggregation });
  });
  return rows;
}

/** The row "+ Add Output" adds. */
export const NEW_CUSTOM_OUTPUT = { frequency: "DAILY", stat: "AVERAGE", variable: "SNOW", aggregation: "BY_HRU" };

export function addCustomOutput(text: string, row = NEW_CUSTOM_OUTPUT): string {
  return insertOutputLine(text, `:CustomOutput ${row.frequency} ${row.stat} ${row.variable} ${row.aggregation}`);
}

/** Removes the :CustomOutput line on line `line`, with a heading it leaves empty. */
export function removeCustomOutput(text: string, line: number): string {
  if (!customOutputRows(text).some((r) => r.line === line)) return text;
  return removeOutput(text.split("\n"), (_l, i) => i === line).join("\n");
}

const isHeading = (line: string) => /^\s*# Output Options\s*$/.test(line);
const isBlank = (line: string | undefined) => line !== undefined && line.trim() === "";

/** The lines without those `gone` picks; a heading this leaves without output lines goes too, with one blank line beside it. */
function removeOutput(lines: string[], gone: (line: string, index: number) => boolean): string[] {
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!gone(lines[i]!, i)) {
      out.push(lines[i]!);
      continue;
    }
    const headingAt = out.length - 1;
    let next = i + 1;
    while (next < lines.length && gone(lines[next]!, next)) next++;
    const emptied = headingAt >= 0 && isHeading(out[headingAt]!) && !(next < lines.length && isOutputLine(lines[next]!));
    if (emptied) {
      out.pop();
      if (isBlank(out[out.length - 1])) out.pop();
      else if (isBlank(lines[next])) next++;
    }
    i = next - 1;
  }
  return out;
}
