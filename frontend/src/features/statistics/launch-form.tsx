// The statistics form of the run launcher: the data, the analysis, and a run
// that opens the Statistics view with both in its address.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { useLocation } from "react-router";
import { calibrationQueries } from "@/api";
import { Button } from "@/components/ui/button";
import { DialogFooter } from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue } from "@/components/ui/select";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { CustomValuesInput, KitSection } from "@/components/analysis-kit";
import {
  analysisReadiness,
  customValuesKey,
  NO_SESSIONS,
  STATISTICS_ANALYSES,
  statisticsAnalysis,
  statisticsLaunchUrl,
  type CatalogSelection,
} from "./statistics";
import { sessionText, setSessionText } from "@/lib/storage";
import { ProjectDataSourcePicker } from "./data-source-picker";
import { useStatisticsPrefsStore } from "./prefs";
import { useDataSource } from "./use-data-source";

/** Where the form's hint and button go: the launcher's footer bar, else a dialog footer. */
type FooterSlot = React.ComponentType<{ hint?: React.ReactNode; children?: React.ReactNode }>;

function DialogFooterSlot({ hint, children }: { hint?: React.ReactNode; children?: React.ReactNode }) {
  return (
    <DialogFooter variant="band" className="items-center">
      <p className="mr-auto text-xs text-muted-foreground">{hint}</p>
      {children}
    </DialogFooter>
  );
}

export function StatisticsLaunchForm({
  projectId,
  onLaunch,
  Footer = DialogFooterSlot,
}: {
  projectId: string;
  onLaunch: (to: string) => void;
  Footer?: FooterSlot;
}) {
  const { prefs, update } = useStatisticsPrefsStore();
  const location = useLocation();
  const fromPage = React.useMemo(() => {
    const onPage = /\/statistics\/?$/.test(location.pathname);
    const q = new URLSearchParams(onPage ? location.search : "");
    return { tab: q.get("tab") ?? "frequency", id: q.get("seriesId") ?? q.get("pairId") ?? undefined };
  }, [location]);
  const [tab, setTab] = React.useState(fromPage.tab);
  const [selectedId, setSelectedId] = React.useState<string | undefined>(fromPage.id);
  const [selection, setSelection] = React.useState<CatalogSelection | null>(null);
  const [customText, setCustomText] = React.useState(() => sessionText(customValuesKey(projectId)));
  const calibrations = useQuery(calibrationQueries.sessions(projectId)).data ?? NO_SESSIONS;
  const custom = prefs.inputMode === "custom";
  const { source, hasPair } = useDataSource(prefs.inputMode, customText, selection);
  const onCatalog = React.useCallback((_: unknown, sel: CatalogSelection | null) => setSelection(sel), []);

  const readinessOf = (analysis: string) =>
    analysisReadiness({ analysis, inputMode: prefs.inputMode, valueCount: source.values.length, hasPair, hasCalibration: calibrations.length > 0 });
  const readiness = readinessOf(tab);
  const analysis = statisticsAnalysis(tab);

  return (
    <>
      <div className="flex flex-col gap-4 px-6 pb-4" data-testid="statistics-launch-form">
        <KitSection
          label="Data"
          description={custom ? "Paste your own values to analyze." : "A project series, or an observed and simulated pair."}
          actions={
            <SegmentedControl
              aria-label="Data source"
              value={custom ? "custom" : "project"}
              onValueChange={(v) => update({ inputMode: v })}
              options={[
                { value: "project", label: "Project" },
                { value: "custom", label: "Custom" },
              ]}
            />
          }
        >
          {custom ? (
            <CustomValuesInput value={customText} onChange={setCustomText} />
          ) : (
            <ProjectDataSourcePicker projectId={projectId} value={selectedId} onChange={setSelectedId} onCatalog={onCatalog} />
          )}
        </KitSection>
        <KitSection label="Analysis" description={analysis.description}>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="statistics-launch-type">Type</Label>
            <Select value={analysis.id} onValueChange={setTab}>
              <SelectTrigger id="statistics-launch-type" aria-label="Type">
                <SelectValue />
              </SelectTrigger>
              <SelectContent>
                {STATISTICS_ANALYSES.map((a) => (
                  <SelectItem key={a.id} value={a.id} className={readinessOf(a.id).ready ? undefined : "text-muted-foreground"}>
                    {a.label}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
            {!readiness.ready && <p className="text-xs text-muted-foreground">{readiness.message}</p>}
          </div>
        </KitSection>
      </div>
      <Footer hint={readiness.ready ? "Options for the analysis can be adjusted in the Statistics view." : readiness.message}>
        <Button
          disabled={!readiness.ready}
          onClick={() => {
            setSessionText(customValuesKey(projectId), customText);
            onLaunch(statisticsLaunchUrl(projectId, analysis.id, custom ? "custom" : "project", selectedId));
          }}
        >
          Run analysis
        </Button>
      </Footer>
    </>
  );
}
