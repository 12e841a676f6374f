// The names shown for Raven's columns and for the gauge of a scored pair,
// shared by the Results page and the workspace's latest-run card.

/** The name shown for a series: without a trailing bracketed unit. */
export const bareName = (name: string) => name.replace(/\s*\[[^\]]*\]\s*$/, "");

/** What a gauge's name is read from: the pair's subbasin and Raven's observed column. */
export interface GaugeOfPair {
  subbasin_id: string;
  observed_label: string;
}

/**
 * The name Raven gives a gauge in its observed column: "Upstream (observed) [m3/s]" is "Upstream";
 * a second observed column of the same gauge, "Upstream (observed #2) [m3/s]", is "Upstream #2".
 */
export function observedColumnName(pair: GaugeOfPair): string {
  return bareName(pair.observed_label)
    .replace(/\s*\(observed(?:\s+(#\d+))?\)\s*$/i, (_, repeat?: string) => (repeat ? ` ${repeat}` : ""))
    .trim();
}

/** The gauge of a pair: Raven's column name where it says more than the id, else "Subbasin {id}". */
export function subbasinText(pair: GaugeOfPair): string {
  const id = pair.subbasin_id;
  const named = observedColumnName(pair);
  const repeat = / #\d+$/.exec(named)?.[0] ?? "";
  const column = named.slice(0, named.length - repeat.length);
  if (column && column !== id && column.toLowerCase() !== `sub${id}`.toLowerCase()) return named;
  return (/^\d+$/.test(id) ? `Subbasin ${id}` : id) + repeat;
}
