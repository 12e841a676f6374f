// The Results page's own rules: which series a hydrograph shows first, how
// rows are joined and transformed, the summary and score texts, and the
// texts of the output-file preview and the run checks.
import type { HydrographSeries, IntegrityIssue, IntegrityReport, MetricValue, RunDiagnosis, ScoredPair } from "@/api";
import { dayOf, dayWithin, type ChartRow } from "@/lib/chart-display";
import { bareName, observedColumnName, observedColumnParts, subbasinText, type GaugeOfPair } from "@/lib/gauge-text";
import { isFiniteNumber } from "@/lib/numbers";

type SeriesRole = "observed" | "simulated" | "unknown";

export function seriesRole(s: { role?: string; variable: string }): SeriesRole {
  if (s.role === "observed" || s.role === "simulated") return s.role;
  const v = s.variable.toLowerCase();
  if (v.includes("observed") || v.includes(" obs")) return "observed";
  if (v.includes("simulated") || v.includes("sim") || v.includes("m3/s")) return "simulated";
  return "unknown";
}

const describe = (s: { variable?: string; unit?: string; label?: string }) => [s.variable, s.unit, s.label].filter(Boolean).join(" ").toLowerCase();

export function isFlowLike(s: { role?: string; variable?: string; unit?: string; label?: string }): boolean {
  if (s.role === "observed" || s.role === "simulated") return true;
  const t = describe(s);
  return t.includes("m3/s") || t.includes("discharge") || t.includes("streamflow") || (t.includes("flow") && !t.includes("snow"));
}

export function isForcingLike(s: { role?: string; variable?: string; unit?: string; label?: string }): boolean {
  if (s.role === "forcing") return true;
  const t = describe(s);
  return (
    t.includes("precip") ||
    t.includes("rainfall") ||
    t.includes("rain [") ||
    (t.includes("temp") && !t.includes("stream")) ||
    t.includes(" pet") ||
    t.startsWith("pet")
  );
}

export function defaultSelection(series: readonly HydrographSeries[]): string[] {
  const out: string[] = [];
  for (const s of series) if (s.role === "observed") out.push(s.variable);
  for (const s of series) if ((s.role === "simulated" || isFlowLike(s)) && !out.includes(s.variable)) out.push(s.variable);
  if (out.length) return out;
  const plain = series.filter((s) => !isForcingLike(s)).map((s) => s.variable);
  return plain.length ? plain : series.map((s) => s.variable);
}

/** After the list changed: keep the names that remain and add new flow-like ones. */
export function reconcileSelection(selected: readonly string[], previous: readonly HydrographSeries[], next: readonly HydrographSeries[]): string[] {
  const names = new Set(next.map((s) => s.variable));
  const before = new Set(previous.map((s) => s.variable));
  const kept = selected.filter((n) => names.has(n));
  for (const s of next) if (!before.has(s.variable) && isFlowLike(s) && !kept.includes(s.variable)) kept.push(s.variable);
  return kept;
}

export type Transform = "none" | "cumulative" | "derivative" | "moving_average";

export const TRANSFORMS: { id: Transform; label: string; description: string }[] = [
  { id: "none", label: "Raw", description: "Values as simulated and observed" },
  { id: "cumulative", label: "Cumulative", description: "Running total over the window" },
  { id: "derivative", label: "Rate of change", description: "Difference between time steps" },
  { id: "moving_average", label: "Moving average", description: "Smoothed over a number of steps" },
];

/** A window field's value: whole numbers of at least 1, anything else 1. */
export function windowSize(text: unknown): number {
  const n = typeof text === "number" ? text : Number(String(text ?? "").trim() || NaN);
  return Number.isFinite(n) && n >= 1 ? Math.floor(n) : 1;
}

/** The selected series side by side: one timestamp list and one value column per series. */
interface SeriesColumns {
  timestamps: readonly unknown[];
  keys: string[];
  columns: (number | null)[][];
}

/**
 * Joined by position; the shortest selected series sets the length, missing values are empty. A series' own
 * lists serve where they are already what the columns hold (answers are never changed once read).
 */
export function toColumns(series: readonly HydrographSeries[]): SeriesColumns {
  if (series.length === 0) return { timestamps: [], keys: [], columns: [] };
  const n = Math.min(...series.map((s) => s.timestamps.length));
  return {
    timestamps: series[0].timestamps.length === n ? series[0].timestamps : series[0].timestamps.slice(0, n),
    keys: series.map((s) => s.variable),
    columns: series.map((s) => {
      const values = s.values as readonly unknown[];
      let clean = values.length === n;
      for (let i = 0; clean && i < n; i++) {
        const v = values[i];
        clean = v === null || (typeof v === "number" && Number.isFinite(v));
      }
      if (clean) return values as (number | null)[];
      const col: (number | null)[] = new Array(n);
      for (let i = 0; i < n; i++) {
        const v = values[i];
        col[i] = isFiniteNumber(v) ? v : null;
      }
      return col;
    }),
  };
}

/** The rows whose day lies in [min, max]; the same columns when every row does. */
export function windowColumns(c: SeriesColumns, min: string, max: string, day: (t: unknown) => string): SeriesColumns {
  if (!min && !max) return c;
  // A plain timestamp is windowed without being cut to its day.
  const inside =
    day === dayOf
      ? (t: unknown) => dayWithin(t, min, max)
      : (t: unknown) => {
          const d = day(t);
          return (!min || d >= min) && (!max || d <= max);
        };
  const times = c.timestamps;
  // The rows kept: when they follow one another (they do in time order), each list is cut once.
  let first = -1;
  let last = -1;
  let count = 0;
  for (let i = 0; i < times.length; i++) {
    if (!inside(times[i])) continue;
    if (first < 0) first = i;
    last = i;
    count++;
  }
  if (count === c.timestamps.length) return c;
  if (count === 0 || last - first + 1 === count) {
    const from = Math.max(first, 0);
    const to = from + count;
    return { timestamps: c.timestamps.slice(from, to), keys: c.keys, columns: c.columns.map((col) => col.slice(from, to)) };
  }
  const keep: number[] = [];
  for (let i = first; i <= last; i++) if (inside(times[i])) keep.push(i);
  return { timestamps: keep.map((i) => c.timestamps[i]), keys: c.keys, columns: c.columns.map((col) => keep.map((i) => col[i])) };
}

export function transformColumns(c: SeriesColumns, transform: Transform, window = 7): SeriesColumns {
  if (transform === "none") return c;
  const n = c.timestamps.length;
  if (transform === "derivative") {
    return {
      timestamps: c.timestamps.slice(1),
      keys: c.keys,
      columns: c.columns.map((col) => {
        const out: (number | null)[] = new Array(Math.max(0, n - 1));
        for (let i = 1; i < n; i++) {
          const a = col[i];
          const b = col[i - 1];
          out[i - 1] = a !== null && b !== null ? a - b : null;
        }
        return out;
      }),
    };
  }
  if (transform === "cumulative") {
    return {
      ...c,
      columns: c.columns.map((col) => {
        let sum: number | null = null;
        return col.map((v) => {
          if (v !== null) sum = (sum ?? 0) + v;
          return sum;
        });
      }),
    };
  }
  const w = Math.max(1, Math.floor(window));
  return {
    ...c,
    columns: c.columns.map((col) => {
      const out: (number | null)[] = new Array(n);
      let sum = 0;
      let count = 0;
      for (let i = 0; i < n; i++) {
        if (col[i] !== null) {
          sum += col[i] as number;
          count++;
        }
        const drop = i - w;
        if (drop >= 0 && col[drop] !== null) {
          sum -= col[drop] as number;
          count--;
        }
        out[i] = count ? sum / count : null;
      }
      return out;
    }),
  };
}

/** Rows for the chart at the given positions, each with its timestamp and one value per key. */
export function columnRows(c: SeriesColumns, positions: readonly number[]): ChartRow[] {
  return positions.map((i) => {
    const row: ChartRow = { timestamp: c.timestamps[i] };
    c.keys.forEach((k, j) => {
      row[k] = c.columns[j][i];
    });
    return row;
  });
}

/** The axis title for a unit under a transform. */
export function transformedUnit(unit: string, transform: Transform, window: number): string {
  if (transform === "derivative") return `Δ ${unit}`;
  if (transform === "cumulative") return `Σ ${unit}`;
  if (transform === "moving_average") return `${unit} (MA-${window})`;
  return unit;
}

interface ThresholdShare {
  key: string;
  above: number;
  below: number;
}

/** Shares strictly above and at-or-below a threshold, per series with values. */
export function thresholdShares(c: SeriesColumns, threshold: number): ThresholdShare[] {
  const out: ThresholdShare[] = [];
  c.keys.forEach((key, j) => {
    let above = 0;
    let total = 0;
    for (const v of c.columns[j]) {
      if (v === null) continue;
      total++;
      if (v > threshold) above++;
    }
    if (total) out.push({ key, above: (100 * above) / total, below: (100 * (total - above)) / total });
  });
  return out;
}

// ---------- scores ----------

const metricKey = (name: string) => name.toUpperCase().replace(/R²/g, "R2").replace(/[ -]+/g, "_");

/** The first finite value whose name is or contains the key. */
export function metricValue(metrics: readonly Pick<MetricValue, "name" | "value">[] | undefined, key: string): number | undefined {
  for (const m of metrics ?? []) {
    const k = metricKey(m.name);
    if (k === key || k.includes(key)) return isFiniteNumber(m.value) ? m.value : undefined;
  }
  return undefined;
}

/** The names a model gives its subbasins: the .rvh NAME (as the server reads it) and the station named on a .rvt observation line. */
interface SubbasinNames {
  /** Subbasin id to its .rvh NAME (empty when none) and observation station (empty when none). */
  byId: Map<string, { name: string; station: string }>;
  /** .rvh NAME to subbasin id. */
  idOfName: Map<string, string>;
}

/** The names with the stations that the given observation files name added. */
export function withStations(names: SubbasinNames, stations: readonly { subbasin_id: string; name: string }[]): SubbasinNames {
  if (!stations.length) return names;
  const byId = new Map(names.byId);
  for (const { subbasin_id: id, name } of stations) {
    const station = name.trim();
    if (!station) continue;
    const known = byId.get(id) ?? { name: "", station: "" };
    if (!known.station) byId.set(id, { ...known, station });
  }
  return { byId, idOfName: names.idOfName };
}

/** The names of the subbasins the server reads from the model's .rvh files. */
export function subbasinNamesOf(subbasins: readonly { id: string; name?: string }[]): SubbasinNames {
  const byId = new Map<string, { name: string; station: string }>();
  const idOfName = new Map<string, string>();
  for (const sb of subbasins) {
    const name = !sb.name || sb.name === sb.id ? "" : sb.name.trim();
    byId.set(String(sb.id), { name, station: "" });
    if (name && !idOfName.has(name)) idOfName.set(name, String(sb.id));
  }
  return { byId, idOfName };
}

/** True when a name says no more than the subbasin id: "59", "Sub59", "sub_59", "ID=59", "Subbasin 59". */
const saysOnlyId = (name: string, id: string) => {
  const n = name.trim().toLowerCase();
  const i = id.toLowerCase();
  return n === "" || n === i || n === `id=${i}` || new RegExp(`^sub(basin)?[ _-]?${i.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")}$`).test(n);
};

/** The names beside a subbasin's label that the label does not already say. */
function namesBeside(label: string, id: string, names: SubbasinNames, repeat = false): string[] {
  const known = names.byId.get(id);
  if (!known) return [];
  const out: string[] = [];
  // The station named is that of the subbasin's first observation: not said
  // beside a second observed column of it ("(observed #2)").
  for (const n of repeat ? [known.name] : [known.name, known.station]) {
    if (n && !saysOnlyId(n, id) && n !== label && !out.includes(n)) out.push(n);
  }
  return out;
}

/** The subbasin id a Raven column label names: by its .rvh NAME, "ID=59", or "Sub59" of a known id. */
function subbasinOfLabel(label: string, names: SubbasinNames): string | undefined {
  const byName = names.idOfName.get(label);
  if (byName !== undefined) return byName;
  const m = label.match(/^(?:ID=|sub(?:basin)?[ _-]?)?(\S+)$/i);
  return m && names.byId.has(m[1]!) ? m[1] : undefined;
}

/**
 * A series' label with the subbasin or station name the model gives beside it:
 * "Sub59 (observed) [m3/s]" is "Sub59 (observed) — Nith River near Canning" when
 * the .rvt names the station; a label the model names no further stays as it is.
 */
export function seriesText(variable: string, names: SubbasinNames | undefined): string {
  const label = bareName(variable);
  if (!names) return label;
  const { gauge: core, repeat } = observedColumnParts(variable);
  const id = subbasinOfLabel(core, names);
  const beside = id === undefined ? [] : namesBeside(core, id, names, repeat !== "");
  return beside.length ? `${label} — ${beside.join(" — ")}` : label;
}

/** A gauge's name (see subbasinText) with the station name the .rvt gives it beside. */
export function gaugeText(pair: GaugeOfPair, names: SubbasinNames | undefined): string {
  const base = subbasinText(pair);
  const id = pair.subbasin_id;
  const column = observedColumnName(pair);
  const { gauge: own, repeat } = observedColumnParts(pair.observed_label);
  const beside = names && id ? namesBeside(base, id, names, repeat !== "").filter((n) => n !== column && n !== own) : [];
  return beside.length ? `${base} — ${beside.join(" — ")}` : base;
}

/** The two columns of a scored pair. */
type PairColumns = Pick<ScoredPair, "observed_label" | "simulated_column">;
/** A scored pair's gauge and scores. */
type ScoredGauge = GaugeOfPair & { metrics: readonly Pick<MetricValue, "name" | "value">[] };

/**
 * The pair whose series the chart shows: of the pairs with both series plotted,
 * the chosen one when it is among them, else the first; none when none is plotted.
 */
export function plottedPair<P extends PairColumns>(pairs: readonly P[], selected: readonly string[], chosen?: P): P | undefined {
  const plotted = pairs.filter((p) => selected.includes(p.observed_label) && selected.includes(p.simulated_column));
  return plotted.find((p) => p === chosen) ?? plotted[0];
}

/** The series a chart opens on: the first few gauged pairs, else the flow series (at most six lines either way). */
export function openingSelection(series: readonly HydrographSeries[], pairs: readonly PairColumns[], firstPair?: PairColumns): string[] {
  const names = new Set(series.map((s) => s.variable));
  const ordered = firstPair ? [firstPair, ...pairs.filter((p) => p !== firstPair)] : [...pairs];
  const out: string[] = [];
  for (const p of ordered) {
    if (out.length >= 6) break;
    const o = p.observed_label;
    const sim = p.simulated_column;
    if (!names.has(o) || !names.has(sim)) continue;
    for (const n of [o, sim]) if (!out.includes(n)) out.push(n);
  }
  // Observed series first, as the default choice lists them.
  const inOrder = series.filter((s) => out.includes(s.variable));
  if (out.length) return [...inOrder.filter((s) => s.role === "observed"), ...inOrder.filter((s) => s.role !== "observed")].map((s) => s.variable);
  return defaultSelection(series).slice(0, 6);
}

/** "Subbasin 1: NSE 0.5112 · KGE 0.6 · PBIAS -3 · 2 more in Fit" of the pair shown (the first by default); none without any of the three. */
export function summaryLine(pairs: readonly ScoredGauge[], format: (n: number) => string, shown?: ScoredGauge): string | undefined {
  const first = shown ?? pairs[0];
  if (!first) return undefined;
  const parts: string[] = [];
  for (const key of ["NSE", "KGE", "PBIAS"]) {
    const v = metricValue(first.metrics, key);
    if (v !== undefined) parts.push(`${key} ${format(v)}`);
  }
  if (!parts.length) return undefined;
  const more = pairs.length > 1 ? ` · ${pairs.length - 1} more in Fit` : "";
  return `${subbasinText(first)}: ${parts.join(" · ")}${more}`;
}

export const counted = (n: number, word: string, plural = `${word}s`) => `${n} ${n === 1 ? word : plural}`;

/** The water-balance closure in one line: each finite term, in a fixed order. */
export function closureDigest(closure: Readonly<Record<string, number | null>> | null | undefined, format: (n: number) => string): string {
  const c = closure ?? {};
  const parts: string[] = [];
  if (isFiniteNumber(c.mb_error_final)) parts.push(`MB error ${format(c.mb_error_final)} mm`);
  if (isFiniteNumber(c.storage_delta)) parts.push(`Δstorage ${format(c.storage_delta)} mm`);
  if (isFiniteNumber(c.cum_inputs_final)) parts.push(`Cum. in ${format(c.cum_inputs_final)} mm`);
  if (isFiniteNumber(c.cum_outflow_final)) parts.push(`Cum. out ${format(c.cum_outflow_final)} mm`);
  if (isFiniteNumber(c.cum_losses_final)) parts.push(`ET ${format(c.cum_losses_final)} mm`);
  return parts.join(" · ");
}

/**
 * The scores of one gauge in a metrics answer: that pair's own scores; the
 * answer's default scores only when the gauge is the default pair or none is
 * asked for; none when the answer did not score that gauge.
 */
export function gaugeScores<M extends Pick<MetricValue, "name" | "value">>(
  report: { metrics: readonly M[]; default_pair_id: string | null; pair_metrics: readonly { pair_id: string; metrics: readonly M[] }[] } | undefined,
  pairId: string,
): readonly M[] | undefined {
  if (!report) return undefined;
  if (!pairId) return report.metrics;
  const own = report.pair_metrics.find((p) => p.pair_id === pairId);
  if (own) return own.metrics;
  return report.default_pair_id === pairId ? report.metrics : undefined;
}

/** A simulated option shown without its trailing flow unit. */
export const optionText = (name: string) => name.replace(/\s*\[m3\/s\]$/i, "");

// ---------- output files ----------

const PREVIEW_LINE_LIMIT = 2500;
const TABLE_ROW_LIMIT = 200;

/** Lines at LF or CRLF; the newline that ends the last line opens no further line. */
export function splitLines(content: string): string[] {
  if (content === "") return [];
  const all = content.split(/\r?\n/);
  if (all[all.length - 1] === "") all.pop();
  return all;
}

export function previewLines(content: string): { lines: string[]; truncated: boolean } {
  const all = splitLines(content);
  if (all.length <= PREVIEW_LINE_LIMIT) return { lines: all, truncated: false };
  return { lines: all.slice(0, PREVIEW_LINE_LIMIT), truncated: true };
}

export function previewTable(content: string, ext: "csv" | "tsv"): { header: string[]; rows: string[][]; total: number } | undefined {
  const lines = content.split(/\r?\n/).filter((l) => l.trim() !== "");
  if (!lines.length) return undefined;
  const sep = ext === "tsv" ? "\t" : ",";
  const cells = (l: string) => l.split(sep).map((c) => c.trim());
  const header = cells(lines[0]).map((h, i) => h || `Column ${i + 1}`);
  return { header, rows: lines.slice(1, 1 + TABLE_ROW_LIMIT).map(cells), total: lines.length - 1 };
}

export const sizeInKb = (size: number) => `${(size / 1024).toFixed(1)} KB`;
export const sizeText = (size: number) => (size < 1024 ? `${size} B` : sizeInKb(size));

// ---------- run checks ----------

export type CheckState = "ok" | "warn" | "bad" | "neutral";
export interface CheckRow {
  id: string;
  state: CheckState;
  title: string;
  detail?: string;
}

/** The rows of the last run's checks from the diagnose answer. */
export function lastRunRows(report: RunDiagnosis): CheckRow[] {
  const log = report.raven_log;
  const errors = log?.error_count ?? 0;
  const warnings = log?.warning_count ?? 0;
  const advisories = log?.advisory_count ?? 0;
  const raven: CheckRow =
    errors > 0
      ? { id: "raven", state: "bad", title: `Raven reported ${counted(errors, "error")}` }
      : warnings > 0
        ? { id: "raven", state: "warn", title: `Raven reported ${counted(warnings, "warning")}` }
        : { id: "raven", state: "ok", title: "Raven reported no errors or warnings" };
  if (errors + warnings + advisories > 0)
    raven.detail = `${counted(advisories, "advisory", "advisories")} as well. Each one is listed in the console's Problems tab.`;
  const hydro = report.hydrograph_analysis;
  const balance = report.water_balance_analysis.balance_error;
  const rows: CheckRow[] = [
    raven,
    hydro.has_negative_flows
      ? { id: "flows", state: "bad", title: "Some simulated flows are negative" }
      : { id: "flows", state: "ok", title: "No negative flows" },
    hydro.has_nan_values
      ? { id: "missing", state: "warn", title: "The hydrograph has missing values" }
      : { id: "missing", state: "ok", title: "No missing values in the hydrograph" },
    report.water_balance_analysis.has_negative_storage
      ? { id: "storage", state: "bad", title: "Storage goes negative" }
      : { id: "storage", state: "ok", title: "No negative storage" },
    !isFiniteNumber(balance)
      ? { id: "balance", state: "neutral", title: "Water balance not checked", detail: "Add WatershedStorage output to the run to check it." }
      : {
          id: "balance",
          state: Math.abs(balance) > 1 ? "warn" : "ok",
          title: Math.abs(balance) > 1 ? "The water balance does not close" : "The water balance closes",
          detail: `Largest mass-balance error ${balance.toFixed(3)} mm (from WatershedStorage.csv).`,
        },
    report.numerical_stability.has_non_finite_values
      ? { id: "numbers", state: "bad", title: "Infinite or not-a-number values in the output" }
      : { id: "numbers", state: "ok", title: "No infinite or not-a-number values" },
  ];
  report.findings.forEach((f, i) => rows.push({ id: `finding-${i}`, state: "warn", title: f }));
  return rows;
}

export function lastRunDescription(rows: readonly CheckRow[]): string {
  const n = rows.filter((r) => r.state === "warn" || r.state === "bad").length;
  if (n === 0) return "All checks passed on the output Raven wrote.";
  return `${counted(n, "check")} ${n === 1 ? "needs" : "need"} attention.`;
}

const TAG = /^(ERROR|WARNING|ADVISORY|DEBUG)\s*:/i;

/** A Raven message split into its lower-case tag and the rest; no tag when it has none. */
export function splitTag(message: string): { tag?: string; rest: string } {
  const m = message.match(TAG);
  return m ? { tag: m[1].toLowerCase(), rest: message.slice(m[0].length).trimStart() } : { rest: message };
}

export interface Notice {
  id: string;
  severity: string;
  source: string;
  message: string;
  file?: string;
  preview: { severity?: string; message: string }[];
}

/** The notices of an integrity report; Raven's own error file is left to the checks. */
export function integrityNotices(report: IntegrityReport | undefined): Notice[] {
  if (!report) return [];
  const raw: Pick<IntegrityIssue, "severity" | "source" | "message" | "file" | "preview">[] =
    report.issues.length > 0 ? report.issues : report.warnings.map((w) => ({ severity: "warning", source: "output", message: w, file: "", preview: [] }));
  const out: Notice[] = raw
    .filter((i) => i.source !== "raven_errors")
    .map((i, pos) => ({
      id: `${i.source}|${i.file}|${pos}|${i.message}`,
      severity: i.severity,
      source: i.source,
      message: i.message,
      file: i.file || undefined,
      preview: i.preview,
    }));
  if (!report.ready && raw.length === 0)
    out.push({ id: "output||0|incomplete", severity: "warning", source: "output", message: "Results output discovery is incomplete.", preview: [] });
  return out;
}

/**
 * What keeps a storage, snowpack or forcings chart empty: with the output file it
 * would come from already written (a run prefix allowed), that these charts do not
 * read it; else the given text saying what to generate.
 */
export function missingOutputText(filenames: readonly string[], wanted: string, otherwise: string): string {
  const found = filenames.find((f) => f === wanted || f.endsWith(`_${wanted}`));
  return found ? `${found} is in the output, but this chart does not draw its columns. Open it under Output files.` : otherwise;
}
