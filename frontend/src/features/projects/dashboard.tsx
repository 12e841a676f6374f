// The start page: the saved projects, with search, sort and the archived set,
// and the ways to add one (a new managed workspace, a folder, the example).
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Archive, ArchiveRestore, Folder, FolderOpen, FolderPlus, Plus, Search, Sparkles, SquarePen, Trash2 } from "lucide-react";
import * as React from "react";
import { useLocation, useNavigate } from "react-router";
import { describeApiError, projectQueries, projectsApi, type Project } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { ErrorAlert } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { LoadingState } from "@/components/ui/loading-state";
import { SimpleSelect } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Tooltip } from "@/components/ui/tooltip";
import { useUserPreferences } from "@/hooks/preferences";
import { LayoutContainer, PageHeader } from "@/components/page";
import { LAST_OPENED_KEY } from "@/lib/panel-prefs";
import { cn } from "@/lib/cn";
import { desktopApi } from "@/lib/desktop";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import {
  ARCHIVED_PROJECTS_KEY,
  createdDescription,
  PAGE_SIZE,
  parseArchived,
  parseLastOpened,
  projectDestination,
  projectRows,
  projectStatus,
  timeSince,
  type ProjectSortKey,
  type StatusTone,
} from "@/lib/project-list";
import { storageGet, storageSet } from "@/lib/storage";
import { projectPagePath, projectSetupPath } from "@/lib/project-pages";
import { CreateProjectDialog, OpenPathDialog, RemoveProjectDialog, type NewProject } from "./project-dialogs";

const SORTS = [
  { value: "last_opened", label: "Last opened" },
  { value: "updated", label: "Last updated" },
  { value: "name", label: "Name" },
] as const;

const DOT: Record<StatusTone, string> = {
  muted: "bg-muted-foreground/45",
  info: "bg-info animate-pulse",
  warning: "bg-warning",
  success: "bg-success",
  destructive: "bg-destructive",
  strong: "bg-muted-foreground",
};

function errorMessage(e: unknown): string {
  return e instanceof Error ? e.message : "Unknown error";
}

export default function Dashboard() {
  const navigate = useNavigate();
  const location = useLocation();
  const queryClient = useQueryClient();
  const notify = useNotify();
  const { preferences } = useUserPreferences();
  const list = useQuery({ ...projectQueries.list(), refetchOnWindowFocus: true, refetchInterval: 30_000 });
  const picker = desktopApi()?.selectProjectFolder ? desktopApi() : undefined;

  const [search, setSearch] = React.useState("");
  const [sort, setSort] = React.useState<ProjectSortKey>("last_opened");
  const [archivedOnly, setArchivedOnly] = React.useState(false);
  const [showAll, setShowAll] = React.useState(false);
  const [archived, setArchived] = React.useState(() => parseArchived(storageGet(ARCHIVED_PROJECTS_KEY)));
  const [lastOpened] = React.useState(() => parseLastOpened(storageGet(LAST_OPENED_KEY)));
  const [dialog, setDialog] = React.useState<"create" | "path" | null>(null);
  const [saveFolder, setSaveFolder] = React.useState<string | null>(null);
  const [typedPath, setTypedPath] = React.useState("");
  const [removing, setRemoving] = React.useState<Project | null>(null);
  const [deleteFolder, setDeleteFolder] = React.useState(false);

  const defaultModelType =
    typeof preferences.default_model_type === "string" && preferences.default_model_type !== "" ? preferences.default_model_type : "custom";
  const reload = () => queryClient.invalidateQueries({ queryKey: projectQueries.list().queryKey });
  const goImported = (p: Project) => navigate(`${projectSetupPath(p.id)}?imported=1`);
  const pathOf = (p: Project) => {
    const page = projectDestination(p.status).page;
    return page === "config" ? projectSetupPath(p.id) : projectPagePath(p.id, page);
  };

  const create = useMutation({
    mutationFn: (body: NewProject) => projectsApi.create(saveFolder ? { ...body, workspace_path: saveFolder } : body),
    onSuccess: (p) => {
      void reload();
      setDialog(null);
      setSaveFolder(null);
      notify.success("Project created successfully", createdDescription(p.name, p.workspace_path));
      navigate(projectSetupPath(p.id));
    },
    onError: (e) => notify.error("Failed to create project", describeApiError(e)),
  });

  const openFolder = useMutation({
    mutationFn: (path: string) => projectsApi.openFolder(path),
    onSuccess: (p) => {
      void reload();
      setDialog(null);
      setTypedPath("");
      notify.success("Project opened", p.name);
      goImported(p);
    },
    onError: (e) => notify.error("Failed to open folder", describeApiError(e)),
  });

  const example = useMutation({
    mutationFn: () => projectsApi.openSimpleHbvExample(),
    onSuccess: (p) => {
      void reload();
      notify.success("Example opened", "The bundled simple lumped HBV example is ready to explore.");
      goImported(p);
    },
    onError: (e) => notify.error("Failed to open example", describeApiError(e)),
  });

  const remove = useMutation({
    mutationFn: ({ project, files }: { project: Project; files: boolean }) => projectsApi.remove(project.id, files),
    onSuccess: (answer, { project }) => {
      void reload();
      setRemoving(null);
      const deleted = answer?.files_deleted === true;
      const description = deleted ? "Its folder was deleted too." : project.workspace_path ? `Its folder is still at ${project.workspace_path}` : undefined;
      notify.success(`Removed “${project.name}”`, description);
    },
    onError: (e) => notify.error("Could not remove the project", describeApiError(e)),
  });

  const pickFolder = React.useCallback(async (): Promise<string | null> => {
    try {
      return (await desktopApi()?.selectProjectFolder()) ?? null;
    } catch (e) {
      notify.error("Folder picker failed", errorMessage(e));
      return null;
    }
  }, [notify]);

  const startOpenFolder = React.useCallback(async () => {
    if (!picker) {
      setDialog("path");
      return;
    }
    const path = await pickFolder();
    if (path) openFolder.mutate(path);
  }, [picker, pickFolder, openFolder]);

  // The frame's menus ask for the new-project dialog or the open-folder flow through the navigation state.
  const requested = location.state as { openCreateProject?: unknown; openExistingProject?: unknown } | null;
  React.useEffect(() => {
    if (!requested?.openCreateProject && !requested?.openExistingProject) return;
    navigate(location.pathname + location.search, { replace: true, state: {} });
    if (requested.openCreateProject) setDialog("create");
    else void startOpenFolder();
  }, [requested, navigate, location.pathname, location.search, startOpenFolder]);

  const toggleArchived = (id: string) => {
    setArchived((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      storageSet(ARCHIVED_PROJECTS_KEY, JSON.stringify([...next]));
      return next;
    });
  };

  const projects = list.data ?? [];
  const rows = projectRows(projects, { search, sort, archivedOnly, archived, lastOpened });
  const shown = showAll ? rows : rows.slice(0, PAGE_SIZE);
  const open = (p: Project) => navigate(pathOf(p));

  const submitPath = () => {
    const path = typedPath.trim();
    if (path === "") {
      notify.error("Path required", "Enter the full path to your project folder.");
      return;
    }
    openFolder.mutate(path);
  };

  const header = (
    <PageHeader
      title={
        <span className="flex items-baseline gap-2">
          Projects
          {projects.length > 0 && <span className="text-sm font-normal text-muted-foreground tabular-nums">{projects.length}</span>}
        </span>
      }
      description={list.isSuccess && projects.length === 0 ? "Create a workspace or open a folder with Raven input files." : undefined}
      actions={
        <>
          <Button variant="ghost" size="sm" disabled={example.isPending} onClick={() => example.mutate()}>
            {example.isPending ? <Spinner /> : <Sparkles />}
            Try HBV example
          </Button>
          {!picker && (
            <Button variant="ghost" size="sm" onClick={() => setDialog("path")}>
              <SquarePen />
              Enter path
            </Button>
          )}
          <Tooltip content="Files stay in this folder; Raven writes output here.">
            <Button variant="outline" size="sm" disabled={openFolder.isPending} onClick={() => void startOpenFolder()}>
              {openFolder.isPending ? <Spinner /> : <FolderOpen />}
              Open folder
            </Button>
          </Tooltip>
          <Tooltip content="Managed workspace with input, output, data, and a tarnlight-project.json manifest.">
            <Button size="sm" onClick={() => setDialog("create")}>
              <Plus />
              New project
            </Button>
          </Tooltip>
        </>
      }
    />
  );

  let body: React.ReactNode;
  if (list.isPending) body = <LoadingState message="Loading saved projects…" />;
  else if (list.isError)
    body = (
      <ErrorAlert
        title="Could not load projects"
        description={describeApiError(list.error)}
        action={
          <Button size="sm" variant="outline" onClick={() => void list.refetch()}>
            Retry
          </Button>
        }
      />
    );
  else if (projects.length === 0)
    body = <EmptyState icon={<FolderPlus />} title="No saved projects yet" description="Create one to generate a persistent workspace folder." />;
  else if (rows.length === 0)
    body = archivedOnly ? (
      <EmptyState icon={<Search />} title="No archived projects match" description="Try a different search, or hide archived to see active projects." />
    ) : (
      <EmptyState icon={<Search />} title="No projects match" description="Try a different search, or show archived projects." />
    );
  else
    body = (
      <>
        <ul className="flex flex-col divide-y rounded-lg border bg-card" aria-label="Saved projects">
          {shown.map((p) => (
            <ProjectRow
              key={p.id}
              project={p}
              archived={archived.has(p.id)}
              onOpen={() => open(p)}
              onToggleArchived={() => toggleArchived(p.id)}
              onRemove={() => {
                setDeleteFolder(false);
                setRemoving(p);
              }}
            />
          ))}
        </ul>
        {rows.length > PAGE_SIZE && (
          <Button variant="ghost" size="sm" className="self-center" onClick={() => setShowAll((v) => !v)}>
            {showAll ? "Show fewer" : `Show all ${rows.length} projects`}
          </Button>
        )}
      </>
    );

  return (
    <LayoutContainer width="wide" className="pb-6">
      {header}
      {projects.length > 0 && (
        <div className="flex flex-wrap items-center gap-2">
          <div className="relative min-w-56 flex-1">
            <Search className="pointer-events-none absolute top-1/2 left-2.5 size-4 -translate-y-1/2 text-muted-foreground" />
            <Input
              className="pl-8"
              placeholder="Search projects by name or path…"
              aria-label="Search saved projects"
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                setShowAll(false);
              }}
            />
          </div>
          <SimpleSelect className="w-40" aria-label="Sort projects" value={sort} onValueChange={(v) => setSort(v as ProjectSortKey)} options={SORTS} />
          {archived.size > 0 && (
            <Button variant={archivedOnly ? "toolbarActive" : "outline"} size="sm" aria-pressed={archivedOnly} onClick={() => setArchivedOnly((v) => !v)}>
              <Archive />
              {archivedOnly ? "Hide archived" : `Archived (${archived.size})`}
            </Button>
          )}
        </div>
      )}
      {body}

      <CreateProjectDialog
        open={dialog === "create"}
        onClose={() => {
          setDialog(null);
          setSaveFolder(null);
        }}
        defaultModelType={defaultModelType}
        saveFolder={saveFolder}
        canChooseFolder={Boolean(picker)}
        onChooseFolder={async () => {
          const path = await pickFolder();
          if (path) setSaveFolder(path);
        }}
        busy={create.isPending}
        onCreate={(p) => create.mutate(p)}
      />
      <OpenPathDialog
        open={dialog === "path"}
        onClose={() => setDialog(null)}
        path={typedPath}
        onPathChange={setTypedPath}
        busy={openFolder.isPending}
        onOpen={submitPath}
      />
      <RemoveProjectDialog
        project={removing}
        onClose={() => setRemoving(null)}
        deleteFolder={deleteFolder}
        onDeleteFolderChange={setDeleteFolder}
        busy={remove.isPending}
        onRemove={() => removing && remove.mutate({ project: removing, files: deleteFolder && removing.app_copy === true })}
      />
    </LayoutContainer>
  );
}

function ProjectRow({
  project: p,
  archived,
  onOpen,
  onToggleArchived,
  onRemove,
}: {
  project: Project;
  archived: boolean;
  onOpen: () => void;
  onToggleArchived: () => void;
  onRemove: () => void;
}) {
  const status = projectStatus(p.status);
  const { action } = projectDestination(p.status);
  const formats = (useUserPreferences().preferences.data_formats ?? {}) as DataFormats;
  const stop = (fn: () => void) => (e: React.SyntheticEvent) => {
    e.stopPropagation();
    fn();
  };
  const updated = typeof p.updated_at === "string" ? new Date(p.updated_at) : null;
  return (
    <li
      tabIndex={0}
      data-testid="project-row"
      aria-label={p.name}
      className="group flex cursor-pointer items-center gap-3 px-3 py-2.5 outline-none first:rounded-t-lg last:rounded-b-lg hover:bg-accent/50 focus-visible:bg-accent/50 focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-inset"
      onClick={onOpen}
      onKeyDown={(e) => {
        if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ")) return;
        e.preventDefault();
        onOpen();
      }}
    >
      <Folder className="size-4 shrink-0 text-muted-foreground" />
      <div className="flex min-w-0 flex-1 flex-col gap-0.5">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-sm font-medium">{p.name}</span>
          {p.model_type && p.model_type !== "custom" && <span className="hidden font-mono text-xs text-muted-foreground md:inline">{p.model_type}</span>}
          {archived && <Badge variant="neutral">Archived</Badge>}
        </div>
        {p.workspace_path && (
          <Tooltip content={p.workspace_path}>
            <span className="truncate text-xs text-muted-foreground">{p.workspace_path}</span>
          </Tooltip>
        )}
      </div>
      <span className="hidden items-center gap-1.5 text-xs text-muted-foreground md:flex" data-status={status.key}>
        <span className={cn("size-2 rounded-full", DOT[status.tone])} />
        {status.label}
      </span>
      {updated && !Number.isNaN(updated.getTime()) && (
        <Tooltip content={`Updated ${formatDisplayDateTime(updated, formats)}`}>
          <span className="hidden w-20 text-right text-xs text-muted-foreground tabular-nums md:inline">{timeSince(p.updated_at, undefined, formats)}</span>
        </Tooltip>
      )}
      <div className="flex items-center gap-1 opacity-0 group-focus-within:opacity-100 group-hover:opacity-100 focus-within:opacity-100">
        <Tooltip content={archived ? "Unarchive" : "Archive"}>
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label={archived ? "Unarchive" : "Archive"}
            onClick={stop(onToggleArchived)}
            onKeyDown={(e) => e.stopPropagation()}
          >
            {archived ? <ArchiveRestore /> : <Archive />}
          </Button>
        </Tooltip>
        <Tooltip content="Remove from list">
          <Button variant="ghost" size="icon-sm" aria-label="Remove from list" onClick={stop(onRemove)} onKeyDown={(e) => e.stopPropagation()}>
            <Trash2 />
          </Button>
        </Tooltip>
        <Button variant="outline" size="xs" onClick={stop(onOpen)} onKeyDown={(e) => e.stopPropagation()}>
          {action}
        </Button>
      </div>
    </li>
  );
}
