// The Scenarios tab: the project's scenarios grouped and filtered, with the
// shared selection and the actions compare, run, combine, edit, duplicate and
// delete.
import { ChevronDown, ChevronRight, Clock, Grid3x3, Layers, LoaderCircle, MoreHorizontal, Play, RefreshCw, Shuffle, X } from "lucide-react";
import * as React from "react";
import { describeApiError, scenariosApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Modal } from "@/components/ui/dialog";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { useDataFormats } from "@/hooks/preferences";
import { SettingsSection } from "@/components/settings-layout";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import {
  combineNamePrefill,
  describeScenarioChanges,
  EDITABLE_KINDS,
  KIND_LABELS,
  KIND_ORDER,
  memberName,
  runBadge,
  runState,
  scenarioGroup,
  scenarioKind,
  type ScenarioGroup,
  type ScenarioKind,
  type ScenarioView,
} from "./scenario-labels";
import type { BatchView } from "./scenario-results";
import { ScenarioDialog } from "./scenario-dialog";

function runDate(s: ScenarioView, formats: DataFormats): string | null {
  if (!s.last_run_at) return null;
  const d = new Date(s.last_run_at);
  return Number.isNaN(d.getTime()) ? null : formatDisplayDateTime(d, formats);
}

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

interface ScenarioListEvents {
  onCompare: (ids: string[]) => void;
  onBatchStarted: (batch: BatchView) => void;
  onOpenStressTest: (group: string) => void;
  onSetUp?: () => void;
  onRefresh: () => void;
}

export function ScenarioManager({
  projectId,
  scenarios,
  selected,
  onSelectionChange,
  events,
}: {
  projectId: string;
  scenarios: readonly ScenarioView[];
  selected: readonly string[];
  onSelectionChange: (ids: string[]) => void;
  events: ScenarioListEvents;
}) {
  const notify = useNotify();
  const confirm = useConfirm();
  const formats = useDataFormats(projectId);
  const [filter, setFilter] = React.useState<"all" | ScenarioKind>("all");
  const [opened, setOpened] = React.useState<Set<string>>(new Set());
  const [busy, setBusy] = React.useState<null | "run" | "combine" | "delete">(null);
  const [combineOpen, setCombineOpen] = React.useState(false);
  const [combineName, setCombineName] = React.useState("");
  const [editing, setEditing] = React.useState<ScenarioView | null>(null);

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

  const openCombine = () => {
    setCombineName(combineNamePrefill(selected.map((id) => byId(id)?.name ?? id)));
    setCombineOpen(true);
  };
  const combine = async () => {
    setBusy("combine");
    try {
      const made = await scenariosApi.combine({ name: combineName.trim(), scenario_ids: [...selected] });
      notify.success("Combined scenario created", `“${made.name}” is ready to run.`);
      setCombineOpen(false);
      onSelectionChange([made.id]);
      events.onRefresh();
    } catch (e) {
      notify.error("Could not combine", describeApiError(e));
    } finally {
      setBusy(null);
    }
  };

  const scenarioRow = (s: ScenarioView, member: boolean) => {
    const key = `s:${s.id}`;
    const open = opened.has(key);
    const lines = describeScenarioChanges(s, formats);
    const state = runState(s);
    const badge = runBadge(state);
    const date = runDate(s, formats);
    const kind = scenarioKind(s);
    return (
      <div key={s.id} className="flex flex-col" data-testid="scenario-row">
        <div className="flex items-center gap-2 px-3 py-2">
          <Checkbox checked={isSel(s.id)} onCheckedChange={() => toggle(s.id)} aria-label={`Select ${s.name}`} />
          <button type="button" className="flex min-w-0 flex-1 items-start gap-1.5 text-left" aria-expanded={open} onClick={() => toggleOpen(key)}>
            {open ? <ChevronDown className="mt-0.5 size-4 shrink-0" /> : <ChevronRight className="mt-0.5 size-4 shrink-0" />}
            <span className="min-w-0">
              <span className="block truncate text-sm font-medium">{member ? memberName(s.name) : s.name}</span>
              <span className="flex items-center gap-1 text-xs text-muted-foreground">
                {!member && KIND_LABELS[kind]}
                {!member && lines.length > 0 && ` · ${lines[0]}`}
                {date && (
                  <>
                    {!member && " · "}
                    <Clock className="size-3" />
                    {date}
                  </>
                )}
              </span>
            </span>
          </button>
          <Badge variant={badge.tone === "success" ? "success" : badge.tone === "destructive" ? "destructive" : "neutral"}>{badge.label}</Badge>
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="icon-sm" variant="ghost" aria-label={`Actions for ${s.name}`}>
                <MoreHorizontal />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {EDITABLE_KINDS.includes(kind) && <DropdownMenuItem onSelect={() => setEditing(s)}>Edit</DropdownMenuItem>}
              <DropdownMenuItem onSelect={() => void duplicate(s)}>Duplicate</DropdownMenuItem>
              <DropdownMenuSeparator />
              <DropdownMenuItem variant="destructive" onSelect={() => void deleteScenarios([s.id], `“${s.name}”`)}>
                Delete
              </DropdownMenuItem>
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
        {open && (
          <dl className="ml-12 grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 pr-3 pb-2 text-xs">
            {s.description && <dd className="col-span-2 text-muted-foreground">{s.description}</dd>}
            <dt className="text-muted-foreground">Changes</dt>
            <dd>{lines.length > 0 ? lines.map((l) => <div key={l}>{l}</div>) : "Nothing"}</dd>
            <dt className="text-muted-foreground">Last run</dt>
            <dd className={state === "failed" && s.last_error ? "text-destructive" : undefined}>
              {state === "failed" && s.last_error ? s.last_error : date ? `${date}${s.last_run_summary ? ` · ${s.last_run_summary}` : ""}` : "Not run yet"}
            </dd>
            {s.last_run_inputs && s.last_run_inputs.length > 0 && (
              <>
                <dt className="text-muted-foreground">Files changed</dt>
                <dd>{s.last_run_inputs.join(", ")}</dd>
              </>
            )}
          </dl>
        )}
      </div>
    );
  };

  const groupRow = (group: ScenarioGroup, members: ScenarioView[]) => {
    const key = `g:${group.kind}:${group.id}`;
    const open = opened.has(key);
    const ids = members.map((m) => m.id);
    const all = ids.every(isSel);
    const some = !all && ids.some(isSel);
    const complete = members.filter((m) => runState(m) === "complete").length;
    const failed = members.filter((m) => runState(m) === "failed").length;
    const label = group.kind === "stress" ? KIND_LABELS.stress : KIND_LABELS.ensemble;
    const line = `${label} · ${members.length} ${group.kind === "stress" ? "runs" : "members"} · ${complete} complete${failed > 0 ? `, ${failed} failed` : ""}`;
    return (
      <div key={key} className="flex flex-col" data-testid="scenario-group">
        <div className="flex items-center gap-2 px-3 py-2">
          <Checkbox
            checked={all ? true : some ? "indeterminate" : false}
            onCheckedChange={() => onSelectionChange(all ? selected.filter((x) => !ids.includes(x)) : [...selected, ...ids.filter((x) => !isSel(x))])}
            aria-label={`Select all of ${group.name}`}
          />
          <button type="button" className="flex min-w-0 flex-1 items-start gap-1.5 text-left" aria-expanded={open} onClick={() => toggleOpen(key)}>
            {open ? <ChevronDown className="mt-0.5 size-4 shrink-0" /> : <ChevronRight className="mt-0.5 size-4 shrink-0" />}
            {group.kind === "stress" ? (
              <Grid3x3 className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
            ) : (
              <Layers className="mt-0.5 size-4 shrink-0 text-muted-foreground" />
            )}
            <span className="min-w-0">
              <span className="block truncate text-sm font-medium">{group.name}</span>
              <span className="block text-xs text-muted-foreground">{line}</span>
            </span>
          </button>
          {group.kind === "stress" && (
            <Button size="xs" variant="outline" onClick={() => events.onOpenStressTest(group.id)}>
              Surface
            </Button>
          )}
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button size="icon-sm" variant="ghost" aria-label={`Actions for ${group.name}`}>
                <MoreHorizontal />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {group.kind === "stress" ? (
                <DropdownMenuItem variant="destructive" onSelect={() => void deleteStressTest(group, members)}>
                  Delete stress test
                </DropdownMenuItem>
              ) : (
                <DropdownMenuItem variant="destructive" onSelect={() => void deleteScenarios(ids, `the ensemble “${group.name}” (${members.length} members)`)}>
                  Delete ensemble
                </DropdownMenuItem>
              )}
            </DropdownMenuContent>
          </DropdownMenu>
        </div>
        {open && <div className="ml-6 border-l">{members.map((m) => scenarioRow(m, true))}</div>}
      </div>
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
        <div
          role="toolbar"
          aria-label="Selection"
          className="sticky bottom-2 flex flex-wrap items-center gap-2 rounded-lg border bg-popover px-3 py-2 shadow-md"
        >
          <span className="mr-auto text-sm">{`${selected.length} selected`}</span>
          <Button size="sm" variant="outline" onClick={() => events.onCompare([...selected])}>
            Compare
          </Button>
          <Button size="sm" variant="outline" disabled={busy !== null} onClick={() => void run()}>
            {busy === "run" ? <LoaderCircle className="animate-spin" /> : <Play />}
            Run
          </Button>
          <Button
            size="sm"
            variant="outline"
            disabled={busy !== null || selected.length < 2}
            title={selected.length < 2 ? "Select two or more to combine their changes." : undefined}
            onClick={openCombine}
          >
            <Shuffle />
            Combine
          </Button>
          <Button
            size="sm"
            variant="destructive"
            disabled={busy !== null}
            onClick={() => void deleteScenarios([...selected], `${selected.length} scenario${selected.length === 1 ? "" : "s"}`)}
          >
            Delete
          </Button>
          <Button size="icon-sm" variant="ghost" aria-label="Clear selection" onClick={() => onSelectionChange([])}>
            <X />
          </Button>
        </div>
      )}

      <Modal
        open={combineOpen}
        onClose={() => setCombineOpen(false)}
        title="Combine scenarios"
        description="One scenario with all their changes: temperature changes add up, precipitation, evaporation and parameter factors multiply. At most one may change land use."
        footer={
          <>
            <Button size="sm" variant="ghost" onClick={() => setCombineOpen(false)}>
              Cancel
            </Button>
            <Button size="sm" disabled={busy !== null || combineName.trim() === ""} onClick={() => void combine()}>
              Combine
            </Button>
          </>
        }
      >
        <ul className="mb-3 flex flex-col gap-1 text-sm">
          {selected.map((id) => {
            const s = byId(id);
            const lines = s ? describeScenarioChanges(s, formats) : [];
            return (
              <li key={id}>
                <span className="font-medium">{s?.name ?? id}</span>
                <span className="text-muted-foreground">{` — ${lines.length > 0 ? lines.join("; ") : "No changes"}`}</span>
              </li>
            );
          })}
        </ul>
        <label className="flex flex-col gap-1 text-sm">
          Name
          <Input value={combineName} onChange={(e) => setCombineName(e.target.value)} />
        </label>
      </Modal>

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
