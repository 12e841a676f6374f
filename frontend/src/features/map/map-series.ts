// What a map popup knows beyond the feature itself: the subbasin relations of
// the .rvh overlaid with the attributes of the model's shape files, the time
// series a feature is matched to (run hydrographs, the series catalogue or a
// forcing file of the model), the evaluation-period choice and the texts of
// the popup chart.
import type { CatalogueSeries, EvaluationPeriod, HydrographSeries } from "@/api";
import { dayOf, periodLabel, type DateRange } from "@/lib/chart-display";
import type { MapLayer, MapModel } from "@/lib/map-layers";
import { findRedirected, readForcingSeries, readRvtView, thinIndices, type TextFile } from "@/lib/model-text";

type Props = Record<string, unknown>;
/** Whether a feature property holds something to show. */
export const present = (v: unknown) => v !== undefined && v !== null && String(v) !== "";
const text = (v: unknown) => (present(v) ? String(v) : undefined);
/** The first of these properties that holds something. */
export const firstOf = (p: Props, keys: readonly string[]) => keys.map((k) => p[k]).find(present);
/** A property as a number: NaN for a blank or anything else. */
export const asNumber = (v: unknown) => (typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN);
const finite = (v: unknown) => (Number.isFinite(asNumber(v)) ? asNumber(v) : undefined);

// ---------- subbasin relations ----------

export interface SubbasinRelation {
  id: string;
  name: string;
  downstreamId?: string;
  reachLengthKm?: number;
  gauged?: boolean;
  /** m² */
  drainageArea?: number;
  /** m */
  perimeter?: number;
  outletLat?: number;
  outletLng?: number;
  spatialUnit?: string;
  upstream: string[];
}

export type Relations = Map<string, SubbasinRelation>;

const isShapeLayer = (layer: Pick<MapLayer, "id">) => layer.id.startsWith("model_geojson_");

/**
 * The model's subbasins (every subbasin of the .rvh files it reads), overlaid
 * with what the shape files say of each (name, downstream id, drainage area,
 * perimeter, outlet, spatial unit); each relation's upstream list is then
 * rebuilt from the downstream ids.
 */
export function subbasinRelations(subbasins: MapModel["subbasins"], layers: readonly MapLayer[]): Relations {
  const relations: Relations = new Map();
  for (const s of subbasins) {
    relations.set(s.id, { id: s.id, name: s.name, downstreamId: s.downstreamId, reachLengthKm: s.reachLength ?? undefined, gauged: s.gauged, upstream: [] });
  }
  for (const layer of layers.filter(isShapeLayer)) {
    for (const f of layer.geojson.features) {
      const p = f.properties ?? {};
      const id = text(firstOf(p, ["SubId", "subbasin_id"]));
      if (id === undefined) continue;
      const before = relations.get(id);
      relations.set(id, {
        ...before,
        id,
        name: text(firstOf(p, ["rvhName", "name"])) ?? before?.name ?? id,
        downstreamId: text(firstOf(p, ["DowSubId", "Downstream"])) ?? before?.downstreamId,
        drainageArea: finite(firstOf(p, ["BasArea", "Area"])) ?? before?.drainageArea,
        perimeter: finite(p.Shape_STLe) ?? before?.perimeter,
        outletLat: finite(p.outletLat) ?? before?.outletLat,
        outletLng: finite(p.outletLng) ?? before?.outletLng,
        spatialUnit: text(p.SU_ID) ?? before?.spatialUnit,
        upstream: [],
      });
    }
  }
  for (const r of relations.values()) {
    const down = r.downstreamId;
    if (down !== undefined && down !== "" && down !== "-1" && relations.has(down)) relations.get(down)!.upstream.push(r.id);
  }
  return relations;
}

/** The relation of a feature: by its subbasin id, else by its spatial unit. */
export function relationOf(p: Props, relations: Relations): SubbasinRelation | undefined {
  const id = text(firstOf(p, ["SubId", "subbasin_id"]));
  if (id !== undefined && relations.has(id)) return relations.get(id);
  const unit = text(firstOf(p, ["SU_ID", "su_id", "spatial_unit_id"]));
  if (unit === undefined) return undefined;
  for (const r of relations.values()) if (r.spatialUnit === unit) return r;
  return undefined;
}

/** The feature's properties with the missing subbasin attributes taken from its relation. */
export function withRelation(p: Props, r: SubbasinRelation | undefined): Props {
  if (!r) return p;
  const from: Props = {
    SubId: r.id,
    subbasin_id: r.id,
    rvhName: r.name,
    DowSubId: r.downstreamId,
    BasArea: r.drainageArea,
    SU_ID: r.spatialUnit,
    Shape_STLe: r.perimeter,
    outletLat: r.outletLat,
    outletLng: r.outletLng,
  };
  const out: Props = { ...p };
  for (const [k, v] of Object.entries(from)) if (!present(out[k]) && present(v)) out[k] = v;
  return out;
}

/** Which layers fill their features from the relations. */
export const fillsFromRelation = (layer: Pick<MapLayer, "id">) => layer.id === "subbasin_nodes" || isShapeLayer(layer);

// ---------- series inputs ----------

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

// ---------- matching ----------

const normalise = (s: string) => s.toLowerCase().replace(/[^a-z0-9]/g, "");

/** The normalised tokens that name a feature, without repeats. */
function featureTokens(p: Props, shape: boolean): string[] {
  const words: string[] = [];
  for (const k of ["name", "rvhName", "subbasin_name", "subbasin_id", "SubId", "external_file", "station_id", "variables"]) {
    if (present(p[k])) words.push(...String(p[k]).split(/[,/_\s-]+/));
  }
  if (shape) for (const k of ["rvhName", "SubId"]) if (present(p[k])) words.push(String(p[k]));
  return [...new Set(words.map(normalise).filter(Boolean))];
}

const score = (tokens: readonly string[], haystack: string) => {
  const h = normalise(haystack);
  return tokens.reduce((sum, t) => (h.includes(t) ? sum + t.length : sum), 0);
};

/** The best-scoring hydrograph series, of the given role when one is asked for; none when nothing scores. */
function matchHydrograph(series: readonly HydrographSeries[], tokens: readonly string[], role?: string): HydrographSeries | undefined {
  let best: HydrographSeries | undefined;
  let bestScore = 0;
  for (const s of series) {
    if (role !== undefined && s.role !== role) continue;
    const sc = score(tokens, `${s.variable}|${s.source}|${s.role}`);
    if (sc > bestScore) [best, bestScore] = [s, sc];
  }
  return best;
}

/**
 * The best catalogue series for the tokens. A preferred role counts only for
 * a series the tokens name, so a feature is never shown another one's series.
 */
function matchCatalogue(series: readonly CatalogueSeries[], tokens: readonly string[], preferredRoles: readonly string[] = []): CatalogueSeries | undefined {
  let best: CatalogueSeries | undefined;
  let bestScore = 0;
  for (const s of series) {
    const named = score(tokens, [s.label, s.variable, s.file, s.id, s.source].join("|"));
    if (named === 0) continue;
    const sc = named + (preferredRoles.includes(s.role) ? 1000 : 0);
    if (sc > bestScore) [best, bestScore] = [s, sc];
  }
  return best;
}

// ---------- previews ----------

interface PreviewSeries {
  title: string;
  role: string;
  unit?: string;
  labels: string[];
  values: (number | null)[];
}

export interface SeriesPreview {
  heading: string;
  series: PreviewSeries[];
}

const usable = (s: Pick<PreviewSeries, "labels" | "values">) => s.labels.length > 0 && s.values.some((v) => v !== null);

function headingOf(role: string): string {
  if (role === "observed" || role === "simulated") return "Hydrograph";
  if (role === "forcing") return "Forcing time series";
  if (role === "storage") return "Storage time series";
  return "Time series";
}

const preview = (series: PreviewSeries[]): SeriesPreview => ({ heading: headingOf(series[0]?.role ?? ""), series });
const fromSeries = (s: HydrographSeries, title: string): PreviewSeries => ({ title, role: s.role, unit: s.unit, labels: s.timestamps, values: s.values });

function forcingColumn(variables: readonly string[], variable: string, position: number): number {
  const names = variables.map((v) => v.toUpperCase());
  const v = variable.toUpperCase();
  const exact = names.indexOf(v);
  if (exact >= 0) return exact;
  const find = (re: RegExp) => names.findIndex((n) => re.test(n));
  let i = -1;
  if (v === "PRECIP") i = find(/^PRECIP|^RAIN/);
  else if (v === "TEMP_MAX" || v === "TEMP_DAILY_MAX") i = find(/^TEMP_(DAILY_)?MAX$/);
  else if (v === "TEMP_MIN" || v === "TEMP_DAILY_MIN") i = find(/^TEMP_(DAILY_)?MIN$/);
  if (i >= 0) return i;
  // Otherwise the first variable reads the precipitation, the second the maximum temperature.
  i = position === 0 ? find(/^PRECIP|^RAIN/) : find(/^TEMP_(DAILY_)?MAX$/);
  return i >= 0 ? i : Math.min(position, Math.max(0, variables.length - 1));
}

/**
 * A forcing file of the model as one or two series: the first variable titled
 * "{title} · {variable}", a second one in degC. `variables` is the given
 * comma-separated list (empty means PRECIP); without one, the first gauge's of the file.
 */
function forcingFilePreview(fileName: string, files: readonly TextFile[], variables: string | undefined, title: string): PreviewSeries[] | null {
  const name = fileName.trim();
  if (!/\.rvt$/i.test(name)) return null;
  const file = findRedirected(files, name);
  const data = file?.content ? readForcingSeries(file.content) : null;
  if (!file || !data) return null;
  let wanted: string[];
  if (variables !== undefined)
    wanted = variables
      .split(",")
      .map((v) => v.trim())
      .filter(Boolean);
  else wanted = readRvtView(file.filename, file.content ?? "", files).gauges[0]?.variables ?? [];
  if (wanted.length === 0) wanted = ["PRECIP"];
  return wanted.slice(0, 2).map((v, k) => ({
    title: k === 0 ? `${title} · ${v}` : v,
    role: "forcing",
    ...(k === 1 ? { unit: "degC" } : {}),
    labels: data.times,
    values: data.values[forcingColumn(data.variables, v, k)] ?? [],
  }));
}

export interface PreviewInputs {
  hydrographs: readonly HydrographSeries[];
  catalogue: readonly CatalogueSeries[];
  files: readonly TextFile[];
}

const OBS_SIM = ["observed", "simulated"];
const catalogueTitle = (s: CatalogueSeries) => s.label || s.variable;

/** The series a feature's popup shows, or none. `p` holds the properties after the relation fill. */
export function featureSeriesPreview(layer: Pick<MapLayer, "id">, p: Props, inputs: PreviewInputs): SeriesPreview | null {
  const shape = isShapeLayer(layer);
  const tokens = featureTokens(p, shape);
  const catalogueSeries = (s: CatalogueSeries | undefined) => (s ? fromSeries(s, catalogueTitle(s)) : undefined);
  const done = (list: (PreviewSeries | undefined)[]) => {
    const kept = list.filter((s): s is PreviewSeries => s !== undefined);
    return kept.length && usable(kept[0]) ? preview(kept) : null;
  };

  if (layer.id === "meteo_gauges") {
    const forcing = forcingFilePreview(str(p.external_file), inputs.files, str(p.variables), text(p.name) ?? "Gauge");
    if (forcing && usable(forcing[0])) return preview(forcing);
    const extra = [p.name, p.external_file].filter(present).map((v) => normalise(String(v)));
    const found = matchCatalogue(inputs.catalogue, [...new Set([...tokens, ...extra.filter(Boolean)])]);
    if (found) return done([catalogueSeries(found)]);
  } else if (layer.id === "observation_sites" || layer.id === "subbasin_nodes") {
    const name = text(p.name) ?? text(p.rvhName);
    const obs = matchHydrograph(inputs.hydrographs, tokens, "observed");
    const sim = matchHydrograph(inputs.hydrographs, tokens, "simulated");
    if (obs && usable(fromSeries(obs, ""))) {
      const second = sim && usable(fromSeries(sim, "")) ? fromSeries(sim, `${sim.variable} (simulated)`) : undefined;
      return preview([fromSeries(obs, `${name ?? obs.variable} (observed)`), ...(second ? [second] : [])]);
    }
    if (sim && usable(fromSeries(sim, ""))) return preview([fromSeries(sim, `${name ?? sim.variable} (simulated)`)]);
    const found = catalogueSeries(matchCatalogue(inputs.catalogue, tokens, OBS_SIM));
    if (found && usable(found)) return preview([found]);
    const file = (str(p.external_file) || str(p.linked_files)).split(",")[0] ?? "";
    const forcing = forcingFilePreview(file, inputs.files, undefined, name ?? "Observation");
    if (forcing && usable(forcing[0])) return preview(forcing);
  } else if (layer.id === "hru_points" || shape) {
    const sim = matchHydrograph(inputs.hydrographs, tokens, "simulated");
    if (sim) return done([fromSeries(sim, sim.variable)]);
    const found = matchCatalogue(inputs.catalogue, tokens, OBS_SIM);
    if (found) return done([catalogueSeries(found)]);
  } else return null;

  const any = matchHydrograph(inputs.hydrographs, tokens);
  if (any) return done([fromSeries(any, any.variable)]);
  return done([catalogueSeries(matchCatalogue(inputs.catalogue, tokens, OBS_SIM))]);
}

/**
 * The series catalogue's entries of a run's hydrographs, as the server lists
 * them: "hydro-<position>", labelled by the variable, the file its source.
 */
export function catalogueOfHydrographs(series: readonly HydrographSeries[]): CatalogueSeries[] {
  return series.map((s, k) => ({ ...s, id: `hydro-${k}`, label: s.variable, file: s.source }));
}

// ---------- periods ----------

export const ALL_PERIODS = "all";

/** The choices of the period switch: "All", then one per period. */
export function periodChoices(periods: readonly EvaluationPeriod[]): { value: string; label: string }[] {
  return [{ value: ALL_PERIODS, label: "All" }, ...periods.map((p) => ({ value: p.name, label: periodLabel(p) }))];
}

/** The choice when a project's periods first arrive: CALIBRATION when there is one, else the first. */
export function firstPeriodChoice(periods: readonly EvaluationPeriod[]): string {
  if (periods.length === 0) return ALL_PERIODS;
  return (periods.find((p) => p.name.toUpperCase() === "CALIBRATION") ?? periods[0]).name;
}

/** True for a label "YYYY-MM-DD hh…", a day and a time of day, as a run's hydrographs hold them. */
const isDayAndTime = (t: unknown): t is string =>
  typeof t === "string" && t.length > 11 && t.charCodeAt(10) === 32 && t.charCodeAt(4) === 45 && t.charCodeAt(7) === 45;

/**
 * First and last day of all hydrograph time labels; none when there are none.
 * Labels of a day and a time sort as text in time order, so of those only the
 * earliest and the latest are read as dates (a ten-year hourly run holds
 * 87,600 of them a series); when either cannot be read, every label is.
 */
export function allSpan(series: readonly HydrographSeries[]): DateRange | undefined {
  let min: string | undefined;
  let max: string | undefined;
  const take = (t: unknown) => {
    const d = dayOf(t);
    if (d === "") return;
    if (min === undefined || d < min) min = d;
    if (max === undefined || d > max) max = d;
  };
  let first: string | undefined;
  let last: string | undefined;
  for (const s of series)
    for (const t of s.timestamps) {
      if (!isDayAndTime(t)) take(t);
      else {
        if (first === undefined || t < first) first = t;
        if (last === undefined || t > last) last = t;
      }
    }
  if (first !== undefined && last !== undefined) {
    if (!Number.isNaN(Date.parse(first)) && !Number.isNaN(Date.parse(last))) {
      take(first);
      take(last);
    } else for (const s of series) for (const t of s.timestamps) if (isDayAndTime(t)) take(t);
  }
  return min !== undefined && max !== undefined ? { min, max } : undefined;
}

/** The days a choice covers: "All" the span of the data; a period its dates, each held within that span. */
export function periodSpan(choice: string, periods: readonly EvaluationPeriod[], all: DateRange | undefined): DateRange | undefined {
  const p = choice === ALL_PERIODS ? undefined : periods.find((x) => x.name === choice);
  if (!p) return all;
  const start = dayOf(p.start);
  const end = dayOf(p.end);
  if (!start || !end) return all;
  if (!all) return { min: start, max: end };
  const span = { min: start > all.min ? start : all.min, max: end < all.max ? end : all.max };
  // A period wholly outside the data keeps its own dates (and shows no samples).
  return span.min <= span.max ? span : { min: start, max: end };
}

type ChartRow = { time: string } & Record<string, string | number | null>;

/**
 * The chart rows of a preview: the samples within the span, by the main
 * series' time labels (the second series joined on the same labels), thinned
 * to at most `max` rows, always keeping the last.
 */
export function previewRows(series: readonly PreviewSeries[], span: DateRange | undefined, max = 120): ChartRow[] {
  const [main, ...rest] = series;
  if (!main) return [];
  const inSpan = (t: string) => {
    if (!span) return true;
    const d = dayOf(t);
    return d >= span.min && d <= span.max;
  };
  const others = rest.map((s) => new Map(s.labels.map((t, i) => [t, s.values[i] ?? null])));
  const rows: ChartRow[] = [];
  main.labels.forEach((t, i) => {
    if (!inSpan(t)) return;
    const row: ChartRow = { time: t, [main.title]: main.values[i] ?? null };
    rest.forEach((s, k) => (row[s.title] = others[k].get(t) ?? null));
    rows.push(row);
  });
  return thinIndices(rows.length, max).map((i) => rows[i]);
}

// ---------- chart texts ----------

/** A tick of the time axis: a dated label as its year and month, others at most 12 characters. */
export function timeTick(label: unknown): string {
  const t = str(label);
  const dated = t.match(/^(\d{4}-\d{2})-\d{2}/);
  if (dated) return dated[1];
  return t.length <= 12 ? t : `${t.slice(0, 12)}…`;
}

/** A tick label: up to 12 characters as it is, one starting with a date as that date, else cut. */
export function shortTick(label: unknown): string {
  const t = str(label);
  if (t.length <= 12) return t;
  const dated = t.match(/^\d{4}-\d{2}-\d{2}/);
  return dated ? dated[0] : `${t.slice(0, 12)}…`;
}

/** A value tick: no decimals from 1,000 up, one from 10 up, else two. */
export function valueTick(v: unknown): string {
  const n = asNumber(v);
  if (!Number.isFinite(n)) return "";
  const a = Math.abs(n);
  return n.toFixed(a >= 1000 ? 0 : a >= 10 ? 1 : 2);
}

/** A tooltip value with at most three decimals; "—" for a gap. */
export function tooltipNumber(v: unknown): string {
  return typeof v === "number" && Number.isFinite(v) ? String(Number(v.toFixed(3))) : "—";
}

// ---------- popup size ----------

export const POPUP_WIDTH = 360;
export const CHART_HEIGHT = 280;

/** A popup width held within 340 px and 90 % of the window (the window's share wins on a narrow window). */
export function clampPopupWidth(width: number, windowWidth: number): number {
  const hi = Math.floor(windowWidth * 0.9);
  const lo = Math.min(340, hi);
  return Math.round(Math.min(hi, Math.max(lo, width)));
}

export const clampChartHeight = (height: number) => Math.round(Math.min(520, Math.max(180, height)));
