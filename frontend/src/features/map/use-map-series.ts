// The run's series, the catalogue and the evaluation periods the popups read,
// with the period chosen on the map.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { resultsQueries, type CatalogueSeries, type EvaluationPeriod, type HydrographSeries } from "@/api";
import { ALL_PERIODS, allSpan, catalogueOfHydrographs, firstPeriodChoice } from "./map-series";

// The series and periods the popups read, from the entries the other views
// share; any failure counts as none, so none is retried.
const mapQueries = {
  seriesCatalog: (projectId: string) => ({ ...resultsQueries.seriesCatalog(projectId), retry: false }),
  hydrographs: (projectId: string) => ({ ...resultsQueries.hydrographs(projectId), retry: false }),
  evaluationPeriods: (projectId: string) => ({ ...resultsQueries.evaluationPeriods(projectId), retry: false }),
};

const NO_HYDROGRAPHS: HydrographSeries[] = [];
const NO_CATALOGUE: CatalogueSeries[] = [];
const NO_PERIODS: EvaluationPeriod[] = [];

/** The run's series, the catalogue and the evaluation periods, with the chosen period. */
export function useMapSeries(projectId: string) {
  const hydroQ = useQuery(mapQueries.hydrographs(projectId));
  // The catalogue lists the run's hydrographs when there are any, else the
  // model's observed inputs: it is read only when the run gives none (its
  // answer holds every series again, 35 MB for ten years hourly).
  const needCatalogue = hydroQ.isError || (hydroQ.isSuccess && hydroQ.data.length === 0);
  const catalogueQ = useQuery({ ...mapQueries.seriesCatalog(projectId), enabled: needCatalogue });
  const periodsQ = useQuery(mapQueries.evaluationPeriods(projectId));
  const hydrographs = hydroQ.data ?? NO_HYDROGRAPHS;
  const catalogue = React.useMemo(
    () => (needCatalogue ? (catalogueQ.data?.series ?? NO_CATALOGUE) : catalogueOfHydrographs(hydrographs)),
    [needCatalogue, catalogueQ.data, hydrographs],
  );
  const periods = periodsQ.data?.periods ?? NO_PERIODS;
  const span = React.useMemo(() => allSpan(hydrographs), [hydrographs]);
  const [period, setPeriod] = React.useState(ALL_PERIODS);
  // The first periods of a project choose CALIBRATION (else the first); another project starts at "All".
  const chosenFor = React.useRef<string | null>(null);
  React.useEffect(() => {
    setPeriod(ALL_PERIODS);
    chosenFor.current = null;
  }, [projectId]);
  React.useEffect(() => {
    if (chosenFor.current === projectId || periods.length === 0) return;
    chosenFor.current = projectId;
    setPeriod(firstPeriodChoice(periods));
  }, [periods, projectId]);
  return { hydrographs, catalogue, seriesLoading: hydroQ.isLoading || (needCatalogue && catalogueQ.isLoading), periods, period, setPeriod, allSpan: span };
}
