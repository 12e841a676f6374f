// The row of a group of scenarios the Scenarios tab shows together.
import { ChevronDown, ChevronRight, Grid3x3, Layers, MoreHorizontal } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { KIND_LABELS, runState, type ScenarioGroup, type ScenarioView } from "./scenario-labels";

/** A stress test or an ensemble: one line for the group, its members when opened. */
export function ScenarioGroupRow({
  group,
  members,
  open,
  onToggleOpen,
  selected,
  onSelectionChange,
  onOpenStressTest,
  onDelete,
  children,
}: {
  group: ScenarioGroup;
  members: ScenarioView[];
  open: boolean;
  onToggleOpen: () => void;
  selected: readonly string[];
  onSelectionChange: (ids: string[]) => void;
  onOpenStressTest: (group: string) => void;
  onDelete: () => void;
  /** The members' rows. */
  children?: React.ReactNode;
}) {
  const isSel = (id: string) => selected.includes(id);
  const ids = members.map((m) => m.id);
  const all = ids.every(isSel);
  const some = !all && ids.some(isSel);
  const complete = members.filter((m) => runState(m) === "complete").length;
  const failed = members.filter((m) => runState(m) === "failed").length;
  const label = group.kind === "stress" ? KIND_LABELS.stress : KIND_LABELS.ensemble;
  const line = `${label} · ${members.length} ${group.kind === "stress" ? "runs" : "members"} · ${complete} complete${failed > 0 ? `, ${failed} failed` : ""}`;
  return (
    <div className="flex flex-col" data-testid="scenario-group">
      <div className="flex items-center gap-2 px-3 py-2">
        <Checkbox
          checked={all ? true : some ? "indeterminate" : false}
          onCheckedChange={() => onSelectionChange(all ? selected.filter((x) => !ids.includes(x)) : [...selected, ...ids.filter((x) => !isSel(x))])}
          aria-label={`Select all of ${group.name}`}
        />
        <button type="button" className="flex min-w-0 flex-1 items-start gap-1.5 text-left" aria-expanded={open} onClick={onToggleOpen}>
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
          <Button size="xs" variant="outline" onClick={() => onOpenStressTest(group.id)}>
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
              <DropdownMenuItem variant="destructive" onSelect={onDelete}>
                Delete stress test
              </DropdownMenuItem>
            ) : (
              <DropdownMenuItem variant="destructive" onSelect={onDelete}>
                Delete ensemble
              </DropdownMenuItem>
            )}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
      {open && <div className="ml-6 border-l">{children}</div>}
    </div>
  );
}
