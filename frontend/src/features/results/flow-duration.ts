// The rows of the Results view's flow-duration chart. Each curve comes from
// the service with its own exceedance probabilities (observations with gaps
// have fewer points than the simulation), so the two curves are merged by
// exceedance, not by position: both end at 100 %.

import type { FlowDurationAnswer } from "@/api";
import { isFiniteNumber } from "@/lib/numbers";

type FlowDurationRow = {
  exceedance: number;
  a?: number | null;
  b?: number | null;
};

/** A flow kept on the logarithmic axis: finite and above zero, else empty. */
const positive = (v: unknown) => (isFiniteNumber(v) && v > 0 ? v : null);
const percent = (p: unknown) => (isFiniteNumber(p) ? Math.round(p * 1000) / 10 : 0);

/**
 * The first curve ("exceedance_prob" with "observed_flow", else "flows") as `a`,
 * the second ("simulated_exceedance_prob" with "simulated_flow") as `b`, in
 * order of exceedance; a point that both curves have at the same probability
 * is one row. An answer without the second curve's own probabilities pairs it
 * with the first curve's, by position.
 */
export function flowDurationRows(answer: FlowDurationAnswer | undefined): { rows: FlowDurationRow[]; hasSecond: boolean } {
  const firstProbs = answer?.exceedance_prob ?? [];
  const first = answer?.observed_flow ?? answer?.flows ?? [];
  const second = answer?.single_series !== false ? [] : (answer.simulated_flow ?? []);
  const secondProbs = answer?.simulated_exceedance_prob ?? firstProbs;
  const rows: FlowDurationRow[] = [];
  const both = second.length > 0;
  const nFirst = firstProbs.length;
  const nSecond = both ? secondProbs.length : 0;
  const at = (probs: readonly (number | null)[], k: number, n: number) => {
    const v = probs[k];
    return k < n && isFiniteNumber(v) ? v : k < n ? -Infinity : Infinity;
  };
  let i = 0;
  let j = 0;
  while (i < nFirst || j < nSecond) {
    const p = at(firstProbs, i, nFirst);
    const q = at(secondProbs, j, nSecond);
    if (p < q) {
      rows.push(both ? { exceedance: percent(firstProbs[i]), a: positive(first[i]), b: null } : { exceedance: percent(firstProbs[i]), a: positive(first[i]) });
      i += 1;
    } else if (q < p) {
      rows.push({ exceedance: percent(secondProbs[j]), a: null, b: positive(second[j]) });
      j += 1;
    } else {
      rows.push({ exceedance: percent(firstProbs[i]), a: positive(first[i]), b: positive(second[j]) });
      i += 1;
      j += 1;
    }
  }
  return { rows, hasSecond: both };
}
