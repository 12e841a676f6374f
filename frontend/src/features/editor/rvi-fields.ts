// The run settings of the .rvi form: what each field shows and how a change
// reaches the text. A field whose command the file has changes only that
// command's value; a field whose command is missing adds one line beside the
// commands it belongs with; clearing an optional field removes its line. No
// other character of the file changes.
import { readRvi, rviEdit, splitLines, writeSlots, type Slot } from "./visual-forms";

// ---- choices --------------------------------------------------------------

export interface Choice {
  value: string;
  label: string;
}

const choices = (list: [string, string][]): Choice[] => list.map(([value, label]) => ({ value, label }));

/**
 * The model methods of the form, keyed by command. Only values that Raven
 * itself accepts are offered; a value the file already holds stays as written.
 */
export const MODEL_METHODS = [
  {
    command: ":SoilModel",
    label: "Soil model",
    help: "Soil column structure used by the model",
    choices: choices([
      ["SOIL_TWO_LAYER", "Two-layer soil"],
      ["SOIL_MULTILAYER", "Multilayer soil"],
      ["SOIL_ONE_LAYER", "One-layer soil"],
    ]),
  },
  {
    command: ":Evaporation",
    label: "Evaporation",
    help: "Potential evapotranspiration method",
    choices: choices([
      ["PET_OUDIN", "Oudin PET"],
      ["PET_HARGREAVES_1985", "Hargreaves 1985"],
      ["PET_PENMAN_MONTEITH", "Penman–Monteith"],
      ["PET_DATA", "From file / gauge"],
    ]),
  },
  {
    command: ":Routing",
    label: "Routing",
    help: "In-reach channel routing method",
    choices: choices([
      ["ROUTE_NONE", "None"],
      ["ROUTE_DIFFUSIVE_WAVE", "Diffusive wave"],
      ["ROUTE_MUSKINGUM", "Muskingum"],
      ["ROUTE_MUSKINGUM_CUNGE", "Muskingum–Cunge"],
    ]),
  },
  {
    command: ":CatchmentRoute",
    label: "Catchment routing",
    help: "Subbasin-to-outlet routing method",
    choices: choices([
      ["ROUTE_DUMP", "Dump to outlet"],
      ["ROUTE_DELAYED_FIRST_ORDER", "Delayed first order"],
      ["ROUTE_GAMMA_CONVOLUTION", "Gamma convolution"],
      ["ROUTE_TRI_CONVOLUTION", "Triangular convolution"],
      ["ROUTE_RESERVOIR_SERIES", "Reservoir series"],
    ]),
  },
  {
    command: ":RainSnowFraction",
    label: "Rain / Snow Partition",
    help: "Rain versus snow partitioning method",
    choices: choices([
      ["RAINSNOW_HBV", "HBV rain/snow partition"],
      ["RAINSNOW_DINGMAN", "Dingman"],
      ["RAINSNOW_DATA", "From file / gauge"],
    ]),
  },
  {
    command: ":PotentialMeltMethod",
    label: "Potential melt",
    help: "Snowmelt potential calculation method",
    choices: choices([
      ["POTMELT_DEGREE_DAY", "Degree-day melt"],
      ["POTMELT_HBV", "HBV melt"],
    ]),
  },
  {
    command: ":Method",
    label: "Process ordering",
    help: "How hydrologic processes are ordered during a time step",
    choices: choices([["ORDERED_SERIES", "Ordered series"]]),
  },
] as const;

/** Raven refuses 360-day calendars, so the list leaves them out. */
export const CALENDARS = choices([
  ["GREGORIAN", "Gregorian (Standard)"],
  ["PROLEPTIC_GREGORIAN", "Proleptic Gregorian"],
  ["JULIAN", "Julian"],
  ["NO_LEAP", "No Leap (365 days)"],
]);

/** The metrics the form offers as check boxes; PCT_BIAS is Raven's name for the per cent bias. */
export const METRICS = ["NASH_SUTCLIFFE", "RMSE", "KLING_GUPTA", "R2", "NSE", "PCT_BIAS", "ABSERR"];
export const metricLabel = (m: string) => m.replace("_", " ");

/** A soil model of several layers needs their count; a new one starts with three. */
const MULTILAYER_DEFAULT = "SOIL_MULTILAYER 3";

// ---- reading ----------------------------------------------------------------

/** The commands of the form in the order a new file lists them. */
const ORDER = [
  ":RunName",
  ":Calendar",
  ":StartDate",
  ":EndDate",
  ":Duration",
  ":TimeStep",
  ":Method",
  ":SoilModel",
  ":Evaporation",
  ":Routing",
  ":CatchmentRoute",
  ":RainSnowFraction",
  ":PotentialMeltMethod",
  ":EvaluationMetrics",
  ":SilentMode",
];

interface RviSettings {
  /** The value slot of each command the file sets, by command. */
  slots: Record<string, Slot | undefined>;
  runName: string | null;
  calendar: string | null;
  silentMode: boolean;
  /** The words of :EvaluationMetrics; null without the command. */
  metrics: string[] | null;
  startDate: string | null;
  startTime: string | null;
  /** Days: :Duration, else the span to :EndDate. */
  duration: number | null;
  /** True when the length comes from :EndDate, which the form leaves as written. */
  durationFromEndDate: boolean;
  timeStepHours: number | null;
  /** Per model-method command, its value (words joined as written). */
  methods: Record<string, string | null>;
}

const wordsOf = (value: string) => value.split(/\s+/).filter(Boolean);

/** Milliseconds of a plain calendar date and time, or null. */
function dateTime(date: string | undefined, time = "00:00:00"): number | null {
  const d = /^(\d{4})-(\d{2})-(\d{2})$/.exec(date ?? "");
  const t = /^(\d{1,2}):(\d{2})(?::(\d{2}(?:\.\d*)?))?$/.exec(time);
  if (!d || !t) return null;
  return Date.UTC(Number(d[1]), Number(d[2]) - 1, Number(d[3]), Number(t[1]), Number(t[2]), Number(t[3] ?? 0));
}

export function readRviSettings(text: string): RviSettings {
  const fields = readRvi(text).fields;
  const slots: Record<string, Slot | undefined> = {};
  for (const c of ORDER) slots[c] = fields[c]?.[0];
  const value = (c: string) => {
    const v = slots[c]?.value.trim();
    return v ? v : null;
  };
  const start = wordsOf(value(":StartDate") ?? "");
  let duration: number | null = null;
  let fromEnd = false;
  const d = Number(value(":Duration")?.split(/\s+/)[0]);
  if (value(":Duration") !== null && Number.isFinite(d)) duration = d;
  else {
    const end = wordsOf(value(":EndDate") ?? "");
    const a = dateTime(start[0], start[1]);
    const b = dateTime(end[0], end[1]);
    if (a !== null && b !== null && b > a) {
      duration = (b - a) / 86_400_000;
      fromEnd = true;
    }
  }
  const step = value(":TimeStep");
  return {
    slots,
    runName: value(":RunName"),
    calendar: value(":Calendar"),
    silentMode: slots[":SilentMode"] !== undefined,
    metrics: slots[":EvaluationMetrics"] ? wordsOf(slots[":EvaluationMetrics"].value) : null,
    startDate: start[0] ?? null,
    startTime: start[1] ?? null,
    duration,
    durationFromEndDate: fromEnd,
    timeStepHours: step === null ? null : timeStepToHours(wordsOf(step)[0]!),
    methods: Object.fromEntries(MODEL_METHODS.map((m) => [m.command, value(m.command)])),
  };
}

// ---- time step --------------------------------------------------------------

/** Hours of a :TimeStep value: hh:mm:ss, else a number of days. */
export function timeStepToHours(value: string): number | null {
  let hours: number;
  if (value.includes(":")) {
    const [h = 0, m = 0, s = 0] = value.split(":").map((p) => (p === "" ? 0 : Number(p)));
    hours = h + m / 60 + s / 3600;
  } else hours = Number(value) * 24;
  return Number.isFinite(hours) && hours > 0 ? hours : null;
}

/** A time step of `hours` as hh:mm:ss, at least one second. */
export function hoursToTimeStep(hours: number): string {
  const seconds = Math.max(1, Math.round(hours * 3600));
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(seconds / 3600))}:${two(Math.floor((seconds % 3600) / 60))}:${two(seconds % 60)}`;
}

/** Raven takes only time steps that divide a day into whole steps. */
export function validTimeStep(hours: number): boolean {
  if (!Number.isFinite(hours) || hours <= 0 || hours > 24) return false;
  const steps = 24 / hours;
  return Math.abs(steps - Math.round(steps)) < 1e-6;
}

export const totalSteps = (durationDays: number, stepHours: number) => Math.floor((durationDays * 24) / stepHours + 1e-9);

// ---- lines ------------------------------------------------------------------

const crOf = (text: string) => (text.includes("\r\n") ? "\r" : "");

/** Inserts `line` (without a line end) before line `at`, in the file's own line ending. */
function insertLine(text: string, at: number, line: string): string {
  if (text === "") return `${line}\n`;
  const cr = crOf(text);
  const lines = splitLines(text);
  const last = text.endsWith("\n") ? lines.length - 1 : lines.length;
  const n = Math.min(Math.max(at, 0), last);
  if (n === lines.length) {
    // After a last line without a line end: that line gets one, the new line does not.
    lines[n - 1] += cr;
    lines.push(line);
  } else lines.splice(n, 0, line + cr);
  return lines.join("\n");
}

/** Removes line `at`; a file that ended without a line end still does. */
function removeLine(text: string, at: number): string {
  const lines = splitLines(text);
  if (at < 0 || at >= lines.length) return text;
  const lastWithoutEnd = !text.endsWith("\n") && at === lines.length - 1;
  lines.splice(at, 1);
  if (lastWithoutEnd && lines.length) lines[lines.length - 1] = lines[lines.length - 1]!.replace(/\r$/, "");
  return lines.join("\n");
}

/** A command line: the keyword padded to `column`, then the value. */
function commandLine(command: string, value: string, column = 19): string {
  if (value === "") return command;
  return command.length < column ? command.padEnd(column) + value : `${command} ${value}`;
}

const HEADER = /^\s*:(FileType|Application|WrittenBy|CreationDate|Version)\b/i;
const PROCESSES = /^\s*:Hydrologic(al)?Processes\b/i;
const END = /^\s*:End\s*$/i;
/** Commands that Raven reads only once the soil model has built the model. */
const AFTER_SOIL_MODEL = /^\s*:(EvaluationMetrics|EvaluationPeriod|CustomOutput|HydrologicProcesses|HydrologicalProcesses)\b/i;

/** The line before which a missing command goes, and the line whose layout it copies. */
function placeFor(text: string, command: string, slots: Record<string, Slot | undefined>): { at: number; like: Slot | undefined } {
  const lines = splitLines(text).map((l) => l.replace(/\r$/, ""));
  // :SilentMode stands anywhere, so it guides no other command.
  const anchors = ORDER.filter((c) => c !== ":SilentMode" || command === ":SilentMode");
  const i = anchors.indexOf(command);
  const present = (list: string[]) => list.map((c) => slots[c]).filter((s): s is Slot => !!s);
  const before = present(anchors.slice(0, i));
  const after = present(anchors.slice(i + 1));
  let at: number;
  let like: Slot | undefined;
  if (before.length) {
    like = before.reduce((a, b) => (b.line > a.line ? b : a));
    at = like.line + 1;
  } else if (after.length) {
    like = after.reduce((a, b) => (b.line < a.line ? b : a));
    at = like.line;
  } else {
    const header = lines.reduce((found, l, n) => (HEADER.test(l) ? n : found), -1);
    const stop = lines.findIndex((l) => PROCESSES.test(l) || END.test(l));
    at = header >= 0 ? header + 1 : stop >= 0 ? stop : lines.length;
  }
  // Raven reads the start and end dates in the calendar, and builds the model at :SoilModel.
  const limit = (test: (l: string) => boolean) => {
    const n = lines.findIndex(test);
    if (n >= 0 && n < at) at = n;
  };
  if (command === ":Calendar") limit((l) => /^\s*:(StartDate|EndDate)\b/i.test(l));
  if (command === ":SoilModel") limit((l) => AFTER_SOIL_MODEL.test(l));
  const end = lines.findIndex((l) => END.test(l));
  if (end >= 0 && end < at) at = end;
  return { at, like };
}

/** The column at which a command's value starts on its neighbour line. */
const columnOf = (like: Slot | undefined, command: string) => (like && like.from > command.length && like.value !== "" ? like.from : 19);

/** A removed line, kept so that the field's next value puts it back where it was. */
export interface Removal {
  command: string;
  at: number;
  line: string;
  /** The text right after the removal; the line goes back only into this text. */
  after: string;
}

/**
 * Sets the value of `command`: its value where the file has the command, else
 * one new line. With the removal of that command's line just before, the line
 * returns to its place and layout.
 */
export function setCommand(text: string, command: string, value: string, removal?: Removal | null): string {
  const settings = readRviSettings(text);
  const slot = settings.slots[command];
  if (slot) return slot.value.trim() === value ? text : writeSlots(text, [rviEdit(slot, value)]);
  if (removal && removal.command === command && removal.after === text) {
    const back = readRvi(removal.line).fields[command]?.[0];
    return insertLine(text, removal.at, back ? writeSlots(removal.line, [rviEdit(back, value)]) : commandLine(command, value));
  }
  const { at, like } = placeFor(text, command, settings.slots);
  return insertLine(text, at, commandLine(command, value, columnOf(like, command)));
}

/** Removes the line of `command`, when the file has one. */
export function removeCommand(text: string, command: string): { text: string; removal: Removal | null } {
  const slot = readRviSettings(text).slots[command];
  if (!slot) return { text, removal: null };
  const line = splitLines(text)[slot.line]!.replace(/\r$/, "");
  const after = removeLine(text, slot.line);
  return { text: after, removal: { command, at: slot.line, line, after } };
}

// ---- fields -----------------------------------------------------------------

/** The value a model-method choice writes: the file's own when it names the same method. */
export function methodValue(command: string, current: string | null, choice: string): string {
  if (current && wordsOf(current)[0] === choice) return current;
  return command === ":SoilModel" && choice === "SOIL_MULTILAYER" ? MULTILAYER_DEFAULT : choice;
}

/** The choice a model-method value shows: its first word. */
export const methodChoice = (value: string | null) => (value ? wordsOf(value)[0]! : null);

/** Sets the start date or time inside the :StartDate value, adding the line when missing. */
export function setStart(text: string, part: "date" | "time", value: string, removal?: Removal | null): string {
  const s = readRviSettings(text);
  const slot = s.slots[":StartDate"];
  if (!slot) return setCommand(text, ":StartDate", part === "date" ? `${value} 00:00:00` : `2000-01-01 ${value}`, removal);
  const re = /\S+/g;
  const words: Slot[] = [];
  for (let m = re.exec(slot.value); m; m = re.exec(slot.value))
    words.push({ line: slot.line, from: slot.from + m.index, to: slot.from + m.index + m[0].length, value: m[0] });
  const target = words[part === "date" ? 0 : 1];
  if (target) return writeSlots(text, [{ slot: target, value }]);
  if (part === "date") return writeSlots(text, [rviEdit(slot, value)]);
  const end = words[0]!.to;
  return writeSlots(text, [{ slot: { line: slot.line, from: end, to: end, value: "" }, value: ` ${value}` }]);
}

/** Ticks or unticks one metric; other words of the line stay as written. */
export function setMetric(text: string, metric: string, on: boolean, removal?: Removal | null): { text: string; removal: Removal | null } {
  const slot = readRviSettings(text).slots[":EvaluationMetrics"];
  const words = slot ? wordsOf(slot.value) : [];
  if (on) {
    if (words.includes(metric)) return { text, removal: null };
    if (!slot) return { text: setCommand(text, ":EvaluationMetrics", metric, removal), removal: null };
    const end = { line: slot.line, from: slot.to, to: slot.to, value: "" };
    return { text: writeSlots(text, [{ slot: end, value: ` ${metric}` }]), removal: null };
  }
  if (!slot || !words.includes(metric)) return { text, removal: null };
  if (words.every((w) => w === metric)) return removeCommand(text, ":EvaluationMetrics");
  // The metric goes with the blanks before it, or after it when it comes first.
  const escaped = metric.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  let value = slot.value;
  for (;;) {
    const next = value.replace(new RegExp(`\\s+${escaped}(?=\\s|$)`), "");
    if (next !== value) {
      value = next;
      continue;
    }
    const first = value.replace(new RegExp(`^${escaped}\\s+`), "");
    if (first === value) break;
    value = first;
  }
  return { text: writeSlots(text, [{ slot, value }]), removal: null };
}

// ---- a new file ---------------------------------------------------------------

/** The text a blank .rvi becomes at its first change from the form. */
export function newRviText(calendar: string, today: string, silentMode = false): string {
  return [
    "# Raven Model Input File",
    "# Generated by Quillmoor GUI",
    "",
    ":FileType          rvi ASCII Raven 3.7",
    ":Application       Hydrologic Model",
    ":WrittenBy         Quillmoor",
    `:CreationDate      ${today}`,
    "",
    ":SoilModel         SOIL_TWO_LAYER",
    ":Evaporation       PET_OUDIN",
    ":Routing           ROUTE_NONE",
    ":CatchmentRoute    ROUTE_DUMP",
    ":RainSnowFraction  RAINSNOW_HBV",
    ":PotentialMeltMethod POTMELT_DEGREE_DAY",
    ":Method           ORDERED_SERIES",
    "",
    "# Model Options",
    `:Calendar          ${calendar}`,
    ":RunName           model_run",
    ":EvaluationMetrics NASH_SUTCLIFFE RMSE",
    silentMode ? ":SilentMode" : "",
    "",
    "# Simulation Period",
    ":StartDate         2000-01-01 00:00:00",
    ":Duration          365",
    `:TimeStep          ${hoursToTimeStep(24)}`,
    ":End",
    "",
  ].join("\n");
}
