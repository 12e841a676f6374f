// Read-only views of a Raven model's files for the diagram, the map, the
// results' names and the data import: the processes of the .rvi, the
// subbasins, HRUs, reservoirs and HRU groups of the .rvh, the class tables of
// the .rvp and the gauges and observations of the .rvt together with the
// files it redirects to. Nothing here writes a file.
import { findModelFile, findPrimaryRvt } from "../model-kinds";
import { numberOf } from "./numbers";
import { normalPath, redirectsFrom, resolveReference } from "./references";
import { closesBlock, codeLines, fileArgument, isCommand } from "./tokens";

export interface RviProcess {
  id: string;
  type: string;
  algorithm: string;
  from: string;
  to: string;
  /** The second destination of a `:Split` (the first is `to`). */
  to2?: string;
  conditions: string[];
}

/** A process line that names a single store (e.g. a temperature evolution). */
interface RviStoreProcess {
  type: string;
  algorithm: string;
  store: string;
}

/** A process line of an algorithm alone, which names no store (`:SnowAlbedoEvolve SNOALB_UBCWM`). */
interface RviModelProcess {
  type: string;
  algorithm: string;
}

interface RviProcesses {
  processes: RviProcess[];
  storeProcesses: RviStoreProcess[];
  modelProcesses: RviModelProcess[];
  /** `:Alias` names in capitals to the store they stand for. */
  aliases: Record<string, string>;
}

const bare = (w: string) => w.replace(/^:/, "");

export function readRviProcesses(text: string): RviProcesses {
  const processes: RviProcess[] = [];
  const storeProcesses: RviStoreProcess[] = [];
  const modelProcesses: RviModelProcess[] = [];
  const aliases: Record<string, string> = {};
  let inside = false;
  let last: RviProcess | undefined;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (!inside) {
      if (isCommand(first, ":HydrologicProcesses")) inside = true;
      else if (isCommand(first, ":Alias") && words.length >= 3) aliases[words[1]!.toUpperCase()] = words[2]!;
      continue;
    }
    if (isCommand(first, ":EndHydrologicProcesses")) {
      inside = false;
      continue;
    }
    const tokens = words.map(bare);
    const attached = first.startsWith(":-->") ? first.slice(4).toLowerCase() : null;
    // `:-->Overflow ALGORITHM FROM TO` is a process of its own, read like `:Overflow`.
    if (attached === "overflow" && tokens.length >= 4) {
      last = { id: `process:${processes.length + 1}`, type: "Overflow", algorithm: tokens[1]!, from: tokens[2]!, to: tokens[3]!, conditions: [] };
      processes.push(last);
      continue;
    }
    // `:-->RedirectFlow OLD NEW` sends what the process above sends to OLD to NEW instead.
    if (attached === "redirectflow" && tokens.length >= 3 && last) {
      const [, old, now] = tokens as [string, string, string];
      if (last.to.toUpperCase() === old.toUpperCase()) last.to = now;
      else if (last.to2?.toUpperCase() === old.toUpperCase()) last.to2 = now;
      else processes.push({ id: `process:${processes.length + 1}`, type: "RedirectFlow", algorithm: last.algorithm, from: last.from, to: now, conditions: [] });
      last.conditions.push(`RedirectFlow ${old} ${now}`);
      continue;
    }
    if (attached !== null) {
      last?.conditions.push([first.slice(4), ...tokens.slice(1)].filter(Boolean).join(" "));
      continue;
    }
    if (isCommand(first, ":ProcessGroup") || isCommand(first, ":EndProcessGroup")) continue;
    if (tokens.length === 2) {
      modelProcesses.push({ type: tokens[0]!, algorithm: tokens[1]! });
      last = undefined;
      continue;
    }
    if (tokens.length === 3) {
      storeProcesses.push({ type: tokens[0]!, algorithm: tokens[1]!, store: tokens[2]! });
      last = undefined;
      continue;
    }
    if (tokens.length < 4) continue;
    last = { id: `process:${processes.length + 1}`, type: tokens[0]!, algorithm: tokens[1]!, from: tokens[2]!, to: tokens[3]!, conditions: [] };
    // `:Split ALGORITHM FROM TO1 TO2 FRACTION` sends water to two stores.
    if (isCommand(first, ":Split") && tokens[4]) last.to2 = tokens[4];
    processes.push(last);
  }
  return { processes, storeProcesses, modelProcesses, aliases };
}

export interface Table {
  columns: string[];
  rows: { name: string; values: string[] }[];
}

/**
 * The rows of the first block `open` (e.g. ":SoilClasses"): the header row
 * (`:Attributes` or `:Parameters`) names the columns after the row name;
 * `:Units` rows are skipped.
 */
function readBlock(text: string, open: string): Table | null {
  const close = `:End${open.slice(1)}`;
  let table: Table | null = null;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (table === null) {
      if (isCommand(first, open)) table = { columns: [], rows: [] };
      continue;
    }
    if (isCommand(first, close)) break;
    if (isCommand(first, ":Attributes") || isCommand(first, ":Parameters")) table.columns = words.slice(1);
    else if (isCommand(first, ":Units")) continue;
    else if (!first.startsWith(":")) table.rows.push({ name: first, values: words.slice(1) });
  }
  return table;
}

const emptyTable = (): Table => ({ columns: [], rows: [] });

/** One value of a table row by column name (any case); undefined when absent. */
export function cell(table: Table, row: Table["rows"][number], column: string): string | undefined {
  const i = table.columns.findIndex((c) => c.toUpperCase() === column.toUpperCase());
  return i < 0 ? undefined : row.values[i];
}

/**
 * The columns of `:SubBasins` and `:HRUs` after the id, in the order Raven
 * reads them: by place, whatever an `:Attributes` line says (Raven ignores it).
 */
export const SUBBASIN_COLUMNS = ["NAME", "DOWNSTREAM_ID", "PROFILE", "REACH_LENGTH", "GAUGED"] as const;
/** The seventh value of a subbasin row, when written: its reference flow. */
export const SUBBASIN_REFERENCE_FLOW = "Q_REFERENCE";
export const HRU_COLUMNS = [
  "AREA",
  "ELEVATION",
  "LATITUDE",
  "LONGITUDE",
  "BASIN_ID",
  "LAND_USE_CLASS",
  "VEG_CLASS",
  "SOIL_PROFILE",
  "AQUIFER_PROFILE",
  "TERRAIN_CLASS",
  "SLOPE",
  "ASPECT",
] as const;

interface RvhSubbasin {
  id: string;
  name: string;
  downstreamId: string;
  reachLength: number | null;
  gauged: boolean;
}

interface RvhHru {
  id: string;
  area: number | null;
  elevation: number | null;
  latitude: number | null;
  longitude: number | null;
  basinId: string;
  landUse: string;
  vegetation: string;
  soilProfile: string;
  slope: number | null;
  aspect: number | null;
}

interface RvhReservoir {
  subbasinId: string;
  name: string;
}

export interface RvhModel {
  subbasins: RvhSubbasin[];
  hrus: RvhHru[];
  reservoirs: RvhReservoir[];
  hruGroups: string[];
}

/** Every row of every `open` … `close` block of a text (Raven reads each block it meets). */
function blockRows(text: string, open: string, close: string): string[][] {
  const rows: string[][] = [];
  let inside = false;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (!inside) {
      inside = isCommand(first, open);
      continue;
    }
    if (closesBlock(first, close)) inside = false;
    else if (!first.startsWith(":")) rows.push(words);
  }
  return rows;
}

/** GAUGED as Raven reads it: the integer part of its number is not 0. */
const gaugedOf = (w: string | undefined) => Math.trunc(numberOf(w) ?? 0) !== 0;

/** The subbasins, HRUs, reservoirs and HRU groups of one .rvh text, each value by its place in the row. */
export function readRvhModel(text: string): RvhModel {
  const subbasins = blockRows(text, ":SubBasins", ":EndSubBasins").map((r) => ({
    id: r[0]!,
    name: r[1] ?? r[0]!,
    downstreamId: r[2] ?? "-1",
    reachLength: numberOf(r[4]),
    gauged: gaugedOf(r[5]),
  }));
  const hrus = blockRows(text, ":HRUs", ":EndHRUs").map((r) => ({
    id: r[0]!,
    area: numberOf(r[1]),
    elevation: numberOf(r[2]),
    latitude: numberOf(r[3]),
    longitude: numberOf(r[4]),
    basinId: r[5] ?? "",
    landUse: r[6] ?? "",
    vegetation: r[7] ?? "",
    soilProfile: r[8] ?? "",
    slope: numberOf(r[11]),
    aspect: numberOf(r[12]),
  }));
  const reservoirs: RvhReservoir[] = [];
  const hruGroups: string[] = [];
  let reservoir: RvhReservoir | null = null;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (isCommand(first, ":Reservoir")) reservoir = { subbasinId: "", name: words.slice(1).join(" ") };
    else if (isCommand(first, ":EndReservoir")) {
      if (reservoir) reservoirs.push(reservoir);
      reservoir = null;
    } else if (reservoir && isCommand(first, ":SubBasinID") && words[1]) reservoir.subbasinId = words[1];
    else if (isCommand(first, ":HRUGroup") && words[1] && !hruGroups.includes(words[1])) hruGroups.push(words[1]);
  }
  return { subbasins, hrus, reservoirs, hruGroups };
}

/** Several .rvh texts read as one, in Raven's order. */
export function mergeRvhModels(models: readonly RvhModel[]): RvhModel {
  return {
    subbasins: models.flatMap((m) => m.subbasins),
    hrus: models.flatMap((m) => m.hrus),
    reservoirs: models.flatMap((m) => m.reservoirs),
    hruGroups: [...new Set(models.flatMap((m) => m.hruGroups))],
  };
}

export interface TextFile {
  filename: string;
  content?: string;
  /** Listed, but its text is read only when something needs it. */
  deferred?: boolean;
}

interface ModelChoice {
  primaryRvi?: string | null;
  projectName?: string | null;
}

/**
 * The .rvh files Raven reads for the model: its own (`:rvh_Filename` of the
 * .rvi, else the one named like the .rvi) and those it redirects to, in that
 * order; the files whose text is not given are left out.
 */
export function modelRvhFiles<F extends TextFile>(files: readonly F[], opts: ModelChoice = {}, withoutText = false): F[] {
  const rvi = findModelFile(files, ".rvi", opts);
  let main: F | undefined;
  const named = rvi?.content ? codeLines(rvi.content).find((l) => isCommand(l.words[0], ":rvh_Filename"))?.words[1] : undefined;
  if (named && rvi) {
    const path = resolveReference(named, rvi.filename);
    main = files.find((f) => normalPath(f.filename) === path);
  }
  main ??= findModelFile(files, ".rvh", opts);
  if (!main) return [];
  // Raven takes the .rvh's redirects from the folder of the model's .rvt.
  const rvt = findPrimaryRvt(files, opts.projectName, opts.primaryRvi);
  const base = rvt ? rvt.filename : main.filename;
  const { read } = redirectsFrom(base, files, main.content ?? "");
  return [main, ...read].filter((f, i, all) => (withoutText || f.content !== undefined) && all.indexOf(f) === i);
}

/** The listed files the gauges of a main .rvt (those named in `only`, when given) read their forcing from, found as Raven finds them. */
/** Raven's name of a gauge: the first word after `:Gauge`, or "Gauge<n>" for one without, n its place among the gauges. */
export function ravenGaugeName(words: readonly string[], place: number): string {
  return words[1] ?? `Gauge${place}`;
}

export function gaugeFiles(rvt: TextFile, files: readonly TextFile[], only?: readonly string[]): string[] {
  const out: string[] = [];
  let inGauge = false;
  let wanted = true;
  let place = 0;
  for (const { words } of codeLines(rvt.content ?? "")) {
    if (isCommand(words[0], ":Gauge")) {
      inGauge = true;
      wanted = !only || only.includes(ravenGaugeName(words, ++place));
    } else if (isCommand(words[0], ":EndGauge")) inGauge = false;
    else if (inGauge && wanted && isCommand(words[0], ":RedirectToFile") && words[1]) {
      const path = resolveReference(fileArgument(words), rvt.filename);
      const f = path === null ? undefined : findRedirected(files, path);
      if (f && !out.includes(f.filename)) out.push(f.filename);
    }
  }
  return out;
}

/** The model's subbasins, HRUs, reservoirs and HRU groups from every .rvh it reads. */
export function readModelRvh(files: readonly TextFile[], opts: ModelChoice = {}): RvhModel {
  return mergeRvhModels(modelRvhFiles(files, opts).map((f) => readRvhModel(f.content ?? "")));
}

export interface RvpModel {
  soilClasses: string[];
  vegetationClasses: Table;
  landUseClasses: Table;
  soilProfiles: { name: string; layers: { soilClass: string; thickness: string }[] }[];
  soilParameters: Table;
}

export function readRvpModel(text: string): RvpModel {
  const profiles = readBlock(text, ":SoilProfiles") ?? emptyTable();
  const classes = readBlock(text, ":SoilClasses") ?? emptyTable();
  let soilParameters = readBlock(text, ":SoilParameterList") ?? emptyTable();
  // Parameters written as attributes of the class table count as its parameter list.
  if (soilParameters.columns.length === 0 && classes.columns.length > 0) soilParameters = classes;
  return {
    soilClasses: classes.rows.map((r) => r.name),
    vegetationClasses: readBlock(text, ":VegetationClasses") ?? emptyTable(),
    landUseClasses: readBlock(text, ":LandUseClasses") ?? emptyTable(),
    soilParameters,
    soilProfiles: profiles.rows.map((r) => {
      const layers: { soilClass: string; thickness: string }[] = [];
      for (let i = 1; i + 1 < r.values.length; i += 2) layers.push({ soilClass: r.values[i]!, thickness: r.values[i + 1]! });
      return { name: r.name, layers };
    }),
  };
}

interface RvtGauge {
  name: string;
  latitude: number | null;
  longitude: number | null;
  elevation: number | null;
  externalFile: string;
  variables: string[];
  /** The file the gauge is written in. */
  source: string;
}

interface RvtObservation {
  type: string;
  stationId: string;
  /** The redirected file that holds the series; empty when written in the main file. */
  externalFile: string;
  /** Reached through a `:RedirectToFile` outside any gauge. */
  rootRedirect: boolean;
}

export interface RvtView {
  gauges: RvtGauge[];
  observations: RvtObservation[];
  /** Rows of `:Data` / `:MultiData` series written in the main file itself. */
  inlineRows: number;
  /** Files the main file redirects to outside its gauges whose text is not given. */
  unreadRedirects?: number;
}

const baseName = (path: string) => path.replace(/\\/g, "/").split("/").pop() ?? path;

// Each list's files by path and by last path part, in either case the first
// listed kept: a main file of many redirects looks each one up in the list.
const redirectTargets = new WeakMap<readonly TextFile[], { count: number; byPath: Map<string, TextFile>; byName: Map<string, TextFile> }>();

/** The model file a `:RedirectToFile` names: by its path, else by its last path part. */
export function findRedirected<F extends TextFile>(files: readonly F[], target: string): F | undefined {
  let index = redirectTargets.get(files);
  if (index?.count !== files.length) {
    const byPath = new Map<string, TextFile>();
    const byName = new Map<string, TextFile>();
    for (const f of files) {
      const path = (normalPath(f.filename) ?? f.filename).toLowerCase();
      const name = baseName(f.filename).toLowerCase();
      if (!byPath.has(path)) byPath.set(path, f);
      if (!byName.has(name)) byName.set(name, f);
    }
    index = { count: files.length, byPath, byName };
    redirectTargets.set(files, index);
  }
  const wanted = normalPath(target)?.toLowerCase() ?? target.toLowerCase();
  return (index.byPath.get(wanted) ?? index.byName.get(baseName(wanted))) as F | undefined;
}

/** Forcing variables of a file: the `:Parameters` row of a `:MultiData`, else the `:Data` variable names. */
function forcingVariables(text: string): string[] {
  const found: string[] = [];
  let inMulti = false;
  for (const { words } of codeLines(text)) {
    if (isCommand(words[0], ":MultiData")) inMulti = true;
    else if (isCommand(words[0], ":EndMultiData")) inMulti = false;
    else if (inMulti && isCommand(words[0], ":Parameters")) found.push(...words.slice(1));
    else if (isCommand(words[0], ":Data") && words[1]) found.push(words[1]);
  }
  return [...new Set(found)];
}

function observationsIn(text: string, externalFile: string, rootRedirect: boolean): RvtObservation[] {
  return codeLines(text)
    .map((l) => l.words)
    .filter((t) => isCommand(t[0], ":ObservationData") || isCommand(t[0], ":IrregularObservations"))
    .map((t) => ({ type: t[1] ?? "", stationId: t[2] ?? "", externalFile, rootRedirect }));
}

function countInlineRows(text: string): number {
  let rows = 0;
  let inData = false;
  let header = false;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (isCommand(first, ":Data") || isCommand(first, ":MultiData")) {
      inData = true;
      header = true;
    } else if (isCommand(first, ":EndData") || isCommand(first, ":EndMultiData")) inData = false;
    else if (inData && !first.startsWith(":")) {
      if (header)
        header = false; // the start-date line
      else rows += 1;
    }
  }
  return rows;
}

/**
 * The gauges and observations of a main .rvt together with those of the
 * files it redirects to, each found from the main .rvt's folder as Raven
 * finds it (by its last path part when the list holds it elsewhere).
 */
export function readRvtView(mainName: string, text: string, files: readonly TextFile[]): RvtView {
  const gauges: RvtGauge[] = [];
  const observations: RvtObservation[] = observationsIn(text, "", false);
  let gauge: RvtGauge | null = null;
  let unreadRedirects = 0;
  const visited = new Set<string>([mainName.toLowerCase()]);
  const refs = new Map(
    redirectsFrom(mainName, files, text)
      .references.filter((r) => r.from === mainName)
      .map((r) => [r.target, r]),
  );
  const follow = (target: string): string | undefined => {
    const ref = refs.get(target);
    // A file outside the model folder is not read.
    if (ref?.status === "outside") return undefined;
    const file = findRedirected(files, ref?.resolved || target);
    if (!file || visited.has(file.filename.toLowerCase())) return undefined;
    visited.add(file.filename.toLowerCase());
    return file.content;
  };
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (isCommand(first, ":Gauge")) {
      gauge = {
        name: ravenGaugeName(words, gauges.length + 1),
        latitude: null,
        longitude: null,
        elevation: null,
        externalFile: "",
        variables: [],
        source: mainName,
      };
    } else if (isCommand(first, ":EndGauge")) {
      if (gauge) gauges.push(gauge);
      gauge = null;
    } else if (gauge) {
      if (isCommand(first, ":Latitude")) gauge.latitude = numberOf(words[1]);
      else if (isCommand(first, ":Longitude")) gauge.longitude = numberOf(words[1]);
      else if (isCommand(first, ":Elevation")) gauge.elevation = numberOf(words[1]);
      else if (isCommand(first, ":RedirectToFile") && words[1]) {
        gauge.externalFile = fileArgument(words);
        const content = follow(gauge.externalFile);
        if (content !== undefined) gauge.variables.push(...forcingVariables(content));
      } else if (isCommand(first, ":Data") && words[1]) gauge.variables.push(words[1]);
      else if (isCommand(first, ":Parameters")) gauge.variables.push(...words.slice(1));
    } else if (isCommand(first, ":RedirectToFile") && words[1]) {
      const target = fileArgument(words);
      const content = follow(target);
      if (content !== undefined) observations.push(...observationsIn(content, target, true));
      else unreadRedirects++;
    }
  }
  return { gauges, observations, inlineRows: countInlineRows(text), unreadRedirects };
}

interface ForcingSeries {
  variables: string[];
  /** ISO dates of the rows. */
  times: string[];
  /** One list of values per variable. */
  values: (number | null)[][];
}

function addDays(start: string, days: number): string {
  // Raven writes times such as "0:00:00"; pad each part to two digits.
  const [date = "", time = "00:00:00"] = start.trim().split(/\s+/);
  const hms = time
    .split(":")
    .map((x) => x.padStart(2, "0"))
    .join(":");
  const t = Date.parse(`${date}T${hms}Z`);
  return Number.isFinite(t) ? new Date(t + days * 86_400_000).toISOString().slice(0, 10) : start.slice(0, 10);
}

/** The first `:MultiData` (or else `:Data`) series of a file, its dates counted from the start line. */
export function readForcingSeries(text: string): ForcingSeries | null {
  const lines = codeLines(text).map((l) => l.words);
  const open = lines.findIndex((w) => isCommand(w[0], ":MultiData") || isCommand(w[0], ":Data"));
  if (open < 0) return null;
  const multi = isCommand(lines[open]![0], ":MultiData");
  const series: ForcingSeries = { variables: multi ? [] : [lines[open]![1] ?? "DATA"], times: [], values: [] };
  let start: string | null = null;
  let step = 1;
  for (const tokens of lines.slice(open + 1)) {
    const first = tokens[0]!;
    if (isCommand(first, ":EndMultiData") || isCommand(first, ":EndData")) break;
    if (isCommand(first, ":Parameters")) series.variables = tokens.slice(1);
    else if (first.startsWith(":")) continue;
    else if (start === null) {
      start = `${tokens[0]} ${tokens[1] ?? "00:00:00"}`;
      if (!tokens[1]?.includes(":")) start = tokens[0]!;
      step = numberOf(tokens[2]) ?? 1;
    } else {
      series.times.push(addDays(start, series.times.length * step));
      tokens.forEach((t, i) => {
        (series.values[i] ??= []).push(numberOf(t));
      });
    }
  }
  return series.times.length ? series : null;
}

/** Every k-th sample (k the rounded-up quotient of the count by `max`) and always the last. */
export function thinIndices(count: number, max: number): number[] {
  const k = Math.max(1, Math.ceil(count / max));
  const out: number[] = [];
  for (let i = 0; i < count; i += k) out.push(i);
  if (count > 0 && out[out.length - 1] !== count - 1) out.push(count - 1);
  return out;
}

/**
 * The files a view of the model's gauges reads besides the main .rvt: those its
 * gauges read their forcing from, and only when the main .rvt holds no gauge
 * of its own, every file it redirects to (one of them holds the gauges). The
 * observation files are not among them: their series come from the server.
 */
export function gaugeViewFiles(rvt: TextFile, files: readonly TextFile[]): string[] {
  const own = gaugeFiles(rvt, files);
  if (codeLines(rvt.content ?? "").some((l) => isCommand(l.words[0], ":Gauge"))) return own;
  const { references } = redirectsFrom(rvt.filename, files, rvt.content ?? "");
  return [...new Set([...own, ...references.filter((r) => r.from === rvt.filename && r.status !== "outside").map((r) => r.resolved)])];
}

/**
 * Files named by `:RedirectToFile` in the given .rvt files that are not among
 * `files` with their text: left out of the list, or listed with the text still
 * to be read.
 */
export function missingRedirects(files: readonly TextFile[]): string[] {
  const wanted = files
    .filter((f) => /\.rvt$/i.test(f.filename))
    .flatMap((f) =>
      codeLines(f.content ?? "")
        .map((l) => l.words)
        .filter((t) => isCommand(t[0], ":RedirectToFile") && t.length > 1)
        .map((t) => fileArgument(t).replace(/\\/g, "/")),
    );
  return [...new Set(wanted)].filter((name) => {
    const f = findRedirected(files, name);
    return !f || f.deferred === true;
  });
}

/** The files with the texts read for their redirects in place of their listed entries, and those not listed after them. */
export function withRedirected<F extends TextFile>(files: readonly F[], read: readonly TextFile[]): (F | TextFile)[] {
  const out: (F | TextFile)[] = [...files];
  for (const r of read) {
    const listed = findRedirected(files, r.filename);
    const at = listed ? files.indexOf(listed) : -1;
    if (at < 0) out.push(r);
    else if (listed!.deferred && r.content !== undefined) out[at] = { ...listed!, content: r.content, deferred: false };
  }
  return out;
}
