// Readers and writers of the visual forms of model files. A reader finds the
// values a form shows together with where each one stands in the text; a writer
// replaces exactly those characters, so the rest of the file (comments, spacing,
// commands no form knows) is never touched. The parity check decides whether a
// file may be written from its form at all; a file that fails it opens in
// Source mode.
import { rvtFileRole } from "@/lib/model-kinds";
import { cellsOf, codeOf, ravenGaugeName, isRavenInteger, readsAs, readTables, splitLines, type CellKind, type RvpTable, type Slot } from "@/lib/model-text";

export { cellsOf, codeOf, readTables, splitLines, type RvpTable, type Slot } from "@/lib/model-text";

export type VisualKind = "rvi" | "rvp" | "rvh" | "rvc" | "rvt";

export function visualKindOf(filename: string): VisualKind | null {
  const m = /\.(rvi|rvp|rvh|rvc|rvt)$/.exec(filename);
  return m ? (m[1] as VisualKind) : null;
}

export interface VisualParity {
  canWrite: boolean;
  label: string;
  detail: string;
}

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

/** What a typed value must be to stand as one value of its line. */
export type ValueKind = "integer" | CellKind;

/**
 * A typed value as the file will hold it, or why it cannot be written yet: an
 * empty field is allowed while typing but is never written (the file keeps its
 * value until a new one is typed), and a value is one word of its line.
 */
export function typedValue(raw: string, kind: ValueKind = "word"): { value: string } | { error: string } {
  const v = raw.trim();
  if (v === "") return { error: "Type a value; the file keeps its value until then." };
  if (/[\s,#]/.test(v)) return { error: "One value, without blanks, commas or #." };
  if (kind === "number" && !readsAs(v, "number")) return { error: "Not a number." };
  if (kind === "id" && !readsAs(v, "id")) return { error: "A whole number." };
  if (kind === "parameter" && !readsAs(v, "parameter")) return { error: "A number, AUTO, _AUTO, _DEFAULT or a value alias." };
  if (kind === "integer" && !(isRavenInteger(v) && !v.startsWith("-") && !v.startsWith("+"))) return { error: "A whole number." };
  return { value: v };
}

// ---- .rvi -----------------------------------------------------------------

const RVI_FIELDS = [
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
  { command: ":EvaluationMetrics", label: "Evaluation metrics" },
  { command: ":SilentMode", label: "Silent mode" },
] as const;

interface RviForm {
  /** Per command of `RVI_FIELDS`, every line that sets it at the top level. */
  fields: Record<string, Slot[]>;
}

export function readRvi(text: string): RviForm {
  const fields: Record<string, Slot[]> = {};
  const known = new Map<string, string>(RVI_FIELDS.map((f) => [f.command.toLowerCase(), f.command]));
  // Inside the process list a command such as :Evaporation names a process, not a setting.
  let inProcesses = false;
  splitLines(text).forEach((line, n) => {
    const code = codeOf(line).replace(/\r$/, "");
    const first = code.trim().split(/[\s,]+/)[0] ?? "";
    if (/^:hydrologic(al)?processes$/i.test(first)) inProcesses = true;
    else if (/^:endhydrologic(al)?processes$/i.test(first)) inProcesses = false;
    if (inProcesses) return;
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

function rviParity(text: string): VisualParity {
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

interface RvpForm {
  tables: RvpTable[];
  globals: { name: string; slot: Slot }[];
  /** Rows whose cell count differs from their table's header. */
  misaligned: string[];
  legacy: boolean;
}

const PARAMETER_LISTS = [":SoilParameterList", ":VegetationParameterList", ":LandUseParameterList"];
const CLASS_TABLES = [":SoilClasses", ":VegetationClasses", ":LandUseClasses"];

/** Lines `command name value …` at the top level, with the slot of the value after the name. */
function namedValues(text: string, command: string, valueIndex = 2): { name: string; slot: Slot }[] {
  const out: { name: string; slot: Slot }[] = [];
  splitLines(text).forEach((line, n) => {
    const cells = cellsOf(codeOf(line).replace(/\r$/, ""), n);
    if (cells[0]?.value.toLowerCase() === command.toLowerCase() && cells.length > valueIndex) {
      out.push({
        name: cells
          .slice(1, valueIndex)
          .map((c) => c.value)
          .join(" "),
        slot: cells[valueIndex]!,
      });
    }
  });
  return out;
}

export function readRvp(text: string): RvpForm {
  const { tables, misaligned } = readTables(text, PARAMETER_LISTS, ":Parameters");
  const globals = namedValues(text, ":GlobalParameter");
  const lowerText = text.toLowerCase();
  const legacy = /^\s*:parameters\b/m.test(lowerText) && /^\s*:endparameters\b/m.test(lowerText) && !lowerText.includes(":soilparameterlist");
  return { tables, globals, misaligned, legacy };
}

/** The parameter lists other than the soil, vegetation and land-use ones, shown as plain tables. */
const OTHER_PARAMETER_LISTS = [":SnowParameterList", ":GlacierParameterList", ":TerrainParameterList", ":ChannelParameterList"];
/** Tables of one row per class and a value per month, without a header. */
const SEASONAL_TABLES = [":SeasonalCanopyLAI", ":SeasonalCanopyHeight", ":SeasonalRelativeLAI", ":SeasonalRelativeHeight"];

export interface RvpExtras {
  /** Parameter commands at the top level (`:AdiabaticLapseRate 0.0065`, `:RainSnowTransition 0 1.0`), each value a slot. */
  commands: { command: string; line: number; values: Slot[] }[];
  others: RvpTable[];
  seasonal: RvpTable[];
  /** The channel profiles, each with its values. */
  channels: ChannelProfile[];
}

/** One `:ChannelProfile` block: its bed slope, survey points and roughness zones, each value a slot. */
export interface ChannelProfile {
  name: string;
  line: number;
  endLine: number;
  bedslope: Slot | null;
  survey: { x: Slot; elevation: Slot }[];
  roughness: { x: Slot; n: Slot }[];
  /** Why the form shows the block read-only: a line Raven would not read as part of it. */
  problem: string | null;
}

/**
 * The channel profile that starts at `start`, read as Raven reads it: a
 * `:Bedslope` line of one value, `:SurveyPoints` rows of x and bed elevation,
 * `:RoughnessZones` rows of x and Manning's n, up to `:EndChannelProfile`.
 */
function readChannelProfile(lines: readonly string[], start: number): ChannelProfile {
  const head = cellsOf(codeOf(lines[start]!).replace(/\r$/, ""), start);
  const profile: ChannelProfile = { name: head[1]?.value ?? "", line: start, endLine: -1, bedslope: null, survey: [], roughness: [], problem: null };
  const refuse = (n: number, why: string) => (profile.problem ??= `Line ${n + 1}: ${why}`);
  let part: "survey" | "roughness" | null = null;
  for (let n = start + 1; n < lines.length; n++) {
    const cells = cellsOf(codeOf(lines[n]!).replace(/\r$/, ""), n);
    const word = (cells[0]?.value ?? "").toLowerCase();
    if (!word || word.startsWith("*")) continue;
    if (part) {
      if (word === (part === "survey" ? ":endsurveypoints" : ":endroughnesszones")) part = null;
      else if (cells.length !== 2) refuse(n, "a row of two values is expected.");
      else if (part === "survey") profile.survey.push({ x: cells[0]!, elevation: cells[1]! });
      else profile.roughness.push({ x: cells[0]!, n: cells[1]! });
      continue;
    }
    if (word === ":endchannelprofile") {
      profile.endLine = n;
      return profile;
    }
    if (word === ":bedslope" && cells.length === 2 && !profile.bedslope) profile.bedslope = cells[1]!;
    else if (word === ":surveypoints" && cells.length === 1) part = "survey";
    else if (word === ":roughnesszones" && cells.length === 1) part = "roughness";
    else refuse(n, `${cells[0]!.value} is not read inside a channel profile.`);
  }
  refuse(start, "the profile has no :EndChannelProfile.");
  return profile;
}

const MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"];

/** What the .rvp form shows beside the class and parameter tables. */
export function readRvpExtras(text: string): RvpExtras {
  const commands: RvpExtras["commands"] = [];
  const channels: RvpExtras["channels"] = [];
  const seasonal: RvpTable[] = [];
  let closing: string | null = null;
  let table: RvpTable | null = null;
  const lines = splitLines(text);
  lines.forEach((line, n) => {
    const cells = cellsOf(codeOf(line).replace(/\r$/, ""), n);
    const word = (cells[0]?.value ?? "").toLowerCase();
    if (!word) return;
    if (closing) {
      if (word === closing) {
        closing = null;
        if (table) table.endLine = n;
        table = null;
      } else if (table && !word.startsWith(":")) table.rows.push({ name: cells[0]!.value, line: n, cells: cells.slice(1) });
      return;
    }
    if (!word.startsWith(":") || word.startsWith(":end") || word === ":globalparameter" || FILE_HEAD.test(word)) return;
    const end = `:end${word.slice(1)}`;
    if (new RegExp(`^\\s*${end}\\b`, "im").test(text)) {
      closing = end;
      const seasonalBlock = SEASONAL_TABLES.find((b) => b.toLowerCase() === word);
      if (seasonalBlock) {
        table = { block: seasonalBlock, headerLine: -1, endLine: -1, parameters: MONTHS, rows: [] };
        seasonal.push(table);
      }
      if (word === ":channelprofile") channels.push(readChannelProfile(lines, n));
      return;
    }
    // A command with values of its own, outside every block, sets parameters.
    if (cells.length > 1 && word !== ":redirecttofile") commands.push({ command: cells[0]!.value, line: n, values: cells.slice(1) });
  });
  return { commands, others: readTables(text, OTHER_PARAMETER_LISTS, ":Parameters").tables, seasonal, channels };
}

function rvpParity(text: string): VisualParity {
  const form = readRvp(text);
  if (form.legacy) return codeOnly("Legacy parameter layout", "This file keeps its parameters in the old :Parameters block; edit it in Source mode.");
  // A class table whose rows do not line up with its :Attributes (Raven reads its values by place; HBV files
  // often leave the header blank) is shown read-only by itself: see `unevenTable`.
  if (form.misaligned.length) return codeOnly("Uneven table", `Rows with more or fewer values than their header: ${form.misaligned.join(", ")}.`);
  return SAFE;
}

/** Whether a table has a row with more or fewer values than its header names. */
export const unevenTable = (t: RvpTable): boolean => t.rows.some((r) => r.cells.length !== t.parameters.length);

// ---- .rvh -----------------------------------------------------------------

interface TableForm {
  tables: RvpTable[];
  misaligned: string[];
}

export const readRvh = (text: string): TableForm => readTables(text, [":SubBasins", ":HRUs"], ":Attributes");

function rvhParity(text: string): VisualParity {
  const form = readRvh(text);
  if (form.misaligned.length) return codeOnly("Uneven table", `Rows with more or fewer values than their header: ${form.misaligned.join(", ")}.`);
  return SAFE;
}

// ---- .rvc -----------------------------------------------------------------

interface RvcForm {
  uniform: { name: string; slot: Slot }[];
  perHru: boolean;
}

export function readRvc(text: string): RvcForm {
  return { uniform: namedValues(text, ":UniformInitialConditions"), perHru: /^\s*:HRUStateVariableTable\b/im.test(text) };
}

// Lines of a file's head that describe it and set nothing.
const FILE_HEAD = /^:(filetype|writtenby|creationdate|application|version|name|author|description|sourcefile)$/;

/** The commands of an .rvc outside the uniform values and the per-HRU table, which the form does not show, as written. */
function rvcOtherCommands(text: string): string[] {
  const out: string[] = [];
  const lower = text.toLowerCase();
  // Inside a block the form does not show (or the per-HRU table), the block's end word.
  let closing: string | null = null;
  for (const line of splitLines(text)) {
    const word = (cellsOf(codeOf(line).replace(/\r$/, ""), 0)[0]?.value ?? "").toLowerCase();
    if (!word.startsWith(":")) continue;
    if (closing) {
      if (word === closing) closing = null;
      continue;
    }
    if (word === ":uniforminitialconditions" || FILE_HEAD.test(word) || word.startsWith(":end")) continue;
    const end = `:end${word.slice(1)}`;
    if (new RegExp(`^\\s*${end.replace(/[[\]]/g, "\\$&")}\\b`, "m").test(lower)) closing = end;
    if (word === ":hrustatevariabletable") {
      closing = end;
      continue;
    }
    const shown = codeOf(line)
      .trim()
      .split(/[\s,]+/)
      .slice(0, 2)
      .join(" ");
    const named = closing ? shown.split(" ")[0]! + (word === ":initialconditions" ? ` ${shown.split(" ")[1] ?? ""}`.trimEnd() : "") : shown;
    if (!out.includes(named)) out.push(named);
  }
  return out;
}

function rvcParity(text: string): VisualParity {
  const others = rvcOtherCommands(text);
  if (others.length) return codeOnly("Start values the form does not show", `This file also sets ${others.join(", ")}; edit it in Source mode.`);
  if (!readRvc(text).perHru) return SAFE;
  // The per-HRU table is read column by column from its :Attributes, so it must close and every row must fill them.
  const { tables, misaligned } = readTables(text, [":HRUStateVariableTable"], ":Attributes");
  if (!tables.length) return codeOnly("Per-HRU start values", "The :HRUStateVariableTable of this file has no end line; edit it in Source mode.");
  if (misaligned.length) return codeOnly("Uneven table", `Rows with more or fewer values than their header: ${misaligned.join(", ")}.`);
  return SAFE;
}

// ---- .rvt -----------------------------------------------------------------

interface RvtForm {
  /** Gauge settings such as :Latitude, by gauge, in file order. */
  gauges: { name: string; settings: { command: string; slot: Slot }[] }[];
  redirects: Slot[];
  /** Data blocks whose interval is shorter than a day. */
  subDaily: number;
}

const GAUGE_SETTINGS = [":Latitude", ":Longitude", ":Elevation"];

export function readRvt(text: string): RvtForm {
  const gauges: RvtForm["gauges"] = [];
  const redirects: Slot[] = [];
  let subDaily = 0;
  let gauge: RvtForm["gauges"][number] | null = null;
  let dataHeader = false;
  splitLines(text).forEach((line, n) => {
    const cells = cellsOf(codeOf(line).replace(/\r$/, ""), n);
    const first = (cells[0]?.value ?? "").toLowerCase();
    if (dataHeader) {
      // The first line of a data block: start date, start time, interval (days), count.
      dataHeader = false;
      const interval = Number(cells[2]?.value);
      if (Number.isFinite(interval) && interval > 0 && interval < 1) subDaily++;
    }
    if (first === ":gauge") {
      gauge = {
        name: ravenGaugeName(
          cells.map((c) => c.value),
          gauges.length + 1,
        ),
        settings: [],
      };
      gauges.push(gauge);
    } else if (first === ":endgauge") gauge = null;
    else if (first === ":multidata" || first === ":data" || first === ":observationdata") dataHeader = true;
    else if (first === ":redirecttofile" && cells[1]) redirects.push(cells[1]);
    else if (gauge && cells.length >= 2) {
      const command = GAUGE_SETTINGS.find((c) => c.toLowerCase() === first);
      if (command) gauge.settings.push({ command, slot: cells[1]! });
    }
  });
  return { gauges, redirects, subDaily };
}

function rvtParity(text: string): VisualParity {
  const role = rvtFileRole(text);
  if (role === "observation_fragment")
    return codeOnly("Code-only constructs detected", "Observation fragment files are read-only in Visual mode; edit the main manifest or use Code view.");
  if (role === "unknown") return codeOnly("Code-only constructs detected", "This .rvt file role is not fully supported by the visual editor.");
  if (readRvt(text).subDaily) return codeOnly("Sub-daily series", "Series with intervals shorter than a day keep their row dates; edit them in Source mode.");
  return SAFE;
}

// ---- shared ---------------------------------------------------------------

const SAFE: VisualParity = {
  canWrite: true,
  label: "Visual edits safe",
  detail: "The form writes only the values you change; everything else stays as written.",
};
const codeOnly = (label: string, detail: string): VisualParity => ({ canWrite: false, label, detail });

const PARITY: Record<VisualKind, (text: string) => VisualParity> = { rvi: rviParity, rvp: rvpParity, rvh: rvhParity, rvc: rvcParity, rvt: rvtParity };

export function parityOf(kind: VisualKind, text: string): VisualParity {
  return PARITY[kind](text);
}

/** The rows of the tables a form of `kind` edits cell by cell that have more or fewer values than their header. */
function unevenRows(kind: VisualKind, text: string): string[] {
  switch (kind) {
    case "rvp":
      return [...readRvp(text).misaligned, ...readTables(text, CLASS_TABLES, ":Attributes").misaligned];
    case "rvh":
      return readRvh(text).misaligned;
    case "rvc":
      return readTables(text, [":HRUStateVariableTable"], ":Attributes").misaligned;
    default:
      return [];
  }
}

/**
 * Whether a form may turn `before` into `after`: a form of tables (.rvp, .rvh,
 * .rvc) never into a text it could not write, nor into one with more uneven
 * rows than it had. The .rvi and .rvt forms show their own read-only states.
 */
export function formChangeAllowed(kind: VisualKind, before: string, after: string): boolean {
  if (kind === "rvi" || kind === "rvt") return true;
  return parityOf(kind, after).canWrite && unevenRows(kind, after).length <= unevenRows(kind, before).length;
}

/** Every value a form of `kind` shows, in file order within each group. */
export function formSlots(kind: VisualKind, text: string): Slot[] {
  switch (kind) {
    case "rvi":
      return Object.values(readRvi(text).fields).flat();
    case "rvp": {
      const f = readRvp(text);
      const classes = readTables(text, CLASS_TABLES, ":Attributes").tables;
      return [...f.globals.map((g) => g.slot), ...[...classes, ...f.tables].flatMap((t) => t.rows.flatMap((r) => r.cells))];
    }
    case "rvh":
      return readRvh(text).tables.flatMap((t) => t.rows.flatMap((r) => r.cells));
    case "rvc":
      return [
        ...readRvc(text).uniform.map((u) => u.slot),
        ...readTables(text, [":HRUStateVariableTable"], ":Attributes").tables.flatMap((t) => t.rows.flatMap((r) => r.cells)),
      ];
    case "rvt": {
      const f = readRvt(text);
      return [...f.gauges.flatMap((g) => g.settings.map((s) => s.slot)), ...f.redirects];
    }
  }
}
