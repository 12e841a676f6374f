// The model setup overview: where saves go, the primary .rvi when there are
// several, and one row per kind of model file with its state. A missing kind is
// created from its starter text and opened.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { Check, Copy } from "lucide-react";
import * as React from "react";
import { useNavigate, useParams } from "react-router";
import { describeApiError, modelsApi, projectQueries, projectsApi } from "@/api";
import { useNotify } from "@/app/notify";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { useProjectPreferences } from "@/features/settings";
import { useModelFilesWorkspace } from "@/features/workspace";
import { LayoutContainer } from "@/layout/page";
import { MODEL_FILE_KINDS, findModelFile, starterContentFor, type ModelFileKind } from "@/lib/model-kinds";
import { isPlainObject } from "@/lib/storage";
import { ModelFileActions } from "./file-actions";
import { useOpenByParameter } from "./open-by-parameter";
import { FilesLoadError } from "./model-config";

const today = () => new Date().toISOString().slice(0, 10);
const textOf = (v: unknown) => (typeof v === "string" ? v : "");

export function ModelSetupOverview() {
  const { projectId = "" } = useParams();
  const files = useModelFilesWorkspace();
  const notify = useNotify();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const project = useQuery(projectQueries.detail(projectId));
  const modelPath = useQuery(projectQueries.modelPath(projectId));
  const { preferences } = useProjectPreferences(projectId);
  const calendar = (preferences.simulation as Record<string, unknown> | undefined)?.calendar;
  useOpenByParameter(projectId, calendar);
  const [copied, setCopied] = React.useState(false);
  const [choosing, setChoosing] = React.useState(false);

  const heading = (
    <header>
      <h1 className="text-lg font-medium text-foreground-heading">Model setup</h1>
      <p className="text-sm text-muted-foreground">Create and edit Raven input files</p>
    </header>
  );
  if (files.isLoading || project.isLoading || files.isError)
    return (
      <LayoutContainer width="content">
        {heading}
        {files.isError ? <FilesLoadError /> : <LoadingState message="Loading model configuration…" />}
      </LayoutContainer>
    );

  const path = isPlainObject(modelPath.data) ? modelPath.data : {};
  const rviFiles = Array.isArray(path.rvi_files) ? path.rvi_files.filter((n): n is string => typeof n === "string") : [];
  const primaryRvi = textOf(path.primary_rvi) || textOf(project.data?.primary_rvi);
  const opts = { primaryRvi, projectName: project.data?.name };
  const base = `/project/${encodeURIComponent(projectId)}`;
  const open = (name: string) => void navigate(`${base}/file/${encodeURIComponent(name)}`);

  const openKind = async (kind: ModelFileKind) => {
    const found = findModelFile(files.effectiveFiles, kind.extension, opts);
    if (found) return open(found.filename);
    const name = `model${kind.extension}`;
    try {
      await modelsApi.saveFile(projectId, name, starterContentFor(name, today(), calendar));
      await files.refreshFiles();
      open(name);
    } catch (e) {
      notify.error("Failed to create model file", describeApiError(e));
    }
  };

  const choosePrimary = async (name: string) => {
    setChoosing(true);
    try {
      await projectsApi.setPrimaryRvi(projectId, name);
      await Promise.all([
        queryClient.invalidateQueries({ queryKey: projectQueries.detail(projectId).queryKey }),
        queryClient.invalidateQueries({ queryKey: projectQueries.modelPath(projectId).queryKey }),
      ]);
      notify.success("Primary input file updated");
    } catch (e) {
      notify.error("Failed to update primary input file", describeApiError(e));
    } finally {
      setChoosing(false);
    }
  };

  const modelDir = textOf(path.model_dir);
  return (
    <LayoutContainer width="content">
      {heading}
      {modelDir && (
        <div className="flex min-w-0 items-center gap-2 text-sm text-muted-foreground">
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
      )}
      {rviFiles.length > 1 && (
        <div className="flex items-center gap-3">
          <label htmlFor="primary-rvi" className="text-sm">
            Primary .rvi for runs
          </label>
          <SimpleSelect
            id="primary-rvi"
            className="w-64"
            disabled={choosing}
            value={primaryRvi || rviFiles[0]!}
            onValueChange={(v) => void choosePrimary(v)}
            options={rviFiles.map((n) => ({ value: n, label: n }))}
          />
        </div>
      )}
      <section className="flex flex-col gap-2" aria-labelledby="model-files-heading">
        <div className="flex flex-wrap items-end justify-between gap-2">
          <div>
            <h2 id="model-files-heading" className="text-sm font-medium">
              Model files
            </h2>
            <p className="text-xs text-muted-foreground">Raven reads these input files when it runs.</p>
          </div>
          <ModelFileActions projectId={projectId} calendar={calendar} onOpen={open} />
        </div>
        <ul className="flex flex-col divide-y rounded-md border" data-testid="model-kinds">
          {MODEL_FILE_KINDS.map((kind) => {
            const found = findModelFile(files.effectiveFiles, kind.extension, opts);
            const state = !found ? "missing" : files.getEffectiveContent(found.filename).trim() ? "complete" : "empty";
            const badge = state === "complete" ? "Configured" : state === "empty" ? "Needs content" : kind.required ? "Required" : "Optional";
            const action = state === "missing" ? "Create" : state === "empty" ? "Fix" : kind.required ? "Edit" : "Review";
            return (
              <li
                key={kind.id}
                role="button"
                tabIndex={0}
                data-testid="model-kind-row"
                className="flex cursor-pointer items-center gap-3 px-3 py-2.5 hover:bg-accent/50 focus-visible:bg-accent/50 focus-visible:outline-none"
                onClick={() => void openKind(kind)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" || e.key === " ") {
                    e.preventDefault();
                    void openKind(kind);
                  }
                }}
              >
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-2 text-sm font-medium">
                    {kind.label}
                    <span className="font-mono text-xs font-normal text-muted-foreground">{found?.filename ?? kind.extension}</span>
                  </div>
                  <div className="text-xs text-muted-foreground">{kind.description}</div>
                </div>
                <Badge variant={state === "complete" ? "success" : state === "empty" || kind.required ? "warning" : "neutral"}>{badge}</Badge>
                <Button variant="outline" size="xs" tabIndex={-1}>
                  {action}
                </Button>
              </li>
            );
          })}
        </ul>
      </section>
    </LayoutContainer>
  );
}
