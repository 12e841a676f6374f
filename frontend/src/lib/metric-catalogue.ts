// The fit metrics as the server's catalogue gives them (GET
// /api/results/metric-catalog): which metrics there are, in which order, what
// they are called, which way they improve, their unit and whether every
// scored run computes them. Views offer and rank metrics only through these.

/** "higher" or "lower" is better; "zero": the nearer zero, the better. */
type MetricDirection = "higher" | "lower" | "zero";

export interface MetricFacts {
  name: string;
  label: string;
  direction: MetricDirection;
  /** "" (none), "%" or "flow" (the unit of the flows scored). */
  unit: string;
  per_run: boolean;
  /** Raven's Diagnostics.csv column of the metric, null where Raven has none; not served by every server. */
  raven_column?: string | null;
  /** Whether the fit-metric bootstrap computes it; not served by every server. */
  bootstrap?: boolean;
}

export type MetricCatalogue = readonly MetricFacts[];

/** The metric a choice starts at: an objective, a bootstrap's or GLUE's likelihood. */
export const DEFAULT_METRIC: string = "NSE";

/** The metric of that name, letter case ignored. */
export const findMetric = (catalogue: MetricCatalogue, name: string | null | undefined): MetricFacts | undefined => {
  const upper = (name ?? "").toUpperCase();
  return catalogue.find((m) => m.name === upper);
};

/** The metrics every scored run has: the only ones offered as choices. */
export const runMetrics = (catalogue: MetricCatalogue): MetricFacts[] => catalogue.filter((m) => m.per_run);

export const higherIsBetter = (catalogue: MetricCatalogue, name: string): boolean => findMetric(catalogue, name)?.direction === "higher";

/** The display name of a metric; its code when the catalogue has no such metric. */
export const metricLabel = (catalogue: MetricCatalogue, name: string): string => findMetric(catalogue, name)?.label ?? name;

/**
 * The value turned by the metric's served direction so that larger is better:
 * itself for "higher", its negative for "lower", minus its size for "zero";
 * undefined for a name the catalogue does not hold.
 */
export function orientedValue(catalogue: MetricCatalogue, name: string | null | undefined, value: number): number | undefined {
  const m = findMetric(catalogue, name);
  if (!m) return undefined;
  if (m.direction === "higher") return value;
  if (m.direction === "lower") return -value;
  return -Math.abs(value);
}

/**
 * Whether `value` improves on `than` for this metric, by the direction the
 * catalogue serves: larger for "higher", smaller for "lower", nearer zero for
 * "zero". Undefined for a name the catalogue does not hold. The one place the
 * interface decides which of two scores is better.
 */
export function improved(catalogue: MetricCatalogue, name: string | null | undefined, value: number, than: number): boolean | undefined {
  const a = orientedValue(catalogue, name, value);
  const b = orientedValue(catalogue, name, than);
  // The server's rule: a better score by more than rounding (1e-12).
  return a === undefined || b === undefined ? undefined : a > b + IMPROVEMENT_MARGIN;
}

/** How much better a score must be to count as an improvement, as the server counts it. */
export const IMPROVEMENT_MARGIN = 1e-12;

// The metrics the fit-metric bootstrap computes, for a catalogue that does not say.
const BOOTSTRAP_UNSAID = ["NSE", "KGE", "RMSE", "PBIAS"];

/** The names of the metrics the fit-metric bootstrap computes: those the catalogue marks, in its order. */
export const bootstrapMetricNames = (catalogue: MetricCatalogue): string[] =>
  catalogue.some((m) => m.bootstrap !== undefined) ? catalogue.filter((m) => m.bootstrap === true).map((m) => m.name) : BOOTSTRAP_UNSAID;

/**
 * How the views draw a metric's value: its place on a 0…1 scale (1 the best,
 * the radar's rim) and its tone.
 */
export type MetricScale =
  /** An efficiency of at most 1, `floor` at the centre: above `good` good, above `fair` fair. */
  | { kind: "efficiency"; floor: number; good: number; fair: number }
  /** An error in the flow's units read as a share of the mean observed flow: under `good` good, under `fair` fair, the whole mean or more at the centre. */
  | { kind: "flow-share"; good: number; fair: number }
  /** A percentage best at zero, `span` or more from zero at the centre: under `good` good, under `fair` fair. */
  | { kind: "percent"; span: number; good: number; fair: number };

const EFFICIENCY_TONES = { good: 0.75, fair: 0.5 };
const FLOW_SHARE: MetricScale = { kind: "flow-share", good: 0.5, fair: 1 };
// The bounds of the metrics the catalogue does not read as flow errors; a
// metric not named here has no scale of its own.
const DISPLAY_BOUNDS: Readonly<Record<string, MetricScale>> = {
  NSE: { kind: "efficiency", floor: -1, ...EFFICIENCY_TONES },
  KGE: { kind: "efficiency", floor: -1, ...EFFICIENCY_TONES },
  R2: { kind: "efficiency", floor: 0, ...EFFICIENCY_TONES },
  PBIAS: { kind: "percent", span: 50, good: 10, fair: 25 },
};

/**
 * The scale a metric is drawn on: an error the catalogue serves in the flow's
 * units is read against the mean observed flow; the others by their bounds.
 * Undefined for a metric without a scale or one the catalogue does not hold.
 */
export function metricScale(catalogue: MetricCatalogue, name: string | null | undefined): MetricScale | undefined {
  const m = findMetric(catalogue, name);
  if (!m) return undefined;
  return m.unit === "flow" ? FLOW_SHARE : DISPLAY_BOUNDS[m.name];
}

// Headings of the metrics whose code is too long for a column of scores.
const SHORT_HEADINGS: Readonly<Record<string, string>> = { PEAK_ERROR: "Peak", VOLUME_ERROR: "Vol" };

/** A metric's heading over a column of scores: its code, or a short form of a long one. */
export const metricHeading = (name: string): string => SHORT_HEADINGS[name.toUpperCase()] ?? name;

/** A select's options for the metrics a run computes; a metric best near zero says so. */
export const metricOptions = (catalogue: MetricCatalogue): { value: string; label: string }[] =>
  runMetrics(catalogue).map((m) => ({ value: m.name, label: m.direction === "zero" ? `${m.name} (closest to 0)` : m.name }));
