// The Statistics view of a project: one analysis at a time on one data source,
// chosen in the run launcher and named in the page's address.
import { useQuery } from "@tanstack/react-query";
import { Plus, SlidersHorizontal } from "lucide-react";
import * as React from "react";
import { useLocation, useParams, useSearchParams } from "react-router";
import { calibrationQueries, resultsQueries } from "@/api";
import { Button } from "@/components/ui/button";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { Label } from "@/components/ui/label";
import { Skeleton } from "@/components/ui/skeleton";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { Tabs, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { AutoRunContext, KitSection } from "@/components/analysis-kit";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { LayoutContainer, PageHeader } from "@/components/page";
import {
  analysisReadiness,
  customValuesKey,
  defaultSelectionId,
  findSelection,
  NO_CATALOG,
  NO_SESSIONS,
  STATISTICS_ANALYSES,
  statisticsAnalysis,
  type AnalysisCatalog,
} from "./statistics";
import { sessionText } from "@/lib/storage";
import { FrequencyPanel } from "./frequency-panel";
import { DescriptivePanel } from "./descriptive-panel";
import { GluePanel } from "./glue-panel";
import { PerformancePanel } from "./performance-panel";
import { PredictionPanel } from "./prediction-panel";
import { TrajectoryPanel } from "./trajectory-panel";
import { TrendPanel } from "./trend-panel";
import { UncertaintyPanel } from "./uncertainty-panel";
import { StatisticsPrefsProvider, useStatisticsPrefsStore, type StatisticsPrefsStore } from "./prefs";
import { useDataSource } from "./use-data-source";

const HEIGHTS = [
  { value: "220", label: "Compact" },
  { value: "280", label: "Standard" },
  { value: "340", label: "Tall" },
];

function DisplayMenu({ store }: { store: StatisticsPrefsStore }) {
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="outline" size="sm">
          <SlidersHorizontal />
          Display
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="flex w-64 flex-col gap-3 p-3">
        <div className="flex flex-col gap-1.5">
          <Label>Chart height</Label>
          <SegmentedControl
            aria-label="Chart height"
            value={String(store.prefs.chartHeight)}
            onValueChange={(v) => store.update({ chartHeight: Number(v) })}
            options={HEIGHTS}
          />
        </div>
        <Button variant="ghost" size="sm" className="self-start" onClick={store.reset}>
          Reset defaults
        </Button>
      </PopoverContent>
    </Popover>
  );
}

export default function StatisticsPage() {
  const { projectId } = useParams();
  if (!projectId) return <EmptyState {...noProjectState("run statistical analysis")} />;
  return <StatisticsView projectId={projectId} />;
}

function StatisticsView({ projectId }: { projectId: string }) {
  const [params, setParams] = useSearchParams();
  const location = useLocation();
  const store = useStatisticsPrefsStore();
  const launcher = useOptionalRunLauncher();

  const tab = params.get("tab") ?? "frequency";
  const urlSource = params.get("source");
  const inputMode = urlSource === "custom" || urlSource === "project" ? urlSource : store.prefs.inputMode === "custom" ? "custom" : "project";
  const { update } = store;
  React.useEffect(() => {
    if ((urlSource === "custom" || urlSource === "project") && urlSource !== store.prefs.inputMode) update({ inputMode: urlSource });
  }, [urlSource, store.prefs.inputMode, update]);

  // Read again on every navigation: the launcher writes it before it opens the page.
  const customText = React.useMemo(() => sessionText(customValuesKey(projectId)), [projectId, location.key]); // eslint-disable-line react-hooks/exhaustive-deps

  const seriesQuery = useQuery({ ...resultsQueries.seriesCatalog(projectId), enabled: inputMode === "project" });
  const catalog: AnalysisCatalog = seriesQuery.data ?? NO_CATALOG;
  const selectedId = params.get("pairId") ?? params.get("seriesId") ?? defaultSelectionId(catalog);
  const selection = inputMode === "project" ? findSelection(catalog, selectedId) : null;
  const { source, pair, hasPair } = useDataSource(inputMode, customText, selection);

  const calibrations = useQuery(calibrationQueries.sessions(projectId)).data ?? NO_SESSIONS;
  const urlCalibration = params.get("calibrationId") ?? undefined;
  const calibrationId = urlCalibration ?? calibrations[0]?.calibration_id;
  const setCalibration = React.useCallback(
    (id: string | undefined) =>
      setParams((p) => {
        const next = new URLSearchParams(p);
        if (id) next.set("calibrationId", id);
        else next.delete("calibrationId");
        return next;
      }),
    [setParams],
  );

  const analysis = statisticsAnalysis(tab);
  const readiness = analysisReadiness({
    analysis: tab,
    inputMode,
    valueCount: source.values.length,
    hasPair,
    hasCalibration: calibrations.length > 0 || Boolean(urlCalibration),
  });
  const caption =
    inputMode === "custom"
      ? `${source.values.length.toLocaleString()} pasted values`
      : selection
        ? selection.kind === "pair"
          ? // A pair's single-series analyses take its simulated side on the days with observations only.
            `${selection.pair.label} (simulated flow on the ${source.values.length.toLocaleString()} observed days)`
          : selection.series.label
        : "No project data selected";
  const autoRun = params.get("run") === "1";
  const calibrationProps = { projectId, calibrations, calibrationId, onCalibrationChange: setCalibration };

  const panel = (() => {
    switch (tab) {
      case "frequency":
        return <FrequencyPanel projectId={projectId} source={source} pasted={inputMode === "custom"} />;
      case "trends":
        return <TrendPanel source={source} pasted={inputMode === "custom"} />;
      case "uncertainty":
        return <UncertaintyPanel source={source} pair={pair} />;
      case "glue":
        return <GluePanel {...calibrationProps} pair={pair} />;
      case "prediction":
        return <PredictionPanel projectId={projectId} pair={pair} calibrationId={calibrationId} />;
      case "parameter":
        return <TrajectoryPanel {...calibrationProps} />;
      case "performance":
        return <PerformancePanel projectId={projectId} pair={pair} />;
      case "descriptive":
        return <DescriptivePanel source={source} />;
      default:
        return <p className="text-sm text-muted-foreground">{tab}</p>;
    }
  })();

  return (
    <StatisticsPrefsProvider store={store}>
      <LayoutContainer width="wide" size="compact">
        <PageHeader />
        <KitSection
          label={analysis.label}
          description={`${caption} · ${analysis.description}`}
          actions={
            <>
              <DisplayMenu store={store} />
              {launcher && (
                <Button size="sm" onClick={() => launcher.openLauncher("statistics")}>
                  <Plus />
                  New analysis
                </Button>
              )}
            </>
          }
        >
          <Tabs
            value={tab}
            onValueChange={(t) =>
              setParams((p) => {
                const next = new URLSearchParams(p);
                next.set("tab", t);
                next.delete("run");
                return next;
              })
            }
          >
            <TabsList variant="line" aria-label="Analysis">
              {STATISTICS_ANALYSES.map((a) => (
                <TabsTrigger key={a.id} value={a.id}>
                  {a.shortLabel}
                </TabsTrigger>
              ))}
            </TabsList>
          </Tabs>
        </KitSection>
        {inputMode === "project" && seriesQuery.isPending ? (
          <Skeleton className="h-48 w-full" />
        ) : (
          <div className="contents" data-testid="statistics-data">
            {readiness.ready ? (
              <AutoRunContext.Provider value={autoRun}>
                <div key={autoRun ? `${tab}:${location.key}` : tab} data-testid="statistics-panel-area">
                  {panel}
                </div>
              </AutoRunContext.Provider>
            ) : (
              <EmptyState title="Not ready for this analysis" description={readiness.message ?? "Provide the required input and try again."} />
            )}
          </div>
        )}
      </LayoutContainer>
    </StatisticsPrefsProvider>
  );
}
