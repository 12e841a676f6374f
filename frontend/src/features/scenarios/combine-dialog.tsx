// The dialog that combines the selected scenarios into one.
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Modal } from "@/components/ui/dialog";
import { type DataFormats } from "@/lib/formats";
import { describeScenarioChanges, type ScenarioView } from "./scenario-labels";

/** Combining the selected scenarios: what each one changes, and the new one's name. */
export function CombineDialog({
  open,
  onClose,
  selected,
  scenarios,
  formats,
  name,
  onName,
  busy,
  onCombine,
}: {
  open: boolean;
  onClose: () => void;
  selected: readonly string[];
  scenarios: readonly ScenarioView[];
  formats: DataFormats;
  name: string;
  onName: (name: string) => void;
  /** An action on the scenarios is under way. */
  busy: boolean;
  onCombine: () => void;
}) {
  const byId = (id: string) => scenarios.find((s) => s.id === id);
  return (
    <Modal
      open={open}
      onClose={onClose}
      title="Combine scenarios"
      description="One scenario with all their changes: temperature changes add up, precipitation, evaporation and parameter factors multiply. At most one may change land use."
      footer={
        <>
          <Button size="sm" variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button size="sm" disabled={busy || name.trim() === ""} onClick={onCombine}>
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
        <Input value={name} onChange={(e) => onName(e.target.value)} />
      </label>
    </Modal>
  );
}
