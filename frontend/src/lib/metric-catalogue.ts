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
}

export type MetricCatalogue = readonly MetricFacts[];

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
 * Is value a better than b for this metric? Larger for "higher", smaller for
 * "lower", smaller in size for "zero"; undefined for a name the catalogue
 * does not hold.
 */
export function isBetterMetricValue(catalogue: MetricCatalogue, name: string | null | undefined, a: number, b: number): boolean | undefined {
  const m = findMetric(catalogue, name);
  if (!m) return undefined;
  if (m.direction === "higher") return a > b;
  if (m.direction === "lower") return a < b;
  return Math.abs(a) < Math.abs(b);
}

/** A select's options for the metrics a run computes; a metric best near zero says so. */
export const metricOptions = (catalogue: MetricCatalogue): { value: string; label: string }[] =>
  runMetrics(catalogue).map((m) => ({ value: m.name, label: m.direction === "zero" ? `${m.name} (closest to 0)` : m.name }));
