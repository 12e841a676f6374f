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
 * An observed column told into its gauge and its repeat: "Upstream (observed) [m3/s]" is the gauge
 * "Upstream"; a second observed column of the same gauge, "Upstream (observed #2) [m3/s]", is
 * "Upstream" with the repeat "#2". A column of no observed role is its bare name, with no repeat.
 */
export function observedColumnParts(label: string): { gauge: string; repeat: string } {
  const bare = bareName(label);
  const role = /\s*\(observed(?:\s+(#\d+))?\)\s*$/i.exec(bare);
  if (!role) return { gauge: bare.trim(), repeat: "" };
  return { gauge: bare.slice(0, role.index).trim(), repeat: role[1] ?? "" };
}

/**
 * The name Raven gives a gauge in its observed column: "Upstream (observed) [m3/s]" is "Upstream";
 * a second observed column of the same gauge, "Upstream (observed #2) [m3/s]", is "Upstream #2".
 */
export function observedColumnName(pair: GaugeOfPair): string {
  const { gauge, repeat } = observedColumnParts(pair.observed_label);
  return [gauge, repeat].filter(Boolean).join(" ");
}

/** The gauge of a pair: Raven's column name where it says more than the id, else "Subbasin {id}". */
export function subbasinText(pair: GaugeOfPair): string {
  const id = pair.subbasin_id;
  const { gauge, repeat } = observedColumnParts(pair.observed_label);
  if (gauge && gauge !== id && gauge.toLowerCase() !== `sub${id}`.toLowerCase()) return observedColumnName(pair);
  return (/^\d+$/.test(id) ? `Subbasin ${id}` : id) + (repeat ? ` ${repeat}` : "");
}
