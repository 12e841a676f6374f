// The class tables, parameter tables and soil profiles of a parameter file as
// the .rvp form shows them, and the edits the form makes: each one rewrites
// only the values it changes or adds and removes whole lines, rows or
// columns; every other character of the file stays as written.
import { blockPlace, indentOf, insertLines, removeLines, rowLike, separatorOf, wordsOf } from "./line-edits";
import { codeOf, readTables, splitLines, writeSlots, type RvpTable, type Slot } from "./visual-forms";

export type ClassKind = "soil" | "vegetation" | "landuse";

export const CLASS_KINDS: { kind: ClassKind; classes: string; parameters: string; prefix: string }[] = [
  { kind: "soil", classes: ":SoilClasses", parameters: ":SoilParameterList", prefix: "SOIL" },
  { kind: "vegetation", classes: ":VegetationClasses", parameters: ":VegetationParameterList", prefix: "VEG" },
  { kind: "landuse", classes: ":LandUseClasses", parameters: ":LandUseParameterList", prefix: "LANDUSE" },
];

interface CatalogueEntry {
  name: string;
  unit: string;
  description: string;
}

export const RVP_COLUMN_CATALOGUE: Record<ClassKind, CatalogueEntry[]> = {
  soil: [
    { name: "POROSITY", unit: "none", description: "Effective porosity" },
    { name: "FIELD_CAPACITY", unit: "none", description: "Field capacity saturation" },
    { name: "SAT_WILT", unit: "none", description: "Hydroscopic minimum saturation" },
    { name: "HBV_BETA", unit: "none", description: "HBV infiltration exponent" },
    { name: "MAX_PERC_RATE", unit: "mm/d", description: "Maximum percolation rate" },
    { name: "PERC_COEFF", unit: "1/d", description: "Linear percolation coefficient" },
    { name: "BASEFLOW_COEFF", unit: "1/d", description: "Linear baseflow coefficient" },
    { name: "GR4J_X2", unit: "mm/d", description: "GR4J groundwater exchange coefficient" },
    { name: "GR4J_X3", unit: "mm", description: "GR4J routing-store reference storage" },
  ],
  landuse: [
    { name: "MELT_FACTOR", unit: "mm/d/K", description: "Degree-day melt factor" },
    { name: "MIN_MELT_FACTOR", unit: "mm/d/K", description: "Minimum melt factor" },
    { name: "REFREEZE_FACTOR", unit: "mm/d/K", description: "Refreeze factor" },
    { name: "HBV_MELT_FOR_CORR", unit: "none", description: "HBV forest melt correction" },
    { name: "HBV_MELT_ASP_CORR", unit: "none", description: "HBV aspect melt correction" },
    { name: "GR4J_X4", unit: "d", description: "GR4J unit-hydrograph time base" },
    { name: "GAMMA_SHAPE", unit: "none", description: "Gamma UH shape" },
    { name: "GAMMA_SCALE", unit: "1/d", description: "Gamma UH scale" },
  ],
  vegetation: [
    { name: "RAIN_ICEPT_PCT", unit: "none", description: "Rain interception fraction" },
    { name: "SNOW_ICEPT_PCT", unit: "none", description: "Snow interception fraction" },
    { name: "SAI_HT_RATIO", unit: "none", description: "Stem area index / height ratio" },
  ],
};

/** The catalogue entry of a column name: soil, then land use, then vegetation. */
export function catalogueEntry(name: string): CatalogueEntry | undefined {
  const upper = name.toUpperCase();
  for (const kind of ["soil", "landuse", "vegetation"] as const) {
    const found = RVP_COLUMN_CATALOGUE[kind].find((e) => e.name === upper);
    if (found) return found;
  }
  return undefined;
}

interface SoilPreset {
  name: string;
  values: Record<string, number>;
  description: string;
}

const preset = (name: string, v: number[], description: string): SoilPreset => ({
  name,
  values: { POROSITY: v[0]!, FIELD_CAPACITY: v[1]!, SAT_WILT: v[2]!, HBV_BETA: v[3]!, MAX_PERC_RATE: v[4]!, BASEFLOW_COEFF: v[5]! },
  description,
});

export const SOIL_TEXTURE_PRESETS: SoilPreset[] = [
  preset("SAND", [0.43, 0.09, 0.03, 1.5, 15, 0.1], "Sandy soil - high drainage, low water retention"),
  preset("LOAMY_SAND", [0.44, 0.13, 0.05, 2, 12, 0.08], "Loamy sand - good drainage, moderate retention"),
  preset("SANDY_LOAM", [0.45, 0.21, 0.07, 2, 10, 0.07], "Sandy loam - balanced drainage and retention"),
  preset("LOAM", [0.45, 0.27, 0.09, 2.5, 8, 0.06], "Loam - optimal for most crops, balanced properties"),
  preset("SILT_LOAM", [0.5, 0.33, 0.12, 2.5, 6, 0.05], "Silt loam - high water retention, moderate drainage"),
  preset("SILTY_CLAY_LOAM", [0.48, 0.37, 0.17, 3, 4, 0.04], "Silty clay loam - high retention, slow drainage"),
  preset("CLAY_LOAM", [0.46, 0.32, 0.15, 3, 5, 0.04], "Clay loam - good retention, slower drainage"),
  preset("CLAY", [0.47, 0.36, 0.2, 3.5, 2, 0.03], "Clay - very high retention, poor drainage"),
  preset("ORGANIC", [0.6, 0.45, 0.15, 2, 8, 0.05], "Organic soil - very high porosity and water retention"),
  preset("BEDROCK", [0.05, 0.02, 0.01, 1, 0.5, 0.01], "Bedrock - very low storage, minimal percolation"),
];

/** A preset value as written: whole numbers with one decimal ("2.0"), others as they are. */
const presetValue = (x: number) => (Number.isInteger(x) ? x.toFixed(1) : String(x));

export interface RvpTableView extends RvpTable {
  startLine: number;
  /** The line of the header (`:Attributes` or `:Parameters`) and of `:Units`; -1 when absent. */
  unitsLine: number;
  units: string[];
  /** Per row, the slot of its name. */
  names: Slot[];
}

interface SoilProfile {
  line: number;
  name: Slot;
  layers: { className: Slot; depth: Slot }[];
}

export interface RvpTables {
  classes: Record<ClassKind, RvpTableView | null>;
  parameters: Record<ClassKind, RvpTableView | null>;
  profiles: SoilProfile[];
  /** The `:SoilProfiles` block's lines, or null. */
  profileBlock: { start: number; end: number } | null;
}

const isDefaultName = (name: string) => /^\[?default\]?,?$/i.test(name);

function views(text: string, blocks: string[], header: string): Map<string, RvpTableView> {
  const lines = splitLines(text);
  const { tables } = readTables(text, blocks, header);
  const out = new Map<string, RvpTableView>();
  for (const t of tables) {
    if (out.has(t.block)) continue;
    let start = -1;
    for (let n = t.endLine - 1; n >= 0; n--) {
      if ((wordsOf(lines[n]!, n)[0]?.value ?? "").toLowerCase() === t.block.toLowerCase()) {
        start = n;
        break;
      }
    }
    let unitsLine = -1;
    let units: string[] = [];
    for (let n = start + 1; n < t.endLine; n++) {
      const w = wordsOf(lines[n]!, n);
      if (w[0]?.value.toLowerCase() === ":units") {
        unitsLine = n;
        units = w.slice(1).map((c) => c.value);
      }
    }
    const names = t.rows.map((r) => wordsOf(lines[r.line]!, r.line)[0]!);
    out.set(t.block, { ...t, startLine: start, unitsLine, units, names });
  }
  return out;
}

export function readRvpTables(text: string): RvpTables {
  const classViews = views(
    text,
    CLASS_KINDS.map((k) => k.classes),
    ":Attributes",
  );
  const parameterViews = views(
    text,
    CLASS_KINDS.map((k) => k.parameters),
    ":Parameters",
  );
  const classes = {} as RvpTables["classes"];
  const parameters = {} as RvpTables["parameters"];
  for (const k of CLASS_KINDS) {
    classes[k.kind] = classViews.get(k.classes) ?? null;
    parameters[k.kind] = parameterViews.get(k.parameters) ?? null;
  }
  const { profiles, block } = readProfiles(text);
  return { classes, parameters, profiles, profileBlock: block };
}

function readProfiles(text: string): { profiles: SoilProfile[]; block: { start: number; end: number } | null } {
  const lines = splitLines(text);
  const profiles: SoilProfile[] = [];
  let start = -1;
  for (let n = 0; n < lines.length; n++) {
    const w = wordsOf(lines[n]!, n);
    const first = (w[0]?.value ?? "").toLowerCase();
    if (start < 0) {
      if (first === ":soilprofiles") start = n;
      continue;
    }
    if (first === ":endsoilprofiles") return { profiles, block: { start, end: n } };
    if (!first || first.startsWith(":")) continue;
    const count = Number.parseInt(w[1]?.value ?? "", 10);
    const layers: SoilProfile["layers"] = [];
    for (let k = 0; Number.isFinite(count) && k < count; k++) {
      const c = w[2 + 2 * k];
      const d = w[3 + 2 * k];
      if (c && d) layers.push({ className: c, depth: d });
    }
    profiles.push({ line: n, name: w[0]!, layers });
  }
  return { profiles: [], block: null };
}

/** Class names as a new class or a rename writes them: capitals, blank runs as "_". */
const className = (typed: string) => typed.toUpperCase().replace(/\s+/g, "_");

function nextName(prefix: string, table: RvpTableView, taken: Set<string>): string {
  for (let k = table.rows.length + 1; ; k++) {
    const name = `${prefix}_${k}`;
    if (!taken.has(name)) return name;
  }
}

/** The line a new row goes on: after the table's last row, else before its end line. */
const rowPlace = (t: RvpTableView) => (t.rows.length ? t.rows[t.rows.length - 1]!.line + 1 : t.endLine);

function newRow(text: string, t: RvpTableView, name: string, cells: string[]): string {
  const lines = splitLines(text);
  const last = t.rows[t.rows.length - 1];
  const header = t.headerLine >= 0 ? lines[t.headerLine] : undefined;
  const sep = separatorOf(header ?? (last ? lines[last.line] : undefined));
  if (last) return rowLike(lines[last.line]!, [name, ...cells], sep);
  const indent = header ? indentOf(header) || "  " : "  ";
  return indent + [name, ...cells].join(sep.trim() ? ", " : " ");
}

/**
 * Adds a class: a row in the class table with "0" in every attribute and,
 * unless the parameter table holds only a [DEFAULT] row, a parameter row of
 * the same name with "0.0" in every column.
 */
export function addClass(text: string, kind: ClassKind): string {
  const k = CLASS_KINDS.find((c) => c.kind === kind)!;
  const tables = readRvpTables(text);
  const classes = tables.classes[kind];
  if (!classes) return text;
  const params = tables.parameters[kind];
  const taken = new Set([...classes.rows.map((r) => r.name.replace(/,$/, "").toUpperCase()), ...(params?.rows.map((r) => r.name.toUpperCase()) ?? [])]);
  const name = nextName(k.prefix, classes, taken);
  // The parameter row goes first: it lies below the class table or above it, and each insertion keeps the other's line numbers right.
  const edits: { at: number; line: string }[] = [];
  edits.push({
    at: rowPlace(classes),
    line: newRow(
      text,
      classes,
      name,
      classes.parameters.map(() => "0"),
    ),
  });
  const onlyDefault = params?.rows.length === 1 && isDefaultName(params.rows[0]!.name);
  if (params && !onlyDefault)
    edits.push({
      at: rowPlace(params),
      line: newRow(
        text,
        params,
        name,
        params.parameters.map(() => "0.0"),
      ),
    });
  let out = text;
  for (const e of edits.sort((a, b) => b.at - a.at)) out = insertLines(out, e.at, [e.line]);
  return out;
}

/**
 * The soil profiles whose layers name the soil class at `row`. Raven refuses
 * a profile layer of a class that does not exist, so such a class stays.
 */
export function profilesUsingClass(tables: RvpTables, kind: ClassKind, row: number): string[] {
  if (kind !== "soil") return [];
  const r = tables.classes.soil?.rows[row];
  if (!r) return [];
  const name = r.name.replace(/,$/, "").toUpperCase();
  return tables.profiles.filter((p) => p.layers.some((l) => l.className.value.replace(/,$/, "").toUpperCase() === name)).map((p) => p.name.value);
}

/** Removes a class row and the parameter rows of its name; a soil class that a profile uses stays. */
export function removeClass(text: string, kind: ClassKind, row: number): string {
  const tables = readRvpTables(text);
  const classes = tables.classes[kind];
  const r = classes?.rows[row];
  if (!r || profilesUsingClass(tables, kind, row).length) return text;
  const name = r.name.replace(/,$/, "").toUpperCase();
  const gone = [r.line, ...(tables.parameters[kind]?.rows.filter((p) => p.name.replace(/,$/, "").toUpperCase() === name).map((p) => p.line) ?? [])];
  return removeLines(text, gone);
}

/**
 * Renames a class: its row, the parameter rows of the old name and, for soil
 * classes, every profile layer that named it. An empty name changes nothing.
 */
export function renameClass(text: string, kind: ClassKind, row: number, typed: string): string {
  const name = className(typed);
  if (!/^[A-Za-z0-9_]+$/.test(name) || !/[A-Za-z0-9]/.test(name)) return text;
  const tables = readRvpTables(text);
  const classes = tables.classes[kind];
  const slot = classes?.names[row];
  if (!classes || !slot) return text;
  const bare = (s: Slot) => ({ ...s, to: s.value.endsWith(",") ? s.to - 1 : s.to, value: s.value.replace(/,$/, "") });
  const old = bare(slot).value.toUpperCase();
  const slots = [bare(slot)];
  const params = tables.parameters[kind];
  params?.names.forEach((s) => bare(s).value.toUpperCase() === old && slots.push(bare(s)));
  if (kind === "soil")
    for (const p of tables.profiles) for (const l of p.layers) if (bare(l.className).value.toUpperCase() === old) slots.push(bare(l.className));
  return writeSlots(
    text,
    slots.map((s) => ({ slot: s, value: name })),
  );
}

/**
 * Applies a soil preset to the soil parameter row of the class at `row`: the
 * row at the class's place (the last when there are fewer), or the [DEFAULT]
 * row when it comes first. Only the preset's columns change.
 */
export function applySoilPreset(text: string, row: number, presetName: string): string {
  const p = SOIL_TEXTURE_PRESETS.find((x) => x.name === presetName);
  const params = readRvpTables(text).parameters.soil;
  if (!p || !params?.rows.length) return text;
  const target = isDefaultName(params.rows[0]!.name) ? params.rows[0]! : params.rows[Math.min(row, params.rows.length - 1)]!;
  const edits: { slot: Slot; value: string }[] = [];
  params.parameters.forEach((column, i) => {
    const v = p.values[column.toUpperCase()];
    const cell = target.cells[i];
    if (v !== undefined && cell) edits.push({ slot: { ...cell, to: cell.value.endsWith(",") ? cell.to - 1 : cell.to }, value: presetValue(v) });
  });
  return writeSlots(text, edits);
}

/**
 * Adds a parameter column: the name on the header, its unit on the units line
 * and "0.0" on every row, each in a column as wide as the widest of them. A
 * file without the parameter table gets one, after the class table, with a row
 * per class.
 */
export function addParameter(text: string, kind: ClassKind, typed: string): string {
  const name = typed.toUpperCase().replace(/\s+/g, "_");
  if (!/^[A-Z0-9_]+$/.test(name)) return text;
  const unit = RVP_COLUMN_CATALOGUE[kind].find((e) => e.name === name)?.unit ?? "none";
  const tables = readRvpTables(text);
  const params = tables.parameters[kind];
  if (params && params.parameters.some((c) => c.toUpperCase() === name)) return text;
  if (!params || params.headerLine < 0) return newParameterTable(text, kind, name, unit, params);
  const lines = splitLines(text);
  const sep = separatorOf(lines[params.headerLine]);
  const width = Math.max(name.length, unit.length, 3);
  const append = (line: number, value: string) => {
    const words = wordsOf(lines[line]!, line);
    const last = words[words.length - 1]!;
    // A trailing comma stays where it was, after the new value.
    const at = last.value.endsWith(",") && last.value !== "," ? last.to - 1 : last.to;
    const lead = last.value === "," ? " " : sep;
    return { slot: { line, from: at, to: at, value: "" }, value: lead + value.padStart(width) };
  };
  const edits = [append(params.headerLine, name)];
  if (params.unitsLine >= 0) edits.push(append(params.unitsLine, unit));
  for (const r of params.rows) edits.push(append(r.line, "0.0"));
  return writeSlots(text, edits);
}

function newParameterTable(text: string, kind: ClassKind, name: string, unit: string, existing: RvpTableView | null): string {
  const k = CLASS_KINDS.find((c) => c.kind === kind)!;
  const classes = readRvpTables(text).classes[kind];
  const rows = (classes?.rows.map((r) => r.name.replace(/,$/, "")) ?? []).filter((n) => n && !isDefaultName(n));
  const body = [`  :Parameters, ${name}`, `  :Units, ${unit}`, ...(rows.length ? rows : ["[DEFAULT]"]).map((r) => `  ${r}, 0.0`)];
  if (existing) return insertLines(text, existing.startLine + 1, body);
  const at = classes ? classes.endLine + 1 : blockPlace(text);
  return insertLines(text, at, [k.parameters, ...body, `:End${k.parameters.slice(1)}`]);
}

/** The seven blocks a parameter file starts from. */
const RVP_DEFAULT_TEMPLATE = [
  "# Soil Classes",
  ":SoilClasses",
  "  :Attributes,",
  "  :Units,",
  "  TOPSOIL,",
  "  SUBSOIL,",
  ":EndSoilClasses",
  "",
  "# Soil Parameters",
  ":SoilParameterList",
  "  :Parameters, POROSITY, FIELD_CAPACITY, SAT_WILT, HBV_BETA, MAX_PERC_RATE, PERC_COEFF, BASEFLOW_COEFF",
  "  :Units, none, none, none, none, mm/d, 1/d, 1/d",
  "  TOPSOIL, 0.45, 0.35, 0.15, 2.0, 5.0, 0.05, -",
  "  SUBSOIL, 0.40, 0.30, 0.10, -, -, 0.02, 0.05",
  ":EndSoilParameterList",
  "",
  "# Soil Profiles",
  ":SoilProfiles",
  "  DEFAULT_P, 2, TOPSOIL, 0.5, SUBSOIL, 2.0",
  ":EndSoilProfiles",
  "",
  "# Vegetation Classes",
  ":VegetationClasses",
  "  :Attributes, MAX_HT, MAX_LAI, MAX_LEAF_COND",
  "  :Units, m, none, mm_per_s",
  "  FOREST, 25.0, 5.0, 5.3",
  "  GRASS, 0.2, 2.5, 5.0",
  ":EndVegetationClasses",
  "",
  "# Vegetation Parameters",
  ":VegetationParameterList",
  "  :Parameters, RAIN_ICEPT_PCT, SNOW_ICEPT_PCT, SAI_HT_RATIO",
  "  :Units, none, none, none",
  "  FOREST, 0.10, 0.10, 0.10",
  "  GRASS, 0.05, 0.05, 0.05",
  ":EndVegetationParameterList",
  "",
  "# Land Use Classes",
  ":LandUseClasses",
  "  :Attributes, IMPERM, FOREST_COV",
  "  :Units, frac, frac",
  "  FOREST, 0.00, 1.00",
  "  GRASS, 0.00, 0.00",
  ":EndLandUseClasses",
  "",
  "# Land Use Parameters",
  ":LandUseParameterList",
  "  :Parameters, MELT_FACTOR, MIN_MELT_FACTOR, HBV_MELT_FOR_CORR, REFREEZE_FACTOR, HBV_MELT_ASP_CORR",
  "  :Units, mm/d/K, mm/d/K, none, mm/d/K, none",
  "  FOREST, 3.0, 3.0, 0.0, 2.0, 0.0",
  "  GRASS, 3.0, 3.0, 0.0, 2.0, 0.0",
  ":EndLandUseParameterList",
];

/** Whether the file holds none of the seven managed blocks, so that the default template may be added. */
export function lacksAllTables(text: string): boolean {
  const t = readRvpTables(text);
  return CLASS_KINDS.every((k) => !t.classes[k.kind] && !t.parameters[k.kind]) && !t.profileBlock;
}

/** Adds the default tables to a file that has none: before its closing `:End`, else at its end. */
export function applyDefaultTemplate(text: string): string {
  if (!lacksAllTables(text)) return text;
  const at = blockPlace(text);
  const lines = splitLines(text);
  const before = at > 0 ? codeOf(lines[at - 1] ?? "").trim() : "";
  const lead = text.trim() === "" || before === "" ? [] : [""];
  const trail = at < lines.length && lines[at]!.trim() !== "" ? [""] : [];
  if (text === "") return `${RVP_DEFAULT_TEMPLATE.join("\n")}\n`;
  return insertLines(text, at, [...lead, ...RVP_DEFAULT_TEMPLATE, ...trail]);
}
