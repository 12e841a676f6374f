// Where the model's saves go and which .rvi runs: shown on the setup overview
// and, compact, above the editor's file list.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Copy } from "lucide-react";
import * as React from "react";
import { describeApiError, projectQueries, projectsApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { SimpleSelect } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";

/** The model folder and the .rvi files as the model path, the project and the import inventory tell them. */
export function useModelLocation(projectId: string) {
  const project = useQuery(projectQueries.detail(projectId));
  const modelPath = useQuery(projectQueries.modelPath(projectId));
  // Answers nothing on a server without the import inventory; asking once is enough.
  const inventory = useQuery({ ...projectQueries.importInventory(projectId), retry: false });
  const path = modelPath.data;
  const inv = inventory.data;
  const rviFiles = path?.rvi_files.length ? path.rvi_files : (inv?.rvi_files ?? []);
  return {
    project,
    modelDir: path?.model_dir ?? "",
    rviFiles,
    primaryRvi: path?.primary_rvi || project.data?.primary_rvi || inv?.primary_rvi || "",
    inventory: { warnings: inv?.warnings ?? [], hasExistingModel: inv?.has_existing_model === true },
  };
}

export function SaveLocation({ modelDir, compact = false }: { modelDir: string; compact?: boolean }) {
  const [copied, setCopied] = React.useState(false);
  if (!modelDir) return null;
  return (
    <div className={cn("flex min-w-0 items-center gap-2 text-muted-foreground", compact ? "text-xs" : "text-sm")}>
      <span className="shrink-0">Saves go straight to</span>
      <span className="truncate font-mono text-xs text-foreground" title={modelDir}>
        {modelDir}
      </span>
      <Tooltip content="Copy folder path">
        <Button
          variant="ghost"
          size="icon-xs"
          aria-label="Copy folder path"
          onClick={() =>
            void navigator.clipboard?.writeText(modelDir).then(() => {
              setCopied(true);
              window.setTimeout(() => setCopied(false), 1200);
            })
          }
        >
          {copied ? <Check /> : <Copy />}
        </Button>
      </Tooltip>
    </div>
  );
}

/** The choice of the .rvi that runs, shown only when the model has more than one. */
export function PrimaryRviChooser({
  projectId,
  rviFiles,
  primaryRvi,
  compact = false,
}: {
  projectId: string;
  rviFiles: string[];
  primaryRvi: string;
  compact?: boolean;
}) {
  const notify = useNotify();
  const queryClient = useQueryClient();
  const [choosing, setChoosing] = React.useState(false);
  if (rviFiles.length < 2) return null;
  const choose = async (name: string) => {
    setChoosing(true);
    try {
      await projectsApi.setPrimaryRvi(projectId, name);
      await Promise.all(
        [projectQueries.detail(projectId), projectQueries.modelPath(projectId), projectQueries.importInventory(projectId)].map((q) =>
          queryClient.invalidateQueries({ queryKey: q.queryKey }),
        ),
      );
      notify.success("Primary input file updated");
    } catch (e) {
      notify.error("Failed to update primary input file", describeApiError(e));
    } finally {
      setChoosing(false);
    }
  };
  const id = compact ? "primary-rvi-compact" : "primary-rvi";
  return (
    <div className={cn("flex items-center", compact ? "gap-2 text-xs" : "gap-3 text-sm")}>
      <label htmlFor={id} className="shrink-0">
        Primary .rvi for runs
      </label>
      <SimpleSelect
        id={id}
        className={compact ? "h-7 w-48 text-xs" : "w-64"}
        disabled={choosing}
        value={primaryRvi || rviFiles[0]!}
        onValueChange={(v) => void choose(v)}
        options={rviFiles.map((n) => ({ value: n, label: n }))}
      />
    </div>
  );
}
