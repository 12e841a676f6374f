// The Scenarios tab's toolbar for the selection.
import { LoaderCircle, Play, Shuffle, X } from "lucide-react";
import { Button } from "@/components/ui/button";
import type { ScenarioListBusy } from "./scenario-actions";

/** The bar of what can be done with the selected scenarios. */
export function SelectionToolbar({
  selected,
  busy,
  onCompare,
  onRun,
  onCombine,
  onDelete,
  onClear,
}: {
  selected: readonly string[];
  busy: ScenarioListBusy;
  onCompare: () => void;
  onRun: () => void;
  onCombine: () => void;
  onDelete: () => void;
  onClear: () => void;
}) {
  return (
    <div role="toolbar" aria-label="Selection" className="sticky bottom-2 flex flex-wrap items-center gap-2 rounded-lg border bg-popover px-3 py-2 shadow-md">
      <span className="mr-auto text-sm">{`${selected.length} selected`}</span>
      <Button size="sm" variant="outline" onClick={onCompare}>
        Compare
      </Button>
      <Button size="sm" variant="outline" disabled={busy !== null} onClick={onRun}>
        {busy === "run" ? <LoaderCircle className="animate-spin" /> : <Play />}
        Run
      </Button>
      <Button
        size="sm"
        variant="outline"
        disabled={busy !== null || selected.length < 2}
        title={selected.length < 2 ? "Select two or more to combine their changes." : undefined}
        onClick={onCombine}
      >
        <Shuffle />
        Combine
      </Button>
      <Button size="sm" variant="destructive" disabled={busy !== null} onClick={onDelete}>
        Delete
      </Button>
      <Button size="icon-sm" variant="ghost" aria-label="Clear selection" onClick={onClear}>
        <X />
      </Button>
    </div>
  );
}
