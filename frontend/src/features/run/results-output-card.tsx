// The Run page's card of the outputs the .rvi asks Raven for, how far they
// cover the Results views, and the presets that add outputs after a preview.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ChevronDown } from "lucide-react";
import * as React from "react";
import { Link } from "react-router";
import { describeApiError, diagnosticsQueries, projectQueries, projectsApi, type OutputOptionsAnswer, type OutputPreset } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { FileWritePreviewCard } from "@/components/ui/status-card";
import { TruncatedText } from "@/components/ui/truncated-text";
import { cn } from "@/lib/cn";
import { isPlainObject } from "@/lib/storage";

const COVERAGE_LABELS: Record<string, string> = {
  hydrograph: "Hydrograph",
  snowpack: "Snowpack",
  watershedForcings: "Watershed forcings",
  explore: "Explore",
  waterBalance: "Water balance",
};

const COVERAGE_STATES: Record<string, { dot: string; text: string }> = {
  ready: { dot: "bg-success", text: "Ready after run" },
  missing_config: { dot: "bg-warning", text: "Needs RVI config" },
};
const RUN_REQUIRED = { dot: "bg-muted-foreground/50", text: "Run required" };

/** What the card shows of the output options; before the answer, nothing. */
function summaryOf(a: OutputOptionsAnswer | undefined) {
  return {
    rvi: a?.rvi_filename || null,
    enabledLabels: (a?.options ?? []).filter((o) => o.enabled && o.kind !== "standard").map((o) => o.label),
    coverage: Object.entries(a?.coverage ?? {}),
    presets: a?.presets ?? [],
    enabledIds: a?.enabled_option_ids ?? [],
  };
}

function Row({ title, description, children }: { title: string; description: React.ReactNode; children?: React.ReactNode }) {
  return (
    <div className="flex flex-wrap items-start justify-between gap-x-6 gap-y-2 border-t px-4 py-3 first:border-t-0">
      <div className="min-w-0 flex-1">
        <div className="text-sm font-medium">{title}</div>
        <div className="text-xs text-muted-foreground">{description}</div>
      </div>
      {children}
    </div>
  );
}

export function ResultsOutputCard({ projectId }: { projectId: string }) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const answer = useQuery(projectQueries.outputOptions(projectId));
  const [selected, setSelected] = React.useState<OutputPreset | null>(null);
  const read = summaryOf(answer.data);
  const apply = useMutation({
    mutationFn: (preset: OutputPreset) => projectsApi.applyOutputPreset(projectId, preset.id),
    onSuccess: (response) => {
      queryClient.setQueryData(projectQueries.outputOptions(projectId).queryKey, response);
      void queryClient.invalidateQueries({ queryKey: diagnosticsQueries.preflight(projectId).queryKey, refetchType: "none" });
      const saved = isPlainObject(response) && typeof response.saved_rvi === "string" && response.saved_rvi ? response.saved_rvi : "RVI";
      notify.success(`Updated ${saved} with output preset`);
      setSelected(null);
    },
    onError: (e) => notify.error(describeApiError(e)),
  });

  const editorLink = read.rvi ? `/project/${projectId}/file/${encodeURIComponent(read.rvi)}` : `/project/${projectId}/config`;
  const warnings = [
    read.coverage.some(([k, v]) => k === "snowpack" && v === "missing_config") && "Snowpack plots need a snow-capable model chain in the RVI.",
    read.coverage.some(([k, v]) => k === "watershedForcings" && v === "missing_config") &&
      "Watershed forcings need input forcing CSVs or :WriteForcingFunctions in the RVI.",
  ].filter(Boolean);

  let body: React.ReactNode;
  if (answer.isLoading) body = <p className="px-4 py-3 text-sm text-muted-foreground">Checking configured model outputs…</p>;
  else if (answer.isError) body = <p className="px-4 py-3 text-sm text-destructive">{describeApiError(answer.error)}</p>;
  else {
    body = (
      <>
        <Row
          title="Enabled outputs"
          description={
            read.enabledLabels.length ? read.enabledLabels.join(" · ") : "Only standard Raven outputs. Add optional outputs for richer Results plots."
          }
        >
          {read.rvi ? (
            <TruncatedText value={read.rvi} variant="mono" className="max-w-56 font-mono text-xs" />
          ) : (
            <span className="text-xs text-muted-foreground">No RVI found</span>
          )}
        </Row>
        <Row title="Results coverage" description="What Results can show from these outputs.">
          <ul className="flex flex-col gap-1 text-xs">
            {read.coverage.map(([key, state]) => {
              const s = COVERAGE_STATES[state] ?? RUN_REQUIRED;
              return (
                <li key={key} className="flex items-center gap-2">
                  <span className="w-32">{COVERAGE_LABELS[key] ?? key}</span>
                  <span className={cn("size-2 rounded-full", s.dot)} />
                  <span className="text-muted-foreground">{s.text}</span>
                </li>
              );
            })}
          </ul>
        </Row>
        {warnings.length > 0 && <p className="border-t px-4 py-2 text-xs text-warning">{warnings.join(" ")}</p>}
        {selected && (
          <div className="border-t p-3">
            <FileWritePreviewCard
              title={`Review ${selected.label} output preset`}
              description={selected.description || "Confirm before updating output directives in the project RVI."}
              operation="RVI output preset"
              targetFile={read.rvi ?? "project RVI"}
              lines={[
                { label: "Adds or keeps", value: selected.option_ids.join(" · ") || "Standard outputs only" },
                { label: "Results enabled", value: selected.results_summary },
                { label: "Currently enabled", value: read.enabledIds.join(" · ") || "Standard Raven outputs" },
              ]}
              confirmLabel="Apply preset"
              confirming={apply.isPending}
              onConfirm={() => apply.mutate(selected)}
              onCancel={() => setSelected(null)}
            />
          </div>
        )}
      </>
    );
  }

  return (
    <Card id="run-outputs" data-testid="run-outputs">
      <div className="flex items-start justify-between gap-4 px-4 pt-4 pb-3">
        <div className="min-w-0">
          <h2 className="text-sm font-medium">Results output</h2>
          <p className="text-xs text-muted-foreground">
            Which outputs Raven writes for Results. Presets preview the RVI change before saving, or{" "}
            <Link to={editorLink} className="underline underline-offset-2 hover:text-foreground">
              edit all options in the RVI editor
            </Link>
            .
          </p>
        </div>
        {read.presets.length > 0 && (
          <DropdownMenu>
            <DropdownMenuTrigger asChild>
              <Button variant="outline" size="xs" disabled={apply.isPending}>
                Presets
                <ChevronDown className="size-3.5" />
              </Button>
            </DropdownMenuTrigger>
            <DropdownMenuContent align="end">
              {read.presets.map((p) => (
                <DropdownMenuItem key={p.id} onSelect={() => setSelected(p)}>
                  {p.label}
                </DropdownMenuItem>
              ))}
            </DropdownMenuContent>
          </DropdownMenu>
        )}
      </div>
      <div className="border-t">{body}</div>
    </Card>
  );
}
