// One row of the Scenarios tab: a scenario, alone or inside its group.
import { ChevronDown, ChevronRight, Clock, MoreHorizontal } from "lucide-react";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuSeparator, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import { describeScenarioChanges, EDITABLE_KINDS, KIND_LABELS, memberName, runBadge, runState, scenarioKind, type ScenarioView } from "./scenario-labels";

function runDate(s: ScenarioView, formats: DataFormats): string | null {
  if (!s.last_run_at) return null;
  const d = new Date(s.last_run_at);
  return Number.isNaN(d.getTime()) ? null : formatDisplayDateTime(d, formats);
}

/** One scenario: its line with selection and actions, and opened, what it changes and how its last run went. */
export function ScenarioRow({
  scenario: s,
  member,
  open,
  onToggleOpen,
  isSelected,
  onToggleSelected,
  formats,
  onEdit,
  onDuplicate,
  onDelete,
}: {
  scenario: ScenarioView;
  /** Shown inside its group, by its name there. */
  member: boolean;
  open: boolean;
  onToggleOpen: () => void;
  isSelected: boolean;
  onToggleSelected: () => void;
  formats: DataFormats;
  onEdit: () => void;
  onDuplicate: () => void;
  onDelete: () => void;
}) {
  const lines = describeScenarioChanges(s, formats);
  const state = runState(s);
  const badge = runBadge(state);
  const date = runDate(s, formats);
  const kind = scenarioKind(s);
  return (
    <div className="flex flex-col" data-testid="scenario-row">
      <div className="flex items-center gap-2 px-3 py-2">
        <Checkbox checked={isSelected} onCheckedChange={onToggleSelected} aria-label={`Select ${s.name}`} />
        <button type="button" className="flex min-w-0 flex-1 items-start gap-1.5 text-left" aria-expanded={open} onClick={onToggleOpen}>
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
            {EDITABLE_KINDS.includes(kind) && <DropdownMenuItem onSelect={onEdit}>Edit</DropdownMenuItem>}
            <DropdownMenuItem onSelect={onDuplicate}>Duplicate</DropdownMenuItem>
            <DropdownMenuSeparator />
            <DropdownMenuItem variant="destructive" onSelect={onDelete}>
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
}
