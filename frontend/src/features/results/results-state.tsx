// The Results page's shared state: its server reads, the choices the user
// makes while the page is open, and the formats and chart style it draws with.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import {
  executionQueries,
  projectQueries,
  resultsQueries,
  scoredPairs,
  settingsApi,
  settingsQueries,
  type EvaluationPeriod,
  type HydrographSeries,
  type ScoredPair,
  type SettingsResponse,
} from "@/api";
import { useModelFacts } from "@/hooks/model-facts";
import { useNotify } from "@/components/feedback/notify";
import { tellFailure } from "@/components/feedback/tell-failure";
import { useProjectPreferences } from "@/hooks/preferences";
import { periodWindow, type DateRange } from "@/lib/chart-display";
import { readChartStyle, type ChartStyle } from "@/lib/chart-style";
import {
  clampPrecision,
  formatDisplayDate,
  formatDisplayTimestamp,
  formatFixed,
  normalizeResultChartKind,
  type DataFormats,
  type ResultChartKind,
} from "@/lib/formats";
import { gaugeText, openingSelection, reconcileSelection, subbasinNamesOf, withStations, seriesText, type Transform } from "./results-view";
import { isPlainObject } from "@/lib/storage";

const NO_SERIES: HydrographSeries[] = [];
const NO_PERIODS: EvaluationPeriod[] = [];

function usePageState(projectId: string) {
  const { preferences } = useProjectPreferences(projectId);
  const vis = (preferences.visualization ?? {}) as Record<string, unknown>;
  // The same object while the formats read the same, so that what draws with them is drawn again only when they change.
  const formatsText = JSON.stringify(preferences.data_formats ?? {});
  const formats = React.useMemo(() => JSON.parse(formatsText) as DataFormats, [formatsText]);
  const precision = clampPrecision(formats.number_precision);
  const fmt = React.useCallback((v: number) => formatFixed(v, precision), [precision]);
  const num = React.useCallback((v: unknown) => (typeof v === "number" && Number.isFinite(v) ? formatFixed(v, precision) : "—"), [precision]);
  const dateText = React.useCallback((v: unknown) => formatDisplayDate(v, formats), [formats.date_format]); // eslint-disable-line react-hooks/exhaustive-deps
  const dateTimeText = React.useCallback(
    (v: unknown) => formatDisplayTimestamp(v, formats),
    [formats.date_format, formats.timestamp_format], // eslint-disable-line react-hooks/exhaustive-deps
  );

  // Style: the saved settings with the slider values being dragged laid over them.
  const [preview, setPreview] = React.useState<Record<string, unknown>>({});
  const savedStyle = React.useMemo(() => readChartStyle(vis), [JSON.stringify(vis)]); // eslint-disable-line react-hooks/exhaustive-deps
  const style: ChartStyle = React.useMemo(() => (Object.keys(preview).length ? readChartStyle({ ...vis, ...preview }) : savedStyle), [savedStyle, preview]); // eslint-disable-line react-hooks/exhaustive-deps
  const saveStyle = useStyleSaver();

  const hydroQ = useQuery(resultsQueries.hydrographs(projectId));
  const series = hydroQ.data ?? NO_SERIES;
  const executionsQ = useQuery({ ...executionQueries.projectRuns(projectId), staleTime: 15_000 });
  // The subbasin names of the .rvh files, shown beside Raven's column names: a fact the server reads, not the model's text.
  const modelFactsQ = useModelFacts(projectId);
  // Beside them, the station names real files write after "#" on their observation lines, a fact the server reads too.
  const subbasinNames = React.useMemo(
    () =>
      modelFactsQ.data?.subbasins ? withStations(subbasinNamesOf(modelFactsQ.data.subbasins), modelFactsQ.data.observation_stations ?? NO_STATIONS) : undefined,
    [modelFactsQ.data],
  );
  const seriesName = React.useCallback((variable: string) => seriesText(variable, subbasinNames), [subbasinNames]);
  const gaugeName = React.useCallback((p: ScoredPair) => gaugeText(p, subbasinNames), [subbasinNames]);
  const periodsQ = useQuery(resultsQueries.evaluationPeriods(projectId));
  const periods: readonly EvaluationPeriod[] = periodsQ.data?.periods ?? NO_PERIODS;
  const hasPeriods = periods.length > 0;

  const [period, setPeriod] = React.useState("all");
  const chosenOnce = React.useRef<string | null>(null);
  React.useEffect(() => {
    setPeriod("all");
    chosenOnce.current = null;
  }, [projectId]);
  React.useEffect(() => {
    if (chosenOnce.current === projectId || periods.length === 0) return;
    chosenOnce.current = projectId;
    setPeriod((periods.find((p) => p.name.toUpperCase() === "CALIBRATION") ?? periods[0]).name);
  }, [periods, projectId]);

  const metricsQ = useQuery(resultsQueries.metrics(projectId, hasPeriods ? period : undefined));
  const historyQ = useQuery(resultsQueries.runHistory(projectId, 10));
  const integrityQ = useQuery(resultsQueries.integrity(projectId));
  const [kind, setKind] = React.useState<ResultChartKind>(() => normalizeResultChartKind(vis.default_chart_type));
  // The catalogue repeats every series of the run; it is read only when a view needs it.
  const catalogNeeded =
    kind === "storage" || kind === "snowpack" || kind === "watershed-forcings" || kind === "explore" || (hydroQ.isSuccess && series.length === 0);
  const catalogQ = useQuery({ ...resultsQueries.seriesCatalog(projectId), enabled: catalogNeeded });
  const optionsQ = useQuery(projectQueries.outputOptions(projectId));

  // The gauge the user picked (a pair id); until then the answer's default pair.
  const pairs = React.useMemo(() => scoredPairs(metricsQ.data), [metricsQ.data]);
  const [chosenPairId, setPairId] = React.useState("");
  const defaultPairId = metricsQ.data?.default_pair_id;
  const pair: ScoredPair | undefined =
    pairs.find((p) => p.pair_id === chosenPairId && chosenPairId) ?? pairs.find((p) => p.pair_id === defaultPairId) ?? pairs[0];
  const pairId = pair ? pair.pair_id : "";

  // Until the user chooses, the selection is the default choice for the current list.
  const [chosenSeries, setSelected] = React.useState<string[] | null>(null);
  const defaults = React.useMemo(() => openingSelection(series, pairs, pair), [series, pairs, pair]);
  const selected = chosenSeries ?? defaults;
  const [secondAxis, setSecondAxis] = React.useState(false);
  const [customSecondAxis, setCustomSecondAxis] = React.useState(false);
  const [transform, setTransformState] = React.useState<Transform>("none");
  const [maWindow, setMaWindow] = React.useState("7");
  const [logScale, setLogScale] = React.useState(false);
  const [thresholdOn, setThresholdOn] = React.useState(false);
  const [thresholdText, setThresholdText] = React.useState("");
  const [range, setRange] = React.useState<DateRange>({ min: "", max: "" });
  const [customSelected, setCustomSelected] = React.useState<string[]>([]);
  const [chartHeight, setChartHeight] = React.useState(540);
  const [unitNote, setUnitNote] = React.useState(false);

  const setTransform = React.useCallback((t: Transform) => {
    setTransformState(t);
    if (t === "derivative") setLogScale(false);
  }, []);

  // A choice made on one list is carried over when the list changes.
  const prevSeries = React.useRef<readonly HydrographSeries[]>(series);
  React.useEffect(() => {
    const prev = prevSeries.current;
    prevSeries.current = series;
    if (prev === series) return;
    setSelected((sel) => (sel === null || sel.length === 0 ? null : reconcileSelection(sel, prev, series)));
  }, [series]);

  const runs = historyQ.data?.runs ?? [];
  const catalogSeries = catalogQ.data?.series ?? [];
  const hasResults = series.length > 0 || catalogSeries.length > 0 || runs.length > 0;

  const resetRange = React.useCallback(
    (bounds: DateRange | undefined) => {
      const w = bounds ? periodWindow(period, periods, bounds) : undefined;
      setRange(w ?? { min: "", max: "" });
    },
    [period, periods],
  );

  const unit = React.useMemo(() => {
    const obs = series.find((s) => s.role === "observed");
    const sim = series.find((s) => s.role === "simulated");
    return obs?.unit || sim?.unit || "m³/s";
  }, [series]);

  return {
    projectId,
    preferences,
    formats,
    fmt,
    num,
    dateText,
    dateTimeText,
    style,
    savedStyle,
    preview,
    setPreview,
    saveStyle,
    vis,
    hydroQ,
    series,
    executionsQ,
    periodsQ,
    periods,
    hasPeriods,
    period,
    setPeriod,
    metricsQ,
    historyQ,
    runs,
    integrityQ,
    catalogQ,
    catalogSeries,
    optionsQ,
    hasResults,
    kind,
    setKind,
    selected,
    setSelected,
    secondAxis,
    setSecondAxis,
    customSecondAxis,
    setCustomSecondAxis,
    transform,
    setTransform,
    maWindow,
    setMaWindow,
    logScale,
    setLogScale,
    thresholdOn,
    setThresholdOn,
    thresholdText,
    setThresholdText,
    range,
    setRange,
    resetRange,
    customSelected,
    setCustomSelected,
    pairs,
    pair,
    pairId,
    setPairId,
    seriesName,
    gaugeName,
    chartHeight,
    setChartHeight,
    unitNote,
    setUnitNote,
    unit,
  };
}

type ResultsState = ReturnType<typeof usePageState>;
const Ctx = React.createContext<ResultsState | null>(null);

export function ResultsStateProvider({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const state = usePageState(projectId);
  return <Ctx.Provider value={state}>{children}</Ctx.Provider>;
}

export function useResults(): ResultsState {
  const v = React.useContext(Ctx);
  if (!v) throw new Error("useResults must be used inside the Results page");
  return v;
}

/** Collects style changes and sends them together 800 ms after the last one; the cached settings change at once. */
function useStyleSaver() {
  const client = useQueryClient();
  const notify = useNotify();
  const pending = React.useRef<Record<string, unknown>>({});
  const timer = React.useRef<number | null>(null);
  React.useEffect(
    () => () => {
      if (timer.current !== null) window.clearTimeout(timer.current);
    },
    [],
  );
  return React.useCallback(
    (patch: Record<string, unknown>) => {
      Object.assign(pending.current, patch);
      client.setQueryData(settingsQueries.current().queryKey, (old: SettingsResponse | undefined) => {
        if (!old) return old;
        const prefs = old.preferences ?? {};
        const vis = isPlainObject(prefs.visualization) ? prefs.visualization : {};
        return { ...old, preferences: { ...prefs, visualization: { ...vis, ...patch } } };
      });
      if (timer.current !== null) window.clearTimeout(timer.current);
      timer.current = window.setTimeout(() => {
        const body = pending.current;
        pending.current = {};
        timer.current = null;
        void tellFailure(settingsApi.updatePreferences({ visualization: body }), notify, "Chart style not saved");
      }, 800);
    },
    [client, notify],
  );
}

const NO_STATIONS: readonly { subbasin_id: string; name: string }[] = [];
