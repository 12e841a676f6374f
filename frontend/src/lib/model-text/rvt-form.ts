// The gauges, observation stations and inline forcing rows of an .rvt as the
// .rvt form shows them, each value with its place in the text, and the values
// of an `:ObservationData` block.
import { rvtFileRole, type RvtRole } from "../model-kinds";
import { splitLines, wordsOf, type Slot } from "./tokens";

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

export interface RvtFormGauge {
  start: number;
  end: number;
  /** The gauge's name after `:Gauge`; null when it has none. */
  name: Slot | null;
  latitude: Slot | null;
  longitude: Slot | null;
  elevation: Slot | null;
  redirect: Slot | null;
  /** The `.tb0` file of an `:EnsimTimeSeries` line, which holds the gauge's series. */
  ensim: Slot | null;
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

export interface RvtFormView {
  role: RvtRole;
  gauges: RvtFormGauge[];
  stations: RvtStation[];
  /** The inline forcing series: a fragment's own block, else the first gauge's. */
  series: RvtSeries | null;
}

/** The file a command names: its words after the command, joined by one blank as Raven joins them, over their whole span. */
function argumentSlot(w: Slot[]): Slot | null {
  if (w.length < 2) return null;
  return {
    line: w[1]!.line,
    from: w[1]!.from,
    to: w[w.length - 1]!.to,
    value: w
      .slice(1)
      .map((x) => x.value)
      .join(" "),
  };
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

export function readRvtForm(text: string): RvtFormView {
  const lines = splitLines(text);
  const view: RvtFormView = { role: rvtFileRole(text), gauges: [], stations: [], series: null };
  for (let n = 0; n < lines.length; n++) {
    const w = wordsOf(lines[n]!, n);
    const f = first(w);
    if (f === ":gauge") {
      const g: RvtFormGauge = {
        start: n,
        end: -1,
        name: w[1] ?? null,
        latitude: null,
        longitude: null,
        elevation: null,
        redirect: null,
        ensim: null,
        series: null,
      };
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
        else if (gf === ":redirecttofile") g.redirect = argumentSlot(gw);
        else if (gf === ":ensimtimeseries") g.ensim = argumentSlot(gw);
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
        if (first(ow) === ":redirecttofile") st.file = argumentSlot(ow);
      }
      view.stations.push(st);
      if (st.end < 0) break;
    } else if (f === ":redirecttofile") {
      view.stations.push({ kind: "redirect", start: n, end: n, type: null, station: null, file: argumentSlot(w) });
    }
  }
  view.series ??= view.gauges.find((g) => g.series)?.series ?? null;
  return view;
}

/** The values of an `:ObservationData` block as the form shows them: the first row's date and each value. */
export interface ObservationValues {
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
