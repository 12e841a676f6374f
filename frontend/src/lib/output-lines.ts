// The output lines of a .rvi that the output options switch: two flags and the
// catalogue's :CustomOutput lines. Switching one on adds its line beside the
// other output lines; switching it off removes only the lines of that option.
// Every other line stays as written.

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

export const isSwitchableOutput = (id: string) => id in FLAG_LINES || id in CUSTOM_VARIABLES;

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
  const eol = text.includes("\r\n") ? "\r\n" : "\n";
  const lines = text.split("\n");
  if (!on) return removeOutput(lines, id).join("\n");
  if (lines.some((l) => belongsTo(l, id))) return text;
  const line = lineFor(id) + (eol === "\r\n" ? "\r" : "");
  let last = -1;
  lines.forEach((l, i) => {
    if (isOutputLine(l)) last = i;
  });
  if (last >= 0) {
    lines.splice(last + 1, 0, line);
    return lines.join("\n");
  }
  const cr = eol === "\r\n" ? "\r" : "";
  const block = ["", `# Output Options${cr}`, line];
  const procEnd = lines.findIndex((l) => /^\s*:EndHydrologicProcesses\b/i.test(l));
  if (procEnd >= 0) {
    lines.splice(procEnd + 1, 0, ...block.map((b) => (b === "" ? cr : b)));
    return lines.join("\n");
  }
  // No process list: before a closing :End, else at the end of the file.
  const end = lines.findIndex((l) => /^\s*:End\s*$/i.test(l.replace(/\r$/, "")));
  if (end >= 0) {
    lines.splice(end, 0, `# Output Options${cr}`, line, cr);
    return lines.join("\n");
  }
  const tail = text === "" || text.endsWith("\n") ? "" : eol;
  return text + tail + `# Output Options${eol}` + lineFor(id) + eol;
}

const isHeading = (line: string) => /^\s*# Output Options\s*$/.test(line);
const isBlank = (line: string | undefined) => line !== undefined && line.trim() === "";

/** The lines without those of `id`; a heading this leaves without output lines goes too, with one blank line beside it. */
function removeOutput(lines: string[], id: string): string[] {
  const out: string[] = [];
  for (let i = 0; i < lines.length; i++) {
    if (!belongsTo(lines[i]!, id)) {
      out.push(lines[i]!);
      continue;
    }
    const headingAt = out.length - 1;
    let next = i + 1;
    while (next < lines.length && belongsTo(lines[next]!, id)) next++;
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
