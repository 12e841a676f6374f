// The launcher's dialog: the analysis kinds on the left, the form of the shown
// kind on the right and a footer bar the form puts its buttons into. A form
// once shown stays mounted while another kind is shown, so its entries last.
import { BarChart3, FlaskConical, Layers, SlidersHorizontal, type LucideIcon } from "lucide-react";
import { Dialog as D } from "radix-ui";
import * as React from "react";
import { useNavigate } from "react-router";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { ANALYSIS_KINDS, analysisKind, type AnalysisKind, type AnalysisKindId } from "@/lib/analysis-kinds";
import { cn } from "@/lib/cn";
import { CalibrationLaunchPanel } from "@/features/calibration";
import { ScenarioRunForm } from "@/features/scenarios";
import { SensitivityLaunchPanel } from "@/features/sensitivity";
import { StatisticsLaunchForm } from "@/features/statistics/launch-form";
import { LauncherFooter, LauncherPanelContext } from "@/hooks/run-launcher";

const KIND_ICONS: Record<AnalysisKindId, LucideIcon> = {
  calibration: SlidersHorizontal,
  sensitivity: FlaskConical,
  scenarios: Layers,
  statistics: BarChart3,
};

export interface RunLauncherDialogProps {
  projectId: string;
  open: boolean;
  kind: AnalysisKindId;
  onKindChange: (kind: AnalysisKindId) => void;
  onClose: () => void;
}

/** The set-up of one kind. Its page takes over the settings and the start. */
function KindForm({ kind, onHandOver }: { kind: AnalysisKind; onHandOver: () => void }) {
  return (
    <div className="flex flex-col gap-2 p-6">
      <p className="text-sm">{kind.description}</p>
      <p className="text-sm text-muted-foreground">{`${kind.label} is set up and started on its page.`}</p>
      <LauncherFooter>
        <Button size="sm" onClick={onHandOver}>{`Open ${kind.label}`}</Button>
      </LauncherFooter>
    </div>
  );
}

export default function RunLauncherDialog({ projectId, open, kind, onKindChange, onClose }: RunLauncherDialogProps) {
  const navigate = useNavigate();
  const selected = analysisKind(kind);
  const [shown, setShown] = React.useState<AnalysisKindId[]>([kind]);
  const [footer, setFooter] = React.useState<HTMLDivElement | null>(null);
  if (!shown.includes(kind)) setShown([...shown, kind]);

  const handOver = (to: string) => {
    onClose();
    navigate(`/project/${projectId}${to}`);
  };

  return (
    <Dialog open={open} onOpenChange={(o) => !o && onClose()}>
      <DialogContent
        variant="sectioned"
        showCloseButton={false}
        onOpenAutoFocus={(e) => {
          e.preventDefault();
          (e.currentTarget as HTMLElement | null)?.focus();
        }}
        className="h-[min(86vh,780px)] w-[min(94vw,1080px)] max-w-none sm:max-w-none"
        data-testid="run-launcher"
      >
        <div className="flex min-h-0 flex-1">
          <nav aria-label="Run" className="flex w-52 shrink-0 flex-col gap-1 border-r bg-muted/40 p-3 dark:bg-white/2">
            <h2 className="px-2 pb-1 text-xs font-medium text-muted-foreground">Run</h2>
            {ANALYSIS_KINDS.map((k) => {
              const Icon = KIND_ICONS[k.id];
              return (
                <button
                  key={k.id}
                  type="button"
                  aria-current={k.id === kind ? "page" : undefined}
                  onClick={() => onKindChange(k.id)}
                  className={cn(
                    "flex items-center gap-2 rounded-md px-2 py-1.5 text-left text-sm hover:bg-accent",
                    k.id === kind && "bg-accent font-medium text-accent-foreground",
                  )}
                >
                  <Icon className="size-4 text-muted-foreground" />
                  {k.label}
                </button>
              );
            })}
          </nav>
          <div className="flex min-w-0 flex-1 flex-col">
            <div className="flex h-12 shrink-0 items-center gap-2 border-b px-6">
              <DialogTitle className="flex items-center gap-1.5 text-sm font-medium">
                <span className="text-muted-foreground">Run</span>
                <span className="text-muted-foreground">/</span>
                <span>{selected.label}</span>
              </DialogTitle>
              <DialogDescription className="sr-only">{`Set up ${selected.label.toLowerCase()} for this project, then start it.`}</DialogDescription>
              <div className="flex-1" />
              <D.Close asChild>
                <Button variant="ghost" size="sm">
                  Close
                </Button>
              </D.Close>
            </div>
            <div className="min-h-0 flex-1 overflow-y-auto">
              {ANALYSIS_KINDS.filter((k) => shown.includes(k.id)).map((k) => (
                <div key={k.id} hidden={k.id !== kind} data-kind={k.id}>
                  <LauncherPanelContext.Provider value={{ footer, active: k.id === kind }}>
                    {k.id === "calibration" ? (
                      <CalibrationLaunchPanel
                        projectId={projectId}
                        onLaunch={(path) => {
                          onClose();
                          navigate(path);
                        }}
                        Footer={LauncherFooter}
                      />
                    ) : k.id === "sensitivity" ? (
                      <SensitivityLaunchPanel
                        projectId={projectId}
                        onLaunch={(path) => {
                          onClose();
                          navigate(path);
                        }}
                        Footer={LauncherFooter}
                      />
                    ) : k.id === "scenarios" ? (
                      <ScenarioRunForm
                        projectId={projectId}
                        onLaunch={(path) => {
                          onClose();
                          navigate(path);
                        }}
                      />
                    ) : k.id === "statistics" ? (
                      <StatisticsLaunchForm
                        projectId={projectId}
                        onLaunch={(to) => {
                          onClose();
                          navigate(to);
                        }}
                        Footer={LauncherFooter}
                      />
                    ) : (
                      <KindForm kind={k} onHandOver={() => handOver(k.routeSuffix)} />
                    )}
                  </LauncherPanelContext.Provider>
                </div>
              ))}
            </div>
            <div
              ref={setFooter}
              className="flex min-h-14 shrink-0 items-center justify-end gap-2 border-t bg-muted/72 px-6 py-3 dark:bg-white/2"
              data-testid="launcher-footer"
            />
          </div>
        </div>
      </DialogContent>
    </Dialog>
  );
}
