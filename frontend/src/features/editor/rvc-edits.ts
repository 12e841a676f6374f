// The initial conditions of an .rvc as the form shows them: the uniform start
// values with their units and slider ranges, and the per-HRU overrides of the
// :HRUStateVariableTable read column by column from its :Attributes. Edits
// change only the values they touch or add and remove whole lines.
import { blockPlace, insertLines, removeLines, rowLike, separatorOf, wordsOf } from "./line-edits";
import { readRvc, readTables, splitLines, writeSlots, type RvpTable } from "./visual-forms";

interface StateRange {
  unit: string;
  min: number;
  max: number;
}

/** Unit and slider range of a state variable, from its name. */
export function stateRange(variable: string): StateRange {
  const v = variable.toUpperCase();
  if (v.includes("SOIL[0]")) return { unit: "mm", min: 0, max: 200 };
  if (v.includes("SOIL[1]")) return { unit: "mm", min: 0, max: 500 };
  if (v.includes("SNOW")) return { unit: "mm", min: 0, max: 1000 };
  if (v.includes("LIQ")) return { unit: "mm", min: 0, max: 100 };
  if (v.includes("TEMP")) return { unit: "°C", min: -30, max: 30 };
  return { unit: "", min: 0, max: 1000000 };
}

const DESCRIPTIONS: Record<string, string> = {
  "SOIL[0]": "Upper soil layer moisture content - represents the active root zone",
  "SOIL[1]": "Lower soil layer moisture content - represents deeper groundwater storage",
  SNOW: "Snow water equivalent - amount of water contained in the snowpack",
  SNOW_LIQ: "Liquid water content within the snowpack",
  TEMPERATURE: "Initial temperature of the snowpack or soil",
};
export const stateDescription = (variable: string) => DESCRIPTIONS[variable.toUpperCase()] ?? "Initial state variable value";

/** The override fields by state variable: label, range and the value a new row starts with. */
export const OVERRIDE_FIELDS: Record<string, { label: string; min: number; max: number; start: string }> = {
  "SOIL[0]": { label: "Soil Layer 1 (mm)", min: 0, max: 200, start: "50.0" },
  "SOIL[1]": { label: "Soil Layer 2 (mm)", min: 0, max: 500, start: "100.0" },
  SNOW: { label: "Snow (mm SWE)", min: 0, max: 1000, start: "0.0" },
  SNOW_LIQ: { label: "Liquid snow (mm)", min: 0, max: 100, start: "0.0" },
  TEMPERATURE: { label: "Temperature (°C)", min: -30, max: 30, start: "0.0" },
};

const DEFAULT_UNIFORM = [
  { variable: "SOIL[0]", value: "50.0" },
  { variable: "SOIL[1]", value: "100.0" },
  { variable: "SNOW", value: "0.0" },
];

export const hruStateTable = (text: string): RvpTable | null => readTables(text, [":HRUStateVariableTable"], ":Attributes").tables[0] ?? null;

/** Adds the three default uniform start values, when the file has none. */
export function applyDefaultUniform(text: string): string {
  if (readRvc(text).uniform.length) return text;
  const table = hruStateTable(text);
  const lines = DEFAULT_UNIFORM.map((u) => `:UniformInitialConditions ${u.variable} ${u.value}`);
  if (text === "") return `${lines.join("\n")}\n`;
  // Above a per-HRU table, where it is read as the values the table overrides.
  if (table) {
    const all = splitLines(text);
    let start = table.headerLine;
    while (start > 0 && !/^:hrustatevariabletable$/i.test(wordsOf(all[start]!, start)[0]?.value ?? "")) start--;
    return insertLines(text, Math.max(start, 0), [...lines, ""]);
  }
  return insertLines(text, blockPlace(text), lines);
}

/** Adds an override row with the id one above the largest; a file without a table gets one. */
export function addHruOverride(text: string): string {
  const table = hruStateTable(text);
  if (!table) {
    const block = [
      "# HRU-specific Initial Conditions",
      ":HRUStateVariableTable",
      "  :Attributes SOIL[0] SOIL[1] SNOW SNOW_LIQ TEMPERATURE",
      "  :Units      mm      mm      mm   mm       C",
      "  1,          50.0,   100.0,  0.0, 0.0,     0.0",
      ":EndHRUStateVariableTable",
    ];
    if (text === "") return `${block.join("\n")}\n`;
    const at = blockPlace(text);
    const lines = splitLines(text);
    const lead = at > 0 && (lines[at - 1] ?? "").trim() !== "" ? [""] : [];
    return insertLines(text, at, [...lead, ...block]);
  }
  const ids = table.rows.map((r) => Number.parseInt(r.name, 10)).filter(Number.isFinite);
  const id = String(ids.length ? Math.max(...ids) + 1 : 1);
  const values = table.parameters.map((a) => OVERRIDE_FIELDS[a.toUpperCase()]?.start ?? "0.0");
  const lines = splitLines(text);
  const last = table.rows[table.rows.length - 1];
  const row = last ? rowLike(lines[last.line]!, [id, ...values], separatorOf(lines[last.line])) : `  ${[id, ...values].join(", ")}`;
  return insertLines(text, last ? last.line + 1 : table.endLine, [row]);
}

/** Removes every override row of an HRU id. */
export function removeHruOverride(text: string, id: string): string {
  const table = hruStateTable(text);
  if (!table) return text;
  return removeLines(
    text,
    table.rows.filter((r) => r.name === id).map((r) => r.line),
  );
}

/** Gives every override row of an HRU id another id (a whole number of at least 1). */
export function setOverrideId(text: string, id: string, typed: string): string {
  const n = Number.parseInt(typed, 10);
  const next = String(Number.isFinite(n) && n >= 1 ? n : 1);
  const table = hruStateTable(text);
  if (!table) return text;
  const lines = splitLines(text);
  return writeSlots(
    text,
    table.rows.filter((r) => r.name === id).map((r) => ({ slot: wordsOf(lines[r.line]!, r.line)[0]!, value: next })),
  );
}
