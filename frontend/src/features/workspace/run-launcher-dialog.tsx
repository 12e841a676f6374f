// The launcher's dialog: the analysis kinds to choose from, each leading to its
// page, where the analysis is set up and started.
import { useNavigate } from "react-router";
import { Button } from "@/components/ui/button";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { CalibrationLaunchPanel } from "@/features/calibration";
import { ANALYSIS_KINDS, analysisKind, type AnalysisKindId } from "@/lib/analysis-kinds";
import { cn } from "@/lib/cn";

export interface RunLauncherDialogProps {
  projectId: string;
  open: boolean;
  kind: AnalysisKindId;
  onKindChange: (kind: AnalysisKindId) => void;
  onClose: () => void;
}

export default function RunLauncherDialog({ projectId, open, kind, onKindChange, onClose }: RunLauncherDialogProps) {
  const navigate = useNavigate();
  const selected = analysisKind(kind);
  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent variant="sectioned" data-testid="run-launcher">
        <DialogHeader>
          <DialogTitle>Run an analysis</DialogTitle>
          <DialogDescription>{selected.description}</DialogDescription>
        </DialogHeader>
        <DialogBody className="px-6 pb-4">
          <div role="radiogroup" aria-label="Analysis" className="grid grid-cols-2 gap-2">
            {ANALYSIS_KINDS.map((k) => (
              <button
                key={k.id}
                type="button"
                role="radio"
                aria-checked={k.id === kind}
                onClick={() => onKindChange(k.id)}
                className={cn(
                  "rounded-lg border px-3 py-2 text-left text-sm hover:bg-accent",
                  k.id === kind && "border-primary bg-primary/8",
                )}
              >
                <span className="block font-medium">{k.label}</span>
                <span className="block text-xs text-muted-foreground">{k.description}</span>
              </button>
            ))}
          </div>
        </DialogBody>
        {kind === "calibration" ? (
          <CalibrationLaunchPanel projectId={projectId} onLaunch={(path) => (onClose(), navigate(path))} />
        ) : (
          <DialogFooter>
            <Button variant="ghost" onClick={onClose}>
              Cancel
            </Button>
            <Button
              onClick={() => {
                onClose();
                navigate(`/project/${projectId}${selected.routeSuffix}`);
              }}
            >
              Open {selected.label}
            </Button>
          </DialogFooter>
        )}
      </DialogContent>
    </Dialog>
  );
}
