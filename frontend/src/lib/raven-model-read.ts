// Read-only views of a Raven model's files for the diagram and the map: the
// processes of the .rvi, the subbasin and HRU tables of the .rvh, the class
// tables of the .rvp and the gauges and observations of the .rvt together with
// the files it redirects to. Nothing here writes a file.

/** A line without its comment, trimmed. */
function codeOf(line: string): string {
  const hash = line.indexOf("#");
  return (hash < 0 ? line : line.slice(0, hash)).trim();
}

/** The tokens of a Raven line split at commas and blanks. */
function splitRow(line: string): string[] {
  return line.split(/[\s,]+/).filter(Boolean);
}

function codeLines(text: string): string[] {
  return text.split(/\r?\n/).map(codeOf).filter(Boolean);
}

const isCommand = (token: string | undefined, name: string) => token !== undefined && token.toLowerCase() === name.toLowerCase();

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

interface RviProcesses {
  processes: RviProcess[];
  storeProcesses: RviStoreProcess[];
  /** `:Alias` names in capitals to the store they stand for. */
  aliases: Record<string, string>;
}

export function readRviProcesses(text: string): RviProcesses {
  const processes: RviProcess[] = [];
  const storeProcesses: RviStoreProcess[] = [];
  const aliases: Record<string, string> = {};
  let inside = false;
  let last: RviProcess | undefined;
  for (const line of codeLines(text)) {
    const tokens = splitRow(line).map((t) => t.replace(/^:/, ""));
    const first = tokens[0] ?? "";
    if (!inside) {
      if (isCommand(first, "HydrologicProcesses")) inside = true;
      else if (isCommand(first, "Alias") && tokens.length >= 3) aliases[tokens[1].toUpperCase()] = tokens[2];
      continue;
    }
    if (isCommand(first, "EndHydrologicProcesses")) {
      inside = false;
      continue;
    }
    const attached = first.startsWith("-->") ? first.slice(3).toLowerCase() : null;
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
      last?.conditions.push([first.slice(3), ...tokens.slice(1)].filter(Boolean).join(" "));
      continue;
    }
    if (isCommand(first, "ProcessGroup") || isCommand(first, "EndProcessGroup")) continue;
    if (tokens.length === 3) {
      storeProcesses.push({ type: tokens[0], algorithm: tokens[1], store: tokens[2] });
      last = undefined;
      continue;
    }
    if (tokens.length < 4) continue;
    last = { id: `process:${processes.length + 1}`, type: tokens[0], algorithm: tokens[1], from: tokens[2], to: tokens[3], conditions: [] };
    // `:Split ALGORITHM FROM TO1 TO2 FRACTION` sends water to two stores.
    if (isCommand(first, "Split") && tokens[4]) last.to2 = tokens[4];
    processes.push(last);
  }
  return { processes, storeProcesses, aliases };
}

export interface Table {
  columns: string[];
  rows: { name: string; values: string[] }[];
}

/**
 * The rows of each block named in `blocks` (e.g. ":SubBasins"): the header row
 * (`:Attributes` or `:Parameters`) names the columns after the row name; `:Units`
 * rows are skipped.
 */
function readBlock(text: string, open: string): Table | null {
  const close = `:End${open.slice(1)}`;
  let table: Table | null = null;
  for (const line of codeLines(text)) {
    const tokens = splitRow(line);
    const first = tokens[0] ?? "";
    if (table === null) {
      if (isCommand(first, open)) table = { columns: [], rows: [] };
      continue;
    }
    if (isCommand(first, close)) break;
    if (isCommand(first, ":Attributes") || isCommand(first, ":Parameters")) table.columns = tokens.slice(1);
    else if (isCommand(first, ":Units")) continue;
    else if (!first.startsWith(":")) table.rows.push({ name: first, values: tokens.slice(1) });
  }
  return table;
}

const emptyTable = (): Table => ({ columns: [], rows: [] });

/** One value of a table row by column name (any case); undefined when absent. */
export function cell(table: Table, row: Table["rows"][number], column: string): string | undefined {
  const i = table.columns.findIndex((c) => c.toUpperCase() === column.toUpperCase());
  return i < 0 ? undefined : row.values[i];
}

function num(value: string | undefined): number | null {
  if (value === undefined || value.trim() === "") return null;
  const n = Number(value);
  return Number.isFinite(n) ? n : null;
}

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

export interface RvhModel {
  subbasins: RvhSubbasin[];
  hrus: RvhHru[];
}

export function readRvhModel(text: string): RvhModel {
  const sb = readBlock(text, ":SubBasins") ?? emptyTable();
  const hr = readBlock(text, ":HRUs") ?? emptyTable();
  return {
    subbasins: sb.rows.map((r) => ({
      id: r.name,
      name: cell(sb, r, "NAME") ?? r.name,
      downstreamId: cell(sb, r, "DOWNSTREAM_ID") ?? "-1",
      reachLength: num(cell(sb, r, "REACH_LENGTH")),
      gauged: num(cell(sb, r, "GAUGED")) === 1,
    })),
    hrus: hr.rows.map((r) => ({
      id: r.name,
      area: num(cell(hr, r, "AREA")),
      elevation: num(cell(hr, r, "ELEVATION")),
      latitude: num(cell(hr, r, "LATITUDE")),
      longitude: num(cell(hr, r, "LONGITUDE")),
      basinId: cell(hr, r, "BASIN_ID") ?? "",
      landUse: cell(hr, r, "LAND_USE_CLASS") ?? "",
      vegetation: cell(hr, r, "VEG_CLASS") ?? "",
      soilProfile: cell(hr, r, "SOIL_PROFILE") ?? "",
      slope: num(cell(hr, r, "SLOPE")),
      aspect: num(cell(hr, r, "ASPECT")),
    })),
  };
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
      for (let i = 1; i + 1 < r.values.length; i += 2) layers.push({ soilClass: r.values[i], thickness: r.values[i + 1] });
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
}

export interface TextFile {
  filename: string;
  content?: string;
  /** Listed, but its text is read only when something needs it. */
  deferred?: boolean;
}

const baseName = (path: string) => path.replace(/\\/g, "/").split("/").pop() ?? path;

/** The model file a `:RedirectToFile` names: by its path, else by its last path part. */
export function findRedirected<F extends TextFile>(files: readonly F[], target: string): F | undefined {
  const wanted = target.replace(/\\/g, "/").replace(/^\.\//, "").toLowerCase();
  return (
    files.find((f) => f.filename.replace(/\\/g, "/").toLowerCase() === wanted) ??
    files.find((f) => baseName(f.filename).toLowerCase() === baseName(wanted))
  );
}

/** Forcing variables of a file: the `:Parameters` row of a `:MultiData`, else the `:Data` variable names. */
function forcingVariables(text: string): string[] {
  const found: string[] = [];
  let inMulti = false;
  for (const line of codeLines(text)) {
    const tokens = splitRow(line);
    if (isCommand(tokens[0], ":MultiData")) inMulti = true;
    else if (isCommand(tokens[0], ":EndMultiData")) inMulti = false;
    else if (inMulti && isCommand(tokens[0], ":Parameters")) found.push(...tokens.slice(1));
    else if (isCommand(tokens[0], ":Data") && tokens[1]) found.push(tokens[1]);
  }
  return [...new Set(found)];
}

function observationsIn(text: string, externalFile: string, rootRedirect: boolean): RvtObservation[] {
  return codeLines(text)
    .map(splitRow)
    .filter((t) => isCommand(t[0], ":ObservationData") || isCommand(t[0], ":IrregularObservations"))
    .map((t) => ({ type: t[1] ?? "", stationId: t[2] ?? "", externalFile, rootRedirect }));
}

function countInlineRows(text: string): number {
  let rows = 0;
  let inData = false;
  let header = false;
  for (const line of codeLines(text)) {
    const tokens = splitRow(line);
    const first = tokens[0] ?? "";
    if (isCommand(first, ":Data") || isCommand(first, ":MultiData")) {
      inData = true;
      header = true;
    } else if (isCommand(first, ":EndData") || isCommand(first, ":EndMultiData")) inData = false;
    else if (inData && !first.startsWith(":")) {
      if (header) header = false; // the start-date line
      else rows += 1;
    }
  }
  return rows;
}

/** The gauges and observations of a main .rvt together with those of the files it redirects to. */
export function readRvtView(mainName: string, text: string, files: readonly TextFile[]): RvtView {
  const gauges: RvtGauge[] = [];
  const observations: RvtObservation[] = observationsIn(text, "", false);
  let gauge: RvtGauge | null = null;
  const visited = new Set<string>([mainName.toLowerCase()]);
  const follow = (target: string): string | undefined => {
    const file = findRedirected(files, target);
    if (!file || visited.has(file.filename.toLowerCase())) return undefined;
    visited.add(file.filename.toLowerCase());
    return file.content;
  };
  for (const line of codeLines(text)) {
    const tokens = splitRow(line);
    const first = tokens[0] ?? "";
    if (isCommand(first, ":Gauge")) {
      gauge = { name: tokens.slice(1).join(" "), latitude: null, longitude: null, elevation: null, externalFile: "", variables: [], source: mainName };
    } else if (isCommand(first, ":EndGauge")) {
      if (gauge) gauges.push(gauge);
      gauge = null;
    } else if (gauge) {
      if (isCommand(first, ":Latitude")) gauge.latitude = num(tokens[1]);
      else if (isCommand(first, ":Longitude")) gauge.longitude = num(tokens[1]);
      else if (isCommand(first, ":Elevation")) gauge.elevation = num(tokens[1]);
      else if (isCommand(first, ":RedirectToFile") && tokens[1]) {
        gauge.externalFile = tokens.slice(1).join(" ");
        const content = follow(gauge.externalFile);
        if (content !== undefined) gauge.variables.push(...forcingVariables(content));
      } else if (isCommand(first, ":Data") && tokens[1]) gauge.variables.push(tokens[1]);
      else if (isCommand(first, ":Parameters")) gauge.variables.push(...tokens.slice(1));
    } else if (isCommand(first, ":RedirectToFile") && tokens[1]) {
      const target = tokens.slice(1).join(" ");
      const content = follow(target);
      if (content !== undefined) observations.push(...observationsIn(content, target, true));
    }
  }
  return { gauges, observations, inlineRows: countInlineRows(text) };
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
  const hms = time.split(":").map((x) => x.padStart(2, "0")).join(":");
  const t = Date.parse(`${date}T${hms}Z`);
  return Number.isFinite(t) ? new Date(t + days * 86_400_000).toISOString().slice(0, 10) : start.slice(0, 10);
}

/** The first `:MultiData` (or else `:Data`) series of a file, its dates counted from the start line. */
export function readForcingSeries(text: string): ForcingSeries | null {
  const lines = codeLines(text);
  const open = lines.findIndex((l) => /^:(Multi)?Data\b/i.test(l));
  if (open < 0) return null;
  const multi = /^:MultiData\b/i.test(lines[open]);
  const series: ForcingSeries = { variables: multi ? [] : [splitRow(lines[open])[1] ?? "DATA"], times: [], values: [] };
  let start: string | null = null;
  let step = 1;
  for (const line of lines.slice(open + 1)) {
    const tokens = splitRow(line);
    const first = tokens[0] ?? "";
    if (/^:End(Multi)?Data$/i.test(first)) break;
    if (isCommand(first, ":Parameters")) series.variables = tokens.slice(1);
    else if (first.startsWith(":")) continue;
    else if (start === null) {
      start = `${tokens[0]} ${tokens[1] ?? "00:00:00"}`;
      if (!tokens[1]?.includes(":")) start = tokens[0];
      step = num(tokens[2]) ?? 1;
    } else {
      series.times.push(addDays(start, series.times.length * step));
      tokens.forEach((t, i) => {
        (series.values[i] ??= []).push(num(t));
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
 * Files named by `:RedirectToFile` in the given .rvt files that are not among
 * `files` with their text: left out of the list, or listed with the text still
 * to be read.
 */
export function missingRedirects(files: readonly TextFile[]): string[] {
  const wanted = files
    .filter((f) => /\.rvt$/i.test(f.filename))
    .flatMap((f) => codeLines(f.content ?? "").map(splitRow).filter((t) => isCommand(t[0], ":RedirectToFile") && t.length > 1).map((t) => t.slice(1).join(" ").replace(/\\/g, "/")));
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
