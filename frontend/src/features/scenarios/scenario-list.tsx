// The Scenarios tab: the project's scenarios grouped and filtered, with the
// shared selection and the actions compare, run, combine, edit, duplicate and
// delete.
import { Play, RefreshCw } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { useDataFormats } from "@/hooks/preferences";
import { SettingsSection } from "@/components/settings-layout";
import {
  combineNamePrefill,
  KIND_LABELS,
  KIND_ORDER,
  scenarioGroup,
  scenarioKind,
  type ScenarioGroup,
  type ScenarioKind,
  type ScenarioView,
} from "./scenario-labels";
import { ScenarioDialog } from "./scenario-dialog";
import { CombineDialog } from "./combine-dialog";
import { useScenarioActions, type ScenarioListProps } from "./scenario-actions";
import { ScenarioGroupRow } from "./scenario-group-row";
import { ScenarioRow } from "./scenario-row";
import { SelectionToolbar } from "./selection-toolbar";

type Row = { kind: "single"; scenario: ScenarioView } | { kind: "group"; group: ScenarioGroup; members: ScenarioView[] };

function buildRows(list: readonly ScenarioView[]): Row[] {
  const rows: Row[] = [];
  const groups = new Map<string, Row & { kind: "group" }>();
  for (const s of list) {
    const g = scenarioGroup(s);
    if (!g) {
      rows.push({ kind: "single", scenario: s });
      continue;
    }
    const key = `${g.kind}:${g.id}`;
    const found = groups.get(key);
    if (found) found.members.push(s);
    else {
      const row = { kind: "group" as const, group: g, members: [s] };
      groups.set(key, row);
      rows.push(row);
    }
  }
  return rows;
}

export function ScenarioManager(props: ScenarioListProps) {
  const { projectId, scenarios, selected, onSelectionChange, events } = props;
  const formats = useDataFormats(projectId);
  const [filter, setFilter] = React.useState<"all" | ScenarioKind>("all");
  const [opened, setOpened] = React.useState<Set<string>>(new Set());
  const [combineOpen, setCombineOpen] = React.useState(false);
  const [combineName, setCombineName] = React.useState("");
  const [editing, setEditing] = React.useState<ScenarioView | null>(null);
  const { busy, run, deleteScenarios, deleteStressTest, duplicate, combine } = useScenarioActions(props);

  const kinds = KIND_ORDER.filter((k) => scenarios.some((s) => scenarioKind(s) === k));
  const activeFilter = filter !== "all" && kinds.includes(filter) ? filter : "all";
  const shown = activeFilter === "all" ? scenarios : scenarios.filter((s) => scenarioKind(s) === activeFilter);
  const rows = buildRows(shown);
  const isSel = (id: string) => selected.includes(id);
  const toggle = (id: string) => onSelectionChange(isSel(id) ? selected.filter((x) => x !== id) : [...selected, id]);
  const toggleOpen = (key: string) =>
    setOpened((o) => {
      const next = new Set(o);
      if (next.has(key)) next.delete(key);
      else next.add(key);
      return next;
    });
  const byId = (id: string) => scenarios.find((s) => s.id === id);

  const openCombine = () => {
    setCombineName(combineNamePrefill(selected.map((id) => byId(id)?.name ?? id)));
    setCombineOpen(true);
  };

  const scenarioRow = (s: ScenarioView, member: boolean) => (
    <ScenarioRow
      key={s.id}
      scenario={s}
      member={member}
      open={opened.has(`s:${s.id}`)}
      onToggleOpen={() => toggleOpen(`s:${s.id}`)}
      isSelected={isSel(s.id)}
      onToggleSelected={() => toggle(s.id)}
      formats={formats}
      onEdit={() => setEditing(s)}
      onDuplicate={() => void duplicate(s)}
      onDelete={() => void deleteScenarios([s.id], `“${s.name}”`)}
    />
  );

  const groupRow = (group: ScenarioGroup, members: ScenarioView[]) => {
    const key = `g:${group.kind}:${group.id}`;
    const open = opened.has(key);
    return (
      <ScenarioGroupRow
        key={key}
        group={group}
        members={members}
        open={open}
        onToggleOpen={() => toggleOpen(key)}
        selected={selected}
        onSelectionChange={onSelectionChange}
        onOpenStressTest={events.onOpenStressTest}
        onDelete={() =>
          void (group.kind === "stress"
            ? deleteStressTest(group, members)
            : deleteScenarios(
                members.map((m) => m.id),
                `the ensemble “${group.name}” (${members.length} members)`,
              ))
        }
      >
        {open && members.map((m) => scenarioRow(m, true))}
      </ScenarioGroupRow>
    );
  };

  const n = scenarios.length;
  return (
    <div className="flex flex-col gap-3">
      <SettingsSection
        title="Scenarios"
        description={
          n === 0
            ? "Variations of the model to run and compare with the baseline."
            : `${n} scenario${n === 1 ? "" : "s"}. Select some to compare, run, combine or delete them.`
        }
        actions={
          <>
            {n > 0 && (
              <Button size="sm" variant="ghost" onClick={events.onRefresh}>
                <RefreshCw />
                Refresh
              </Button>
            )}
            {events.onSetUp && (
              <Button size="sm" variant="outline" onClick={events.onSetUp}>
                <Play />
                New or run
              </Button>
            )}
          </>
        }
      >
        {n === 0 ? (
          <EmptyState
            title="No scenarios yet"
            description="Define model variations (climate, land use, parameters) and run them from the Run menu."
            action={
              events.onSetUp && (
                <Button size="sm" onClick={events.onSetUp}>
                  Set up scenarios
                </Button>
              )
            }
          />
        ) : (
          <>
            {kinds.length > 1 && (
              <div className="px-3 py-2">
                <SegmentedControl
                  aria-label="Show scenarios of kind"
                  value={activeFilter}
                  onValueChange={(v) => setFilter(v as "all" | ScenarioKind)}
                  options={[{ value: "all", label: "All" }, ...kinds.map((k) => ({ value: k, label: KIND_LABELS[k] }))]}
                />
              </div>
            )}
            {rows.map((r) => (r.kind === "single" ? scenarioRow(r.scenario, false) : groupRow(r.group, r.members)))}
          </>
        )}
      </SettingsSection>

      {selected.length > 0 && (
        <SelectionToolbar
          selected={selected}
          busy={busy}
          onCompare={() => events.onCompare([...selected])}
          onRun={() => void run()}
          onCombine={openCombine}
          onDelete={() => void deleteScenarios([...selected], `${selected.length} scenario${selected.length === 1 ? "" : "s"}`)}
          onClear={() => onSelectionChange([])}
        />
      )}

      <CombineDialog
        open={combineOpen}
        onClose={() => setCombineOpen(false)}
        selected={selected}
        scenarios={scenarios}
        formats={formats}
        name={combineName}
        onName={setCombineName}
        busy={busy !== null}
        onCombine={() =>
          void combine(combineName).then((made) => {
            if (made) setCombineOpen(false);
          })
        }
      />

      <ScenarioDialog
        projectId={projectId}
        open={editing !== null}
        onOpenChange={(o) => !o && setEditing(null)}
        editing={editing}
        onScenarioUpdated={events.onRefresh}
      />
    </div>
  );
}
