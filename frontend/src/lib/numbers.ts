// Reading numbers out of answers and tables.

/** A number that is neither NaN nor infinite. */
export const isFiniteNumber = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
