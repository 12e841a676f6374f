// What the Scenarios tab does with its scenarios: run, delete, duplicate and combine them.
import * as React from "react";
import { describeApiError, scenariosApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { type ScenarioGroup, type ScenarioView } from "./scenario-labels";
import type { BatchView } from "./scenario-results";

export interface ScenarioListEvents {
  onCompare: (ids: string[]) => void;
  onBatchStarted: (batch: BatchView) => void;
  onOpenStressTest: (group: string) => void;
  onSetUp?: () => void;
  onRefresh: () => void;
}

export type ScenarioListBusy = null | "run" | "combine" | "delete";

/** The Scenarios tab's list as its page hands it over: the project's scenarios, the shared selection, and what the list tells the page. */
export interface ScenarioListProps {
  projectId: string;
  scenarios: readonly ScenarioView[];
  selected: readonly string[];
  onSelectionChange: (ids: string[]) => void;
  events: ScenarioListEvents;
}

/** The Scenarios tab's actions on the scenarios: run the selection, delete, duplicate and combine; `busy` says which one is under way. */
export function useScenarioActions({ projectId, scenarios, selected, onSelectionChange, events }: ScenarioListProps) {
  const notify = useNotify();
  const confirm = useConfirm();
  const [busy, setBusy] = React.useState<ScenarioListBusy>(null);
  const byId = (id: string) => scenarios.find((s) => s.id === id);

  const run = async () => {
    setBusy("run");
    try {
      const name = selected.length === 1 ? (byId(selected[0])?.name ?? "1 scenarios") : `${selected.length} scenarios`;
      const batch = await scenariosApi.batch.create({ name, scenario_ids: [...selected], max_concurrent: 2 });
      notify.success("Batch started", "Follow it under Batches.");
      events.onBatchStarted(batch);
    } catch (e) {
      notify.error("Could not start the batch", describeApiError(e));
    } finally {
      setBusy(null);
    }
  };

  const deleteScenarios = async (ids: string[], phrase: string) => {
    const ok = await confirm({
      title: `Delete ${phrase}?`,
      description: "Their definitions and run outputs are deleted. The project itself isn’t changed.",
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!ok) return;
    setBusy("delete");
    let failed = 0;
    let firstError = "";
    for (const id of ids) {
      try {
        await scenariosApi.delete(id);
      } catch (e) {
        if (failed === 0) firstError = describeApiError(e);
        failed += 1;
      }
    }
    setBusy(null);
    onSelectionChange(selected.filter((x) => !ids.includes(x)));
    events.onRefresh();
    if (failed > 0) notify.error(`${failed} not deleted`, firstError);
    else notify.success(ids.length === 1 ? "Scenario deleted" : `${ids.length} scenarios deleted`);
  };

  const deleteStressTest = async (group: ScenarioGroup, members: ScenarioView[]) => {
    const ok = await confirm({
      title: `Delete “${group.name}”?`,
      description: `Its ${members.length} runs and their outputs are deleted.`,
      confirmLabel: "Delete",
      destructive: true,
    });
    if (!ok) return;
    try {
      await scenariosApi.stressTests.delete(projectId, group.id);
      notify.success("Stress test deleted");
      const ids = members.map((m) => m.id);
      onSelectionChange(selected.filter((x) => !ids.includes(x)));
      events.onRefresh();
    } catch (e) {
      notify.error("Could not delete the stress test", describeApiError(e));
    }
  };

  const duplicate = async (s: ScenarioView) => {
    try {
      const copy = await scenariosApi.duplicate(s.id);
      notify.success("Scenario duplicated", `“${copy.name}” is a draft you can edit.`);
      events.onRefresh();
    } catch (e) {
      notify.error("Could not duplicate", describeApiError(e));
    }
  };

  /** Combines the selected scenarios into one named `name`; true once it is made. */
  const combine = async (name: string): Promise<boolean> => {
    setBusy("combine");
    try {
      const made = await scenariosApi.combine({ name: name.trim(), scenario_ids: [...selected] });
      notify.success("Combined scenario created", `“${made.name}” is ready to run.`);
      onSelectionChange([made.id]);
      events.onRefresh();
      return true;
    } catch (e) {
      notify.error("Could not combine", describeApiError(e));
      return false;
    } finally {
      setBusy(null);
    }
  };

  return { busy, run, deleteScenarios, deleteStressTest, duplicate, combine };
}
