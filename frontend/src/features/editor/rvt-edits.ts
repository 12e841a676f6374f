// The gauges, observation stations and inline forcing rows of an .rvt as the
// form shows them, and the form's edits: values are rewritten in place,
// gauges, stations and data rows are added and removed as whole lines, and a
// new data row also counts itself into its block's header.
import { blockPlace, insertLines, removeLines, usesCrlf, wordsOf } from "./line-edits";
import type { DataCatalogAnswer } from "@/api";
import { readRvtForm, type RvtFormView, type RvtSeries } from "@/lib/model-text";
import { splitLines, writeSlots, type Slot } from "./visual-forms";

export { observationStamp, readObservationValues, readRvtForm, type RvtSeries, type RvtStation } from "@/lib/model-text";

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
  const s = readRvtForm(text).series;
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
  return like !== undefined
    ? /^[ \t]*/.exec(template)![0] + values.join(comma ? "," : " ") + (comma && /,\s*$/.test(template) ? "," : "")
    : indent + values.join(" ");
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
  const s = readRvtForm(text).series;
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
  const s = readRvtForm(text).series;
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
  const added = rows.map(
    (r) =>
      seriesRow(
        lines,
        s,
        first,
        variables.map((v) => String(pick(r, v))),
      ) + cr,
  );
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
  const s = readRvtForm(text).series;
  const row = s?.rows[k];
  if (!s || !row) return text;
  const count = s.header?.count;
  const out =
    count && /^\d+$/.test(count.value) && Number(count.value) > 0 ? writeSlots(text, [{ slot: count, value: String(Number(count.value) - 1) }]) : text;
  return removeLines(out, [row.line]);
}

/** Where new gauges go: after the last gauge, else before the first station, else before a closing `:End`. */
function gaugePlace(text: string, view: RvtFormView): number {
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
  const view = readRvtForm(text);
  if (view.gauges.some((g) => g.end < 0)) return text;
  const taken = new Set(view.gauges.map((g) => g.name?.value));
  let k = view.gauges.length + 1;
  while (taken.has(`Gauge_${k}`)) k++;
  return insertLines(text, gaugePlace(text, view), gaugeBlock(`Gauge_${k}`, file));
}

export function removeGauge(text: string, index: number): string {
  const g = readRvtForm(text).gauges[index];
  if (!g || g.end < 0) return text;
  return removeLines(
    text,
    Array.from({ length: g.end - g.start + 1 }, (_, i) => g.start + i),
  );
}

/** Sets a gauge setting such as :Latitude; a gauge without the line gets one after its `:Gauge` line. */
export function setGaugeSetting(text: string, index: number, command: "Latitude" | "Longitude" | "Elevation", value: string): string {
  const g = readRvtForm(text).gauges[index];
  if (!g) return text;
  const slot = g[command.toLowerCase() as "latitude" | "longitude" | "elevation"];
  if (slot) return writeSlots(text, [{ slot, value }]);
  return insertLines(text, g.start + 1, [`  :${command.padEnd(15)}${value}`]);
}

/** Renames a gauge; a bare `:Gauge` line gets the name after it. */
export function setGaugeName(text: string, index: number, typed: string): string {
  const name = typed.trim().replace(/\s+/g, "_");
  const g = readRvtForm(text).gauges[index];
  if (!g || !name) return text;
  if (g.name) return writeSlots(text, [{ slot: g.name, value: name }]);
  const at = wordsOf(splitLines(text)[g.start]!, g.start)[0]!;
  return writeSlots(text, [{ slot: { ...at, from: at.to, value: "" }, value: ` ${name}` }]);
}

/** Appends a station: a `:RedirectToFile` line after the last station, else before a closing `:End`. */
export function addStation(text: string, file = "observed_flow.tb0"): string {
  const view = readRvtForm(text);
  const last = view.stations[view.stations.length - 1];
  if (last && last.end < 0) return text;
  return insertLines(text, last ? last.end + 1 : blockPlace(text), [`:RedirectToFile ${file}`]);
}

export function removeStation(text: string, index: number): string {
  const st = readRvtForm(text).stations[index];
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
export function attachApplied(view: RvtFormView, req: AttachRequest): boolean {
  const same = (s: Slot | null) => s !== null && baseName(s.value) === baseName(req.filename);
  return req.role === "forcing" ? view.gauges.some((g) => same(g.redirect) || same(g.ensim)) : view.stations.some((s) => same(s.file));
}

/**
 * Points the model at an attached file: forcing goes to the first gauge (its
 * redirect, or a new one; a gauge with inline data keeps it and a new gauge
 * reads the file), observations to the first station's file, else a new one.
 */
export function applyAttach(text: string, req: AttachRequest): string {
  const view = readRvtForm(text);
  if (attachApplied(view, req)) return text;
  if (req.role === "forcing") {
    const g = view.gauges[0];
    if (!g) return addGauge(text, req.filename);
    if (g.redirect) return writeSlots(text, [{ slot: g.redirect, value: req.filename }]);
    // A gauge whose series stand inline or in a .tb0 keeps them; the attached file goes to a new gauge.
    if (g.series || g.ensim || g.end < 0) return addGauge(text, req.filename);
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
  return (data?.files ?? []).flatMap((f) =>
    f.name ? [{ name: f.name, location: f.location, inModelDir: f.in_model_dir, label: `${f.name} (${f.location}/)` }] : [],
  );
}
