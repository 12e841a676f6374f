// The data source of an analysis from the input mode, the pasted text and the
// chosen project data, with what the readiness rules ask of it.
import * as React from "react";
import { prepareJsonArrays } from "@/api";
import { pairValues, parseCustomValues, seriesFromSelection, type PairValues, type Series } from "@/components/analysis-kit";
import type { CatalogSelection } from "./statistics";

interface DataSource {
  source: Series;
  pair: PairValues | undefined;
  hasPair: boolean;
}

const EMPTY: Series = { label: "", values: [], timestamps: [] };

export function useDataSource(inputMode: string, customText: string, selection: CatalogSelection | null): DataSource {
  const data = React.useMemo(() => {
    if (inputMode === "custom") return { source: parseCustomValues(customText), pair: undefined, hasPair: false };
    const source = seriesFromSelection(selection) ?? EMPTY;
    const pair = selection?.kind === "pair" ? pairValues(selection.pair) : undefined;
    return { source, pair, hasPair: (pair?.observed.length ?? 0) >= 2 };
  }, [inputMode, customText, selection]);
  // The series go out whole with every run: written out as JSON while the page is idle, not on the click.
  React.useEffect(
    () => prepareJsonArrays([data.source.values, data.source.timestamps, data.pair?.observed, data.pair?.simulated, data.pair?.timestamps]),
    [data],
  );
  return data;
}
