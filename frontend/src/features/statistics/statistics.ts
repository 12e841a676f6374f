// Rules of the Statistics view: its catalogue of analyses, the remembered
// options, when an analysis can run, how typed numbers are read and how the
// numbers of results are written.
import type { CalibrationSessionRecord, CataloguePair, CatalogueSeries, SentDates, SeriesCatalog, TrendTest } from "@/api";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import { DEFAULT_METRIC } from "@/lib/metric-catalogue";
import { isFiniteNumber } from "@/lib/numbers";
import { isPlainObject } from "@/lib/storage";

type AnalysisInput = "series" | "any" | "calibration" | "pair";

interface StatisticsAnalysis {
  id: string;
  label: string;
  shortLabel: string;
  category: string;
  description: string;
  input: AnalysisInput;
  customValues: boolean;
}

export const STATISTICS_ANALYSES: readonly StatisticsAnalysis[] = [
  {
    id: "frequency",
    label: "Frequency analysis",
    shortLabel: "Frequency",
    category: "extremes",
    description: "Flood return levels from annual maxima or peaks over a threshold, with fitted distributions and confidence intervals.",
    input: "series",
    customValues: true,
  },
  {
    id: "trends",
    label: "Trend detection",
    shortLabel: "Trends",
    category: "trends",
    description: "Test yearly or monthly values for monotonic trends, Sen slopes and change points.",
    input: "series",
    customValues: true,
  },
  {
    id: "uncertainty",
    label: "Uncertainty quantification",
    shortLabel: "Uncertainty",
    category: "uncertainty",
    description: "Bootstrap confidence intervals for a series or model performance metric.",
    input: "any",
    customValues: true,
  },
  {
    id: "glue",
    label: "GLUE",
    shortLabel: "GLUE",
    category: "calibration",
    description:
      "Behavioural parameter sets from the runs of a calibration, scored by the chosen metric. Approximate: the runs are a search path, not a random prior sample.",
    input: "calibration",
    customValues: false,
  },
  {
    id: "prediction",
    label: "Prediction intervals",
    shortLabel: "Prediction",
    category: "uncertainty",
    description: "Bands around the simulated flow from the model's own errors, widening as flow rises.",
    input: "pair",
    customValues: false,
  },
  {
    id: "parameter",
    label: "Calibration trajectory",
    shortLabel: "Parameters",
    category: "calibration",
    description: "Spread and correlation of the parameter values a calibration search visited. Not a posterior distribution.",
    input: "calibration",
    customValues: false,
  },
  {
    id: "performance",
    label: "Performance summary",
    shortLabel: "Performance",
    category: "summary",
    description: "NSE, KGE, RMSE, and related metrics with an observed vs simulated scatter plot.",
    input: "pair",
    customValues: false,
  },
  {
    id: "descriptive",
    label: "Descriptive statistics",
    shortLabel: "Descriptive",
    category: "summary",
    description: "Mean, spread, skew, and histogram for any numeric series.",
    input: "series",
    customValues: true,
  },
];

/** An unknown id gives the first analysis. */
export function statisticsAnalysis(id: unknown): StatisticsAnalysis {
  return STATISTICS_ANALYSES.find((a) => a.id === id) ?? STATISTICS_ANALYSES[0];
}

export const TREND_AGGREGATIONS = [
  { value: "annual_mean", label: "Annual mean", seriesName: "Annual mean", needsDates: true },
  { value: "annual_max", label: "Annual maximum", seriesName: "Annual maximum", needsDates: true },
  { value: "annual_min7", label: "Annual 7-day low flow", seriesName: "Annual 7-day low", needsDates: true },
  { value: "monthly_mean", label: "Monthly mean", seriesName: "Monthly mean", needsDates: true },
  { value: "none", label: "Every value (not advised for daily data)", seriesName: "Values", needsDates: false },
] as const;

export const TREND_TEST_LABELS: Record<TrendTest, string> = {
  mann_kendall: "Mann-Kendall",
  sens_slope: "Sen's slope",
  pettitt: "Pettitt change point",
  seasonal_mk: "Seasonal Mann-Kendall",
};
export const TREND_TESTS: readonly TrendTest[] = ["mann_kendall", "sens_slope", "pettitt", "seasonal_mk"];

/** The performance summary's lines: each metric the answer holds, as it names it and in its order, to four places. */
export const performanceRows = (metrics: Readonly<Record<string, number | null | undefined>>): [string, string][] =>
  Object.entries(metrics).map(([name, v]) => [name, isFiniteNumber(v) ? v.toFixed(4) : "—"]);
const GLUE_KEEP_FRACTIONS = ["0.05", "0.1", "0.2", "0.5"] as const;

export const FREQUENCY_DISTRIBUTIONS: Record<string, readonly { value: string; label: string }[]> = {
  annual_maximum: [
    { value: "auto", label: "Best fit (lowest AIC)" },
    { value: "gev", label: "GEV" },
    { value: "gumbel", label: "Gumbel" },
    { value: "lp3", label: "Log-Pearson III" },
    { value: "empirical", label: "None (from the record)" },
  ],
  pot: [
    { value: "auto", label: "Best fit (lowest AIC)" },
    { value: "gpd", label: "Generalized Pareto" },
    { value: "exponential", label: "Exponential" },
    { value: "empirical", label: "None (from the record)" },
  ],
};

/** The stored distribution when the method offers it, else "auto". */
export function distributionInUse(method: string, stored: string): string {
  const options = FREQUENCY_DISTRIBUTIONS[method] ?? FREQUENCY_DISTRIBUTIONS.annual_maximum;
  return options.some((o) => o.value === stored) ? stored : "auto";
}

// ---- Preferences ----

export const STATISTICS_PREFS_KEY = "tarnlight-statistics-prefs";

export interface StatisticsPrefs {
  chartHeight: number;
  inputMode: string;
  frequency: {
    distribution: string;
    method: string;
    waterYear: boolean;
    returnPeriods: string;
    minSeparationDays: string;
    minCompleteness: string;
  };
  uncertainty: {
    mode: string;
    metric: string;
    bootstrapMethod: string;
    statistic: string;
    confidenceLevel: string;
    nBootstrap: string;
    blockLength: string;
  };
  trends: { tests: string[]; alpha: string; aggregation: string };
  prediction: { lowerLevel: string; upperLevel: string };
  glue: { metric: string; keepFraction: string };
}

export type PrefsGroup = "frequency" | "uncertainty" | "trends" | "prediction" | "glue";

export const DEFAULT_STATISTICS_PREFS: StatisticsPrefs = {
  chartHeight: 280,
  inputMode: "project",
  frequency: {
    distribution: "auto",
    method: "annual_maximum",
    waterYear: false,
    returnPeriods: "2, 5, 10, 25, 50, 100",
    minSeparationDays: "7",
    minCompleteness: "90",
  },
  uncertainty: {
    mode: "model-bootstrap",
    metric: DEFAULT_METRIC,
    bootstrapMethod: "percentile",
    statistic: "mean",
    confidenceLevel: "0.95",
    nBootstrap: "1000",
    blockLength: "",
  },
  trends: { tests: ["mann_kendall", "sens_slope", "pettitt"], alpha: "0.05", aggregation: "annual_mean" },
  prediction: { lowerLevel: "0.05", upperLevel: "0.95" },
  glue: { metric: DEFAULT_METRIC, keepFraction: "0.1" },
};

const GROUPS: PrefsGroup[] = ["frequency", "uncertainty", "trends", "prediction", "glue"];

export function mergeStatisticsPrefs(stored: unknown): StatisticsPrefs {
  const base = structuredClone(DEFAULT_STATISTICS_PREFS);
  if (!isPlainObject(stored)) return base;
  const merged: Record<string, unknown> = { ...base, ...stored };
  for (const g of GROUPS) {
    const s = stored[g];
    merged[g] = isPlainObject(s) ? { ...base[g], ...s } : base[g];
  }
  const glue = merged.glue as Record<string, unknown>;
  delete glue.thresholdQuantile;
  if (!(GLUE_KEEP_FRACTIONS as readonly unknown[]).includes(glue.keepFraction)) glue.keepFraction = base.glue.keepFraction;
  const h = stored.chartHeight;
  merged.chartHeight = typeof h === "number" && Number.isFinite(h) ? Math.min(420, Math.max(180, h)) : base.chartHeight;
  return merged as unknown as StatisticsPrefs;
}

export function parseStatisticsPrefs(text: string | null): StatisticsPrefs {
  if (text === null) return mergeStatisticsPrefs(undefined);
  try {
    return mergeStatisticsPrefs(JSON.parse(text));
  } catch {
    return mergeStatisticsPrefs(undefined);
  }
}

export const customValuesKey = (projectId: string) => `statistics_custom_${projectId}`;

// ---- Readiness ----

interface ReadinessInput {
  analysis: string;
  inputMode: string;
  valueCount: number;
  hasPair: boolean;
  hasCalibration: boolean;
}

interface Readiness {
  ready: boolean;
  message?: string;
}

export function analysisReadiness({ analysis, inputMode, valueCount, hasPair, hasCalibration }: ReadinessInput): Readiness {
  const a = statisticsAnalysis(analysis);
  const custom = inputMode === "custom";
  if (custom && !a.customValues) return { ready: false, message: `${a.label} requires project data. Switch to Project data or choose a different analysis.` };
  if (a.input === "pair" && !hasPair) return { ready: false, message: "Select an observed/simulated pair from project data." };
  if (a.input === "calibration" && !hasCalibration) return { ready: false, message: "Select a calibration session from Calibration, then return here." };
  if (a.input === "series" && valueCount === 0 && !custom) return { ready: false, message: "Select a project series with numeric values." };
  if (a.input === "any" && !custom && valueCount === 0 && !hasPair) return { ready: false, message: "Select a project series, or an observed/simulated pair." };
  if (custom && valueCount === 0) return { ready: false, message: "Paste at least one valid numeric value." };
  return { ready: true };
}

// ---- Typed numbers ----

/** The decimal number that a text starts with, else null. */
export function leadingNumber(text: string): number | null {
  const v = Number.parseFloat(text);
  return Number.isFinite(v) ? v : null;
}

/** The whole number of a text's leading digits, else null. */
export function leadingInteger(text: string): number | null {
  const m = /^\s*(\d+)/.exec(text);
  return m ? Number.parseInt(m[1], 10) : null;
}

const DEFAULT_RETURN_PERIODS = [2, 5, 10, 25, 50, 100];

export function parseReturnPeriods(text: string): number[] {
  const periods = text
    .split(/[\s,]+/)
    .map((piece) => Number.parseFloat(piece))
    .filter((v) => Number.isFinite(v) && v > 0);
  return periods.length > 0 ? periods : [...DEFAULT_RETURN_PERIODS];
}

/** The levels of the prediction bands from the typed lower and upper quantiles. */
export function predictionConfidenceLevels(lowerText: string, upperText: string): number[] {
  const lower = leadingNumber(lowerText);
  const upper = leadingNumber(upperText);
  if (lower === null || upper === null || !(lower < upper)) return [0.9];
  if (lower >= 0.5 && upper >= 0.5) {
    const levels = [...new Set([lower, upper])].filter((v) => v > 0 && v < 1).sort((a, b) => a - b);
    return levels.length > 0 ? levels : [0.9];
  }
  const width = Math.round((upper - lower) * 1000) / 1000;
  if (!(width > 0 && width < 1)) return [0.9];
  return [Math.min(0.99, Math.max(0.01, width))];
}

// ---- Number texts ----

/** Return levels and interval ends. */
export function formatLevel(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  const m = Math.abs(value);
  if (m >= 1000) return Math.round(value).toLocaleString();
  return value.toFixed(m >= 10 ? 1 : 2);
}

/** An exceedance probability as a yearly chance in percent. */
export function formatChance(prob: unknown): string {
  if (typeof prob !== "number" || !Number.isFinite(prob)) return "—";
  const p = prob * 100;
  const m = Math.abs(p);
  return `${p.toFixed(m >= 10 ? 0 : m >= 1 ? 1 : 2)}%`;
}

export function formatSlope(value: number): string {
  if (value === 0) return "0";
  const m = Math.abs(value);
  if (m >= 100) return value.toFixed(1);
  if (m >= 1) return value.toFixed(3);
  return value.toPrecision(3);
}

/** Numbers of the GLUE parameter table. */
export function formatParameterValue(value: unknown): string {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  const m = Math.abs(value);
  if (value !== 0 && (m >= 1000 || m < 0.001)) return value.toExponential(3);
  return value.toPrecision(4);
}

/** A return period as the chart's axis writes it. */
export function formatPeriod(period: number): string {
  if (period >= 10) return period.toFixed(0);
  return String(Number(period.toFixed(2)));
}

export const RETURN_PERIOD_TICKS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1000];

// ---- Calibrations ----

const ALGORITHM_NAMES: Record<string, string> = {
  DDS: "DDS",
  GA: "Genetic algorithm",
  "OSTRICH-DDS": "Ostrich DDS",
  "OSTRICH-SCE": "Ostrich SCE-UA",
  "OSTRICH-PSO": "Ostrich PSO",
};

export function calibrationLabel(
  entry: Pick<CalibrationSessionRecord, "calibration_id"> & Partial<Pick<CalibrationSessionRecord, "algorithm" | "created_at" | "status">>,
  formats: DataFormats = {},
): string {
  const algorithm =
    typeof entry.algorithm === "string" && entry.algorithm ? (ALGORITHM_NAMES[entry.algorithm.toUpperCase()] ?? entry.algorithm) : "Calibration";
  const created = typeof entry.created_at === "string" ? new Date(entry.created_at) : undefined;
  const when = created && !Number.isNaN(created.getTime()) ? formatDisplayDateTime(created, formats) : entry.calibration_id.slice(0, 8);
  const parts = [algorithm, when];
  if (typeof entry.status === "string" && entry.status) parts.push(entry.status);
  return parts.join(" · ");
}

/** True when some timestamp holds a date such as 2004-05. */
export function hasDatedTimestamps(timestamps: readonly string[]): boolean {
  return timestamps.some((t) => /\d{4}-\d{2}/.test(t));
}

// ---- Project data ----

/** The pairs and series of the series catalogue an analysis can take. */
export type AnalysisCatalog = Pick<SeriesCatalog, "pairs" | "series">;

/** The catalogue before the server has answered, or when it cannot. */
export const NO_CATALOG: AnalysisCatalog = { pairs: [], series: [] };

/** The calibrations before the server has answered. */
export const NO_SESSIONS: CalibrationSessionRecord[] = [];

export type CatalogSelection = { kind: "pair"; pair: CataloguePair } | { kind: "series"; series: CatalogueSeries };

/** The entry of an id, pairs first; else none. */
export function findSelection(catalog: AnalysisCatalog, id: string | null | undefined): CatalogSelection | null {
  if (!id) return null;
  const pair = catalog.pairs.find((p) => p.id === id);
  if (pair) return { kind: "pair", pair };
  const series = catalog.series.find((s) => s.id === id);
  return series ? { kind: "series", series } : null;
}

export function defaultSelectionId(catalog: AnalysisCatalog): string | undefined {
  return catalog.pairs[0]?.id ?? catalog.series[0]?.id;
}

/** The numbers of a series that count as values. */
export const numericCount = (values: readonly unknown[]) => values.filter((v) => typeof v === "number" && Number.isFinite(v)).length;

/** The address the launcher opens: the analysis, its data, and a run at once. */
export function statisticsLaunchUrl(projectId: string, tab: string, inputMode: string, selectedId: string | undefined): string {
  const q = new URLSearchParams({ tab, source: inputMode, run: "1" });
  if (inputMode === "project" && selectedId) q.set(selectedId.startsWith("pair:") ? "pairId" : "seriesId", selectedId);
  return `/project/${encodeURIComponent(projectId)}/statistics?${q.toString()}`;
}

const DATE_TEXT = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2}):(\d{2}))?$/;

function secondsOf(text: string): number | null {
  const m = DATE_TEXT.exec(text);
  if (!m) return null;
  const [, y, mo, d, h = "0", mi = "0", s = "0"] = m;
  return Date.UTC(Number(y), Number(mo) - 1, Number(d), Number(h), Number(mi), Number(s)) / 1000;
}

/**
 * The dates of a request: a series on a regular grid (every time one whole
 * number of steps after the one before) goes as its first date and step,
 * with the gaps of the grid as pairs (value index, steps missing before it)
 * in `time_gaps`; the server writes the dates out again (Raven's midnight
 * rows without their time come back as "hh:mm:ss" 00:00:00, the same
 * instant), so a long hourly run with missing hours stays under the request
 * size limit. Any other list goes as it is under `key`.
 */
export function compactDates<K extends string>(timestamps: string[], key: K): SentDates<K> {
  const listed = { [key]: timestamps } as SentDates<K>;
  if (timestamps.length < 3) return listed;
  const seconds: number[] = [];
  for (const t of timestamps) {
    const v = secondsOf(t);
    if (v === null) return listed;
    seconds.push(v);
  }
  let step = Infinity;
  for (let i = 1; i < seconds.length; i++) {
    const d = seconds[i] - seconds[i - 1];
    if (!(d > 0)) return listed;
    step = Math.min(step, d);
  }
  const gaps: number[] = [];
  for (let i = 1; i < seconds.length; i++) {
    const steps = (seconds[i] - seconds[i - 1]) / step;
    if (!Number.isInteger(steps)) return listed;
    if (steps > 1) gaps.push(i, steps - 1);
  }
  const out: SentDates<K> = { time_start: timestamps[0], time_step_seconds: step } as SentDates<K>;
  if (gaps.length > 0) out.time_gaps = gaps;
  return out;
}
