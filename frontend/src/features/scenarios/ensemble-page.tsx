// The scenarios page of a project: its scenarios, batches, comparison, spread
// and stress tests under five tabs, with one selection shared by the tabs.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { useParams, useSearchParams } from "react-router";
import { describeApiError, scenarioQueries } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { LayoutContainer, PageHeader } from "@/components/page";
import { isObject, type ScenarioView } from "./scenario-labels";
import { BatchHistory } from "./batch-panel";
import { ComparisonView } from "./comparison-view";
import { ScenarioManager } from "./scenario-list";
import { SpreadView } from "./spread-view";
import { StressTestView } from "./stress-view";

const TABS = [
  { id: "scenarios", label: "Scenarios" },
  { id: "batches", label: "Batches" },
  { id: "comparison", label: "Comparison" },
  { id: "spread", label: "Spread" },
  { id: "stress", label: "Stress test" },
] as const;
type TabId = (typeof TABS)[number]["id"];

const readTab = (v: string | null): TabId => (TABS.some((t) => t.id === v) ? (v as TabId) : "scenarios");

export default function EnsembleAnalysis() {
  const { projectId = "" } = useParams();
  if (!projectId) {
    const none = noProjectState("build and compare ensembles");
    return (
      <LayoutContainer width="wide" size="compact">
        <EmptyState title={none.title} description={none.description} />
      </LayoutContainer>
    );
  }
  return <ScenariosPage key={projectId} projectId={projectId} />;
}

const stressGroupOf = (s: ScenarioView | undefined): string | null =>
  s && isObject(s.parameters) && typeof s.parameters.stress_group === "string" ? s.parameters.stress_group : null;

function ScenariosPage({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const launcher = useOptionalRunLauncher();
  const [params, setParams] = useSearchParams();
  const tab = readTab(params.get("view"));
  const [selected, setSelected] = React.useState<string[]>([]);
  const [stressGroup, setStressGroup] = React.useState<string | null>(null);
  const list = useQuery(scenarioQueries.list(projectId));
  const scenarios = React.useMemo(() => (Array.isArray(list.data) ? list.data : []), [list.data]);

  const openTab = React.useCallback(
    (id: TabId) =>
      setParams(
        (p) => {
          const next = new URLSearchParams(p);
          next.set("view", id);
          return next;
        },
        { replace: true },
      ),
    [setParams],
  );

  const refresh = React.useCallback(() => {
    void queryClient.invalidateQueries({ queryKey: scenarioQueries.list(projectId).queryKey });
  }, [queryClient, projectId]);
  const setUp = launcher ? () => launcher.openLauncher("scenarios") : undefined;

  const onBatchComplete = async (_batchId: string, ids: string[]) => {
    await queryClient.invalidateQueries({ queryKey: scenarioQueries.list(projectId).queryKey });
    void queryClient.invalidateQueries({ queryKey: scenarioQueries.stressTests(projectId).queryKey });
    void queryClient.invalidateQueries(scenarioQueries.stressTestGrids(projectId));
    const fresh = queryClient.getQueryData(scenarioQueries.list(projectId).queryKey);
    const known = Array.isArray(fresh) ? (fresh as ScenarioView[]) : scenarios;
    const groups = ids.map((id) => stressGroupOf(known.find((s) => s.id === id)));
    if (ids.length > 0 && groups[0] !== null && groups.every((g) => g === groups[0])) {
      setStressGroup(groups[0]);
      openTab("stress");
    } else if (ids.length > 0) {
      setSelected(ids);
      openTab(ids.length >= 2 ? "spread" : "comparison");
    }
  };

  const showResults = (ids: string[]) => {
    if (ids.length === 0) return;
    setSelected(ids);
    openTab("comparison");
  };

  const completeSelected = React.useMemo(
    () => selected.map((id) => scenarios.find((s) => s.id === id)).filter((s): s is ScenarioView => !!s && s.last_run_status === "complete"),
    [selected, scenarios],
  );

  let body: React.ReactNode;
  if (list.isPending) body = <LoadingState message="Loading scenarios…" />;
  else if (list.isError)
    body = (
      <ErrorAlert
        title="Could not load scenarios"
        description={describeApiError(list.error)}
        action={
          <Button size="sm" variant="outline" onClick={() => void list.refetch()}>
            Retry
          </Button>
        }
      />
    );
  else
    body = (
      // Only the open tab is mounted, and mounted as present: a tab leaving
      // would have its panel read its computed style to look for an animation,
      // a style calculation of both tabs' contents on each change of tab.
      <Tabs value={tab} onValueChange={(v) => openTab(readTab(v))}>
        <TabsList>
          {TABS.map((t) => (
            <TabsTrigger key={t.id} value={t.id}>
              {t.label}
            </TabsTrigger>
          ))}
        </TabsList>
        {tab === "scenarios" && (
          <TabsContent value="scenarios" forceMount>
            <ScenarioManager
              projectId={projectId}
              scenarios={scenarios}
              selected={selected}
              onSelectionChange={setSelected}
              events={{
                onCompare: (ids) => {
                  setSelected(ids);
                  openTab("comparison");
                },
                onBatchStarted: () => {
                  void queryClient.invalidateQueries({ queryKey: scenarioQueries.batches(projectId).queryKey });
                  openTab("batches");
                },
                onOpenStressTest: (g) => {
                  setStressGroup(g);
                  openTab("stress");
                },
                onSetUp: setUp,
                onRefresh: refresh,
              }}
            />
          </TabsContent>
        )}
        {tab === "batches" && (
          <TabsContent value="batches" forceMount>
            <BatchHistory projectId={projectId} onBatchComplete={(b, ids) => void onBatchComplete(b, ids)} onViewResults={showResults} />
          </TabsContent>
        )}
        {tab === "comparison" && (
          <TabsContent value="comparison" forceMount>
            <ComparisonView
              projectId={projectId}
              selected={selected}
              scenarios={scenarios}
              onToggle={(id) => setSelected((sel) => (sel.includes(id) ? sel.filter((x) => x !== id) : [...sel, id]))}
              onReplace={setSelected}
            />
          </TabsContent>
        )}
        {tab === "spread" && (
          <TabsContent value="spread" forceMount>
            <SpreadView projectId={projectId} scenarios={completeSelected} />
          </TabsContent>
        )}
        {tab === "stress" && (
          <TabsContent value="stress" forceMount>
            <StressTestView projectId={projectId} group={stressGroup} onGroupChange={setStressGroup} onSetUp={setUp} />
          </TabsContent>
        )}
      </Tabs>
    );

  return (
    <LayoutContainer width="wide" size="compact">
      <PageHeader />
      {body}
    </LayoutContainer>
  );
}
