// The parameter picker of the calibration and sensitivity setups: one row per
// parameter of the project's RVP, each class of a parameter on a row of its
// own when unfolded. A whole parameter and its classes exclude each other.
import { ChevronDown, ChevronRight } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Tooltip } from "@/components/ui/tooltip";
import type { ParameterGroup } from "@/lib/calibration-setup";
import { cn } from "@/lib/cn";
import { classLabel, rangeText, sharingNote, sigText, sourceLabel } from "@/lib/parameter-keys";

interface ParameterToggle {
  key: string;
  name: string;
  currentValue?: number | null;
  suggestedMin?: number | null;
  suggestedMax?: number | null;
}

const GRID = "grid grid-cols-[1.25rem_minmax(0,1fr)_6.5rem_9.5rem] items-center gap-x-3";

export function ParameterPicker({
  groups,
  selected,
  onToggle,
  disabled,
}: {
  groups: readonly ParameterGroup[];
  selected: readonly string[];
  onToggle: (toggle: ParameterToggle) => void;
  disabled?: boolean;
}) {
  const [open, setOpen] = React.useState<ReadonlySet<string>>(() => new Set());
  const chosen = React.useMemo(() => new Set(selected), [selected]);
  if (groups.length === 0) {
    return <p className="py-3 text-sm text-muted-foreground">No calibratable parameters found. Check that the project RVP has numeric parameters.</p>;
  }
  return (
    <div className="flex flex-col text-sm" data-testid="parameter-picker">
      <div className={cn(GRID, "border-b pb-1 text-xs text-muted-foreground")}>
        <span />
        <span>Parameter</span>
        <span>Current</span>
        <span>Range</span>
      </div>
      {groups.map((g) => {
        const whole = chosen.has(g.name);
        const picked = g.classes.filter((c) => chosen.has(`${g.name}::${c.class_name}`)).length;
        const expandable = g.classes.length > 1;
        const expanded = expandable && open.has(g.name);
        return (
          <div key={g.name} className="border-b border-border/60 py-1 last:border-b-0" data-group={g.name}>
            <div className={GRID}>
              <Checkbox
                aria-label={g.name}
                checked={whole ? true : picked > 0 ? "indeterminate" : false}
                disabled={disabled || picked > 0}
                onCheckedChange={() =>
                  onToggle({ key: g.name, name: g.name, currentValue: g.current_value, suggestedMin: g.suggested_min, suggestedMax: g.suggested_max })
                }
              />
              <div className="flex min-w-0 items-center gap-2">
                <Tooltip content={g.source ? `${g.name} · ${sourceLabel(g.source)}` : g.name}>
                  <span className="truncate font-mono text-xs">{g.name}</span>
                </Tooltip>
                {expandable && (
                  <Button
                    variant="ghost"
                    size="xs"
                    aria-expanded={expanded}
                    onClick={() =>
                      setOpen((o) => {
                        const next = new Set(o);
                        if (next.has(g.name)) next.delete(g.name);
                        else next.add(g.name);
                        return next;
                      })
                    }
                  >
                    {expanded ? <ChevronDown /> : <ChevronRight />}
                    {picked > 0 ? `${picked} of ${g.classes.length}` : `${g.classes.length} classes`}
                  </Button>
                )}
              </div>
              <span className="tabular-nums">{sigText(g.current_value, 6)}</span>
              <span className="tabular-nums text-muted-foreground">{rangeText(g.suggested_min, g.suggested_max)}</span>
            </div>
            {expanded && (
              <div className="flex flex-col gap-0.5 pt-1 pb-1 pl-8">
                <p className="text-xs text-muted-foreground">
                  {whole
                    ? `${sharingNote(g.group_mode, g.classes, g.suggested_min, g.suggested_max)} Clear the parameter to tune classes separately.`
                    : "Tune all classes together, or pick classes that move on their own."}
                </p>
                {g.classes.map((c) => {
                  const key = `${g.name}::${c.class_name}`;
                  return (
                    <div key={key} className={cn(GRID, "-ml-8 pl-8")}>
                      <Checkbox
                        aria-label={`${g.name} ${classLabel(c.class_name)}`}
                        checked={chosen.has(key)}
                        disabled={disabled || whole}
                        onCheckedChange={() =>
                          onToggle({ key, name: g.name, currentValue: c.current_value, suggestedMin: c.suggested_min, suggestedMax: c.suggested_max })
                        }
                      />
                      <span className="truncate text-xs">{classLabel(c.class_name)}</span>
                      <span className="tabular-nums">{sigText(c.current_value, 6)}</span>
                      <span className="tabular-nums text-muted-foreground">{rangeText(c.suggested_min, c.suggested_max)}</span>
                    </div>
                  );
                })}
              </div>
            )}
          </div>
        );
      })}
    </div>
  );
}
