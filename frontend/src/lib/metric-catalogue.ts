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
  return a === undefined || b === undefined ? undefined : a > b;
}

// The metrics the fit-metric bootstrap computes, for a catalogue that does not say.
const BOOTSTRAP_UNSAID = ["NSE", "KGE", "RMSE", "PBIAS"];

/** The names of the metrics the fit-metric bootstrap computes: those the catalogue marks, in its order. */
export const bootstrapMetricNames = (catalogue: MetricCatalogue): string[] =>
  catalogue.some((m) => m.bootstrap !== undefined) ? catalogue.filter((m) => m.bootstrap === true).map((m) => m.name) : BOOTSTRAP_UNSAID;

/** A select's options for the metrics a run computes; a metric best near zero says so. */
export const metricOptions = (catalogue: MetricCatalogue): { value: string; label: string }[] =>
  runMetrics(catalogue).map((m) => ({ value: m.name, label: m.direction === "zero" ? `${m.name} (closest to 0)` : m.name }));
