// The gauges, observation stations and inline forcing rows of an .rvt as the
// form shows them, and the form's edits: values are rewritten in place,
// gauges, stations and data rows are added and removed as whole lines, and a
// new data row also counts itself into its block's header.
import { blockPlace, insertLines, removeLines, usesCrlf, wordsOf } from "./line-edits";
import { rvtFileRole, type RvtRole } from "@/lib/model-kinds";
import type { DataCatalogAnswer } from "@/api";
import { splitLines, writeSlots, type Slot } from "./visual-forms";

export interface RvtSeries {
  /** Lines of `:MultiData` and `:EndMultiData` (-1 when it never closes). */
  start: number;
  end: number;
  /** The first line of the block: start date, start time, interval in days, number of rows. */
  header: { line: number; date: Slot; time: Slot; interval: Slot; count: Slot | null } | null;
  variables: string[];
  /** The line of `:Parameters`, after which the rows start. */
  parametersLine: number;
  rows: { line: number; cells: Slot[] }[];
}

interface RvtGauge {
  start: number;
  end: number;
  /** The gauge's name after `:Gauge`; null when it has none. */
  name: Slot | null;
  latitude: Slot | null;
  longitude: Slot | null;
  elevation: Slot | null;
  redirect: Slot | null;
  series: RvtSeries | null;
}

export interface RvtStation {
  /** A `:RedirectToFile` line at the top level, or an `:ObservationData` block. */
  kind: "redirect" | "block";
  start: number;
  end: number;
  type: Slot | null;
  station: Slot | null;
  file: Slot | null;
}

interface RvtView {
  role: RvtRole;
  gauges: RvtGauge[];
  stations: RvtStation[];
  /** The inline forcing series: a fragment's own block, else the first gauge's. */
  series: RvtSeries | null;
}

const first = (w: Slot[]) => (w[0]?.value ?? "").toLowerCase();

function readSeries(lines: string[], start: number): RvtSeries {
  const s: RvtSeries = { start, end: -1, header: null, variables: [], parametersLine: start, rows: [] };
  for (let n = start + 1; n < lines.length; n++) {
    const w = wordsOf(lines[n]!, n);
    const f = first(w);
    if (f === ":endmultidata") {
      s.end = n;
      break;
    }
    if (!f) continue;
    if (f === ":parameters") {
      s.variables = w.slice(1).map((c) => c.value.toUpperCase());
      s.parametersLine = n;
    } else if (f.startsWith(":")) {
      // :Units, :StationName and the like
    } else if (!s.header && /^\d{4}-\d{2}-\d{2}$/.test(w[0]!.value) && w.length >= 3) {
      s.header = { line: n, date: w[0]!, time: w[1]!, interval: w[2]!, count: w[3] ?? null };
    } else s.rows.push({ line: n, cells: w });
  }
  return s;
}

export function readRvtView(text: string): RvtView {
  const lines = splitLines(text);
  const view: RvtView = { role: rvtFileRole(text), gauges: [], stations: [], series: null };
  for (let n = 0; n < lines.length; n++) {
    const w = wordsOf(lines[n]!, n);
    const f = first(w);
    if (f === ":gauge") {
      const g: RvtGauge = { start: n, end: -1, name: w[1] ?? null, latitude: null, longitude: null, elevation: null, redirect: null, series: null };
      for (n = n + 1; n < lines.length; n++) {
        const gw = wordsOf(lines[n]!, n);
        const gf = first(gw);
        if (gf === ":endgauge") {
          g.end = n;
          break;
        }
        if (gf === ":latitude") g.latitude = gw[1] ?? null;
        else if (gf === ":longitude") g.longitude = gw[1] ?? null;
        else if (gf === ":elevation") g.elevation = gw[1] ?? null;
        else if (gf === ":redirecttofile") g.redirect = gw[1] ?? null;
        else if (gf === ":multidata") {
          g.series = readSeries(lines, n);
          if (g.series.end < 0) break;
          n = g.series.end;
        }
      }
      view.gauges.push(g);
      if (g.end < 0) break;
    } else if (f === ":multidata") {
      const s = readSeries(lines, n);
      view.series ??= s;
      if (s.end < 0) break;
      n = s.end;
    } else if (f === ":observationdata") {
      const st: RvtStation = { kind: "block", start: n, end: -1, type: w[1] ?? null, station: w[2] ?? null, file: null };
      for (n = n + 1; n < lines.length; n++) {
        const ow = wordsOf(lines[n]!, n);
        if (first(ow) === ":endobservationdata") {
          st.end = n;
          break;
        }
        if (first(ow) === ":redirecttofile") st.file = ow[1] ?? null;
      }
      view.stations.push(st);
      if (st.end < 0) break;
    } else if (f === ":redirecttofile") {
      view.stations.push({ kind: "redirect", start: n, end: n, type: null, station: null, file: w[1] ?? null });
    }
  }
  view.series ??= view.gauges.find((g) => g.series)?.series ?? null;
  return view;
}

/** Column of each shown variable in a series' rows; -1 when the series lacks it. */
export function seriesColumns(s: RvtSeries): { precip: number; tempMax: number; tempMin: number } {
  const at = (...names: string[]) => s.variables.findIndex((v) => names.includes(v));
  return { precip: at("PRECIP"), tempMax: at("TEMP_MAX", "TEMP_DAILY_MAX"), tempMin: at("TEMP_MIN", "TEMP_DAILY_MIN") };
}

/** Date and time of row `k`: the header's start plus k intervals, as plain calendar date-times. */
export function rowStamp(s: RvtSeries, k: number): { date: string; time: string } {
  const date = s.header?.date.value ?? "2000-01-01";
  const time = s.header?.time.value ?? "00:00:00";
  const interval = Number(s.header?.interval.value);
  const days = Number.isFinite(interval) && interval > 0 ? interval : 1;
  const [h = 0, m = 0, sec = 0] = time.split(":").map(Number);
  const base = Date.parse(`${date}T00:00:00Z`);
  if (!Number.isFinite(base)) return { date, time };
  const at = new Date(base + ((h * 60 + m) * 60 + sec) * 1000 + Math.round(k * days * 86_400_000));
  return { date: at.toISOString().slice(0, 10), time: at.toISOString().slice(11, 19) };
}

/**
 * Appends a data row with 0 for every variable, shaped like the last row, and
 * raises the row count of the block's header.
 */
export function addDataRow(text: string): string {
  const s = readRvtView(text).series;
  if (!s || s.end < 0) return text;
  const lines = splitLines(text);
  const values = (s.variables.length ? s.variables : ["PRECIP", "TEMP_MAX", "TEMP_MIN"]).map(() => "0");
  const last = s.rows[s.rows.length - 1];
  const count = s.header?.count;
  let out = text;
  if (count && /^\d+$/.test(count.value)) out = writeSlots(out, [{ slot: count, value: String(Number(count.value) + 1) }]);
  return insertLines(out, last ? last.line + 1 : s.end, [seriesRow(lines, s, last?.line, values)]);
}

/** A data line of `s` holding `values`, shaped like the row at line `like` (the indentation of `:Parameters` without one). */
function seriesRow(lines: string[], s: RvtSeries, like: number | undefined, values: string[]): string {
  const indent = /^[ \t]*/.exec(lines[s.parametersLine] ?? "")![0];
  const template = like === undefined ? "" : lines[like]!.replace(/\r$/, "");
  // The row before gives the indentation and the separator; a trailing comma stays.
  const comma = template.includes(",");
  return like !== undefined ? /^[ \t]*/.exec(template)![0] + values.join(comma ? "," : " ") + (comma && /,\s*$/.test(template) ? "," : "") : indent + values.join(" ");
}

interface CsvRow {
  date: string;
  time: string;
  precip: number;
  tempMax: number;
  tempMin: number;
}

const TIME = /^\d{1,2}:\d{2}(:\d{2})?$/;
const asNumber = (w: string | undefined) => (w !== undefined && w.trim() !== "" && Number.isFinite(Number(w)) ? Number(w) : null);

/**
 * The forcing rows of a CSV or text file: each line that is not blank and
 * does not start with "#" is split at commas and blanks, and one of at least
 * three items is a row of date, time (when the second item is one, else
 * "00:00:00"), precipitation, maximum and minimum temperature; a value that
 * is not a number reads as 0. A line none of whose values is a number is a
 * column heading, and a line starting with ":" a Raven command; both are
 * passed over.
 */
export function parseCsvRows(text: string): CsvRow[] {
  const rows: CsvRow[] = [];
  for (const line of splitLines(text)) {
    const t = line.trim();
    if (!t || t.startsWith("#") || t.startsWith(":")) continue;
    const items = t.split(/[\s,]+/).filter(Boolean);
    if (items.length < 3) continue;
    const timed = TIME.test(items[1]!);
    const values = items.slice(timed ? 2 : 1, timed ? 5 : 4);
    if (!values.some((v) => asNumber(v) !== null)) continue;
    const [precip, tempMax, tempMin] = [0, 1, 2].map((i) => asNumber(values[i]) ?? 0) as [number, number, number];
    rows.push({ date: items[0]!, time: timed ? items[1]! : "00:00:00", precip, tempMax, tempMin });
  }
  return rows;
}

/** Whether the file has an inline series the form can write rows into. */
export function hasWritableSeries(text: string): boolean {
  const s = readRvtView(text).series;
  return Boolean(s && s.end >= 0);
}

/**
 * Replaces the rows of the inline series with `rows`: the old data lines go,
 * the new ones stand where the first of them stood, shaped like it, with the
 * values in the order of the block's variables (0 for one the form does not
 * show). The header's row count follows, and a header start takes the first
 * row's date and time so the rows keep their own dates. A file without a
 * closed inline series, or no rows at all, leaves the text as it is.
 */
export function replaceDataRows(text: string, rows: CsvRow[]): string {
  const s = readRvtView(text).series;
  if (!s || s.end < 0 || !rows.length) return text;
  const variables = s.variables.length ? s.variables : ["PRECIP", "TEMP_MAX", "TEMP_MIN"];
  const pick = (r: CsvRow, v: string) =>
    v === "PRECIP" ? r.precip : v === "TEMP_MAX" || v === "TEMP_DAILY_MAX" ? r.tempMax : v === "TEMP_MIN" || v === "TEMP_DAILY_MIN" ? r.tempMin : 0;
  const h = s.header;
  const slots: { slot: Slot; value: string }[] = [];
  if (h?.count && /^\d+$/.test(h.count.value)) slots.push({ slot: h.count, value: String(rows.length) });
  if (h && /^\d{4}-\d{2}-\d{2}$/.test(rows[0]!.date) && /^\d{2}:\d{2}:\d{2}$/.test(rows[0]!.time)) {
    slots.push({ slot: h.date, value: rows[0]!.date }, { slot: h.time, value: rows[0]!.time });
  }
  const lines = splitLines(slots.length ? writeSlots(text, slots) : text);
  const first = s.rows[0]?.line;
  const cr = usesCrlf(text) ? "\r" : "";
  const added = rows.map((r) => seriesRow(lines, s, first, variables.map((v) => String(pick(r, v)))) + cr);
  const gone = new Set(s.rows.map((r) => r.line));
  const at = first ?? s.end;
  const out: string[] = [];
  lines.forEach((line, n) => {
    if (n === at) out.push(...added);
    if (!gone.has(n)) out.push(line);
  });
  return out.join("\n");
}

/** Removes data row `k` and counts it out of the header. */
export function removeDataRow(text: string, k: number): string {
  const s = readRvtView(text).series;
  const row = s?.rows[k];
  if (!s || !row) return text;
  const count = s.header?.count;
  const out = count && /^\d+$/.test(count.value) && Number(count.value) > 0 ? writeSlots(text, [{ slot: count, value: String(Number(count.value) - 1) }]) : text;
  return removeLines(out, [row.line]);
}

/** Where new gauges go: after the last gauge, else before the first station, else before a closing `:End`. */
function gaugePlace(text: string, view: RvtView): number {
  const last = view.gauges[view.gauges.length - 1];
  if (last && last.end >= 0) return last.end + 1;
  const station = view.stations[0];
  return station ? station.start : blockPlace(text);
}

function gaugeBlock(name: string, file: string): string[] {
  return [`:Gauge ${name}`, "  :Latitude       45.0000", "  :Longitude      -75.0000", "  :Elevation      100.0", `  :RedirectToFile ${file}`, ":EndGauge"];
}

/** Appends a gauge named "Gauge_" and its number, reading "forcing_data.tb0". */
export function addGauge(text: string, file = "forcing_data.tb0"): string {
  const view = readRvtView(text);
  if (view.gauges.some((g) => g.end < 0)) return text;
  const taken = new Set(view.gauges.map((g) => g.name?.value));
  let k = view.gauges.length + 1;
  while (taken.has(`Gauge_${k}`)) k++;
  return insertLines(text, gaugePlace(text, view), gaugeBlock(`Gauge_${k}`, file));
}

export function removeGauge(text: string, index: number): string {
  const g = readRvtView(text).gauges[index];
  if (!g || g.end < 0) return text;
  return removeLines(
    text,
    Array.from({ length: g.end - g.start + 1 }, (_, i) => g.start + i),
  );
}

/** Sets a gauge setting such as :Latitude; a gauge without the line gets one after its `:Gauge` line. */
export function setGaugeSetting(text: string, index: number, command: "Latitude" | "Longitude" | "Elevation", value: string): string {
  const g = readRvtView(text).gauges[index];
  if (!g) return text;
  const slot = g[command.toLowerCase() as "latitude" | "longitude" | "elevation"];
  if (slot) return writeSlots(text, [{ slot, value }]);
  return insertLines(text, g.start + 1, [`  :${command.padEnd(15)}${value}`]);
}

/** Renames a gauge; a bare `:Gauge` line gets the name after it. */
export function setGaugeName(text: string, index: number, typed: string): string {
  const name = typed.trim().replace(/\s+/g, "_");
  const g = readRvtView(text).gauges[index];
  if (!g || !name) return text;
  if (g.name) return writeSlots(text, [{ slot: g.name, value: name }]);
  const at = wordsOf(splitLines(text)[g.start]!, g.start)[0]!;
  return writeSlots(text, [{ slot: { ...at, from: at.to, value: "" }, value: ` ${name}` }]);
}

/** Appends a station: a `:RedirectToFile` line after the last station, else before a closing `:End`. */
export function addStation(text: string, file = "observed_flow.tb0"): string {
  const view = readRvtView(text);
  const last = view.stations[view.stations.length - 1];
  if (last && last.end < 0) return text;
  return insertLines(text, last ? last.end + 1 : blockPlace(text), [`:RedirectToFile ${file}`]);
}

export function removeStation(text: string, index: number): string {
  const st = readRvtView(text).stations[index];
  if (!st || st.end < 0) return text;
  return removeLines(
    text,
    Array.from({ length: st.end - st.start + 1 }, (_, i) => st.start + i),
  );
}

export const OBSERVATION_TYPES = [
  { value: "HYDROGRAPH", label: "Streamflow (Hydrograph)" },
  { value: "STAGE", label: "Water Level (Stage)" },
  { value: "RESERVOIR_STAGE", label: "Reservoir stage" },
  { value: "RESERVOIR_INFLOW", label: "Reservoir inflow" },
];

export interface AttachRequest {
  role: "forcing" | "observation";
  filename: string;
}

const baseName = (p: string) => p.replace(/\\/g, "/").split("/").pop() ?? p;

/** Whether the model already reads the attached file in that role. */
export function attachApplied(view: RvtView, req: AttachRequest): boolean {
  const same = (s: Slot | null) => s !== null && baseName(s.value) === baseName(req.filename);
  return req.role === "forcing" ? view.gauges.some((g) => same(g.redirect)) : view.stations.some((s) => same(s.file));
}

/**
 * Points the model at an attached file: forcing goes to the first gauge (its
 * redirect, or a new one; a gauge with inline data keeps it and a new gauge
 * reads the file), observations to the first station's file, else a new one.
 */
export function applyAttach(text: string, req: AttachRequest): string {
  const view = readRvtView(text);
  if (attachApplied(view, req)) return text;
  if (req.role === "forcing") {
    const g = view.gauges[0];
    if (!g) return addGauge(text, req.filename);
    if (g.redirect) return writeSlots(text, [{ slot: g.redirect, value: req.filename }]);
    if (g.series || g.end < 0) return addGauge(text, req.filename);
    return insertLines(text, g.end, [`  :RedirectToFile ${req.filename}`]);
  }
  const st = view.stations.find((s) => s.file);
  if (st?.file) return writeSlots(text, [{ slot: st.file, value: req.filename }]);
  return addStation(text, req.filename);
}

export interface CatalogFile {
  name: string;
  location: string;
  inModelDir: boolean;
  /** How the chooser lists a file outside the model input folder. */
  label: string;
}

/** The files of a data catalogue answer, as the data file chooser offers them. */
export function catalogFiles(data: DataCatalogAnswer | undefined): CatalogFile[] {
  return (data?.files ?? []).flatMap((f) => (f.name ? [{ name: f.name, location: f.location, inModelDir: f.in_model_dir, label: `${f.name} (${f.location}/)` }] : []));
}

/** The values of an `:ObservationData` block as the form shows them: the first row's date and each value. */
interface ObservationValues {
  type: string;
  station: string;
  units: string;
  /** The block's first line: start date, start time, interval (days) and count. */
  startDate: string;
  startTime: string;
  intervalDays: number;
  count: number;
  values: { line: number; value: string }[];
}

export function readObservationValues(text: string, station: RvtStation): ObservationValues | null {
  if (station.kind !== "block") return null;
  const lines = splitLines(text);
  const head = wordsOf(lines[station.start]!, station.start);
  const stop = station.end < 0 ? lines.length : station.end;
  let header: Slot[] | null = null;
  const values: ObservationValues["values"] = [];
  for (let n = station.start + 1; n < stop; n++) {
    const w = wordsOf(lines[n]!, n);
    if (!w.length || w[0]!.value.startsWith(":")) continue;
    if (!header) header = w;
    else for (const c of w) values.push({ line: n, value: c.value });
  }
  if (!header) return null;
  return {
    type: head[1]?.value ?? "",
    station: head[2]?.value ?? "",
    units: head[3]?.value ?? "",
    startDate: header[0]?.value ?? "",
    startTime: header[1]?.value ?? "",
    intervalDays: Number(header[2]?.value),
    count: Number(header[3]?.value),
    values,
  };
}

/** The date and time of the value at `index` of an observation block, for intervals of whole days or parts of one. */
export function observationStamp(obs: ObservationValues, index: number): string {
  const [y, m, d] = obs.startDate.split(/[-/]/).map(Number);
  const [hh, mm, ss] = (obs.startTime || "00:00:00").split(":").map((x) => Number(x) || 0);
  if (!y || !m || !d || !Number.isFinite(obs.intervalDays)) return "";
  const t = Date.UTC(y, m - 1, d, hh, mm, Math.floor(ss ?? 0)) + Math.round(index * obs.intervalDays * 86_400_000);
  const iso = new Date(t).toISOString();
  return `${iso.slice(0, 10)} ${iso.slice(11, 19)}`;
}
