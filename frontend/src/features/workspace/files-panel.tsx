// The left column of a project: the header with the application menu, the
// project menu, the search button, the run control, the model and data files,
// and the footer with settings, reference, theme and the Raven version.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import {
  BarChart3,
  BookOpen,
  ChevronDown,
  ChevronsUpDown,
  FileCode2,
  FilePlus2,
  FileText,
  FlaskConical,
  Folder,
  Layers,
  LoaderCircle,
  Play,
  Plus,
  Search,
  Settings,
  SlidersHorizontal,
  Square,
  TriangleAlert,
  type LucideIcon,
} from "lucide-react";
import * as React from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { calibrationQueries, dataQueries, modelQueries, projectQueries } from "@/api";
import { ColumnHeader } from "@/components/column-header";
import { Button } from "@/components/ui/button";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Kbd } from "@/components/ui/kbd";
import { groupByFolder } from "@/lib/file-groups";
import { Tooltip } from "@/components/ui/tooltip";
import { useDataFormats } from "@/hooks/preferences";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { ANALYSIS_KINDS, PAGE_EVENTS, type AnalysisKindId } from "@/lib/analysis-kinds";
import { cn } from "@/lib/cn";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import { commandMenuShortcutLabel, runShortcutLabel } from "@/lib/keys";
import { fileAge, isRavenInputName, modelFileRows, ravenVersionLabel, runControlLabel } from "@/lib/workspace-files";
import { workspaceLocation } from "@/lib/project-pages";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { useRunLauncher } from "@/hooks/run-launcher";
import { useProjectRun } from "@/hooks/run-workflow";

const KIND_ICONS: Record<AnalysisKindId, LucideIcon> = {
  calibration: SlidersHorizontal,
  sensitivity: FlaskConical,
  scenarios: Layers,
  statistics: BarChart3,
};

/** The current time, renewed every minute so that file ages move on. */
function useMinuteClock(): Date {
  const [now, setNow] = React.useState(() => new Date());
  React.useEffect(() => {
    const t = window.setInterval(() => setNow(new Date()), 60_000);
    return () => window.clearInterval(t);
  }, []);
  return now;
}

const savedTooltip = (time: string | undefined, formats: DataFormats) => {
  const d = time ? new Date(time) : null;
  return d && !Number.isNaN(d.getTime()) ? `Saved ${formatDisplayDateTime(d, formats)}` : undefined;
};

interface FileRowProps {
  to: string;
  title: string;
  /** The whole name when the row shows only a part of it. */
  fullName?: string;
  subtitle: string;
  corner?: string;
  cornerTooltip?: string;
  status?: React.ReactNode;
  icon: LucideIcon;
  active?: boolean;
  muted?: boolean;
}

function FileRow({ to, title, fullName, subtitle, corner, cornerTooltip, status, icon: Icon, active, muted }: FileRowProps) {
  return (
    <Link
      to={to}
      aria-current={active ? "page" : undefined}
      data-testid="file-row"
      className={cn(
        "group flex items-center gap-2.5 rounded-lg border border-transparent px-2.5 py-2 outline-none hover:bg-sidebar-accent/60 focus-visible:ring-2 focus-visible:ring-ring",
        active && "border-sidebar-border bg-sidebar-accent text-sidebar-accent-foreground shadow-xs",
        muted && "text-muted-foreground",
      )}
    >
      <span
        className={cn(
          "flex size-7 shrink-0 items-center justify-center rounded-md border bg-background text-muted-foreground",
          muted && "border-dashed bg-transparent",
        )}
      >
        <Icon className="size-3.5" />
      </span>
      <span className="min-w-0 flex-1">
        <span className="flex items-baseline gap-2">
          <span className="min-w-0 flex-1 truncate font-mono text-[0.8125rem]" title={fullName ?? title}>
            {title}
          </span>
          {corner && (
            <span className="shrink-0 text-[0.6875rem] text-muted-foreground tabular-nums" title={cornerTooltip}>
              {corner}
            </span>
          )}
        </span>
        <span className="flex items-center gap-2">
          <span className="min-w-0 flex-1 truncate text-xs text-muted-foreground">{subtitle}</span>
          {status}
        </span>
      </span>
    </Link>
  );
}

function ProjectMenu({ projectId }: { projectId: string }) {
  const navigate = useNavigate();
  const project = useQuery(projectQueries.detail(projectId));
  const list = useQuery({ ...projectQueries.list(), staleTime: 60_000 });
  const others = (Array.isArray(list.data) ? list.data : []).filter((p) => p.id !== projectId).slice(0, 6);
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button variant="ghost" className="h-8 w-full justify-between px-2 font-medium" data-testid="project-menu">
          <span className="truncate">{project.data?.name ?? "Project"}</span>
          <ChevronsUpDown className="size-3.5" />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="w-64">
        <DropdownMenuItem onSelect={() => navigate(`/project/${projectId}/config`)}>Project overview</DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuLabel>Recent projects</DropdownMenuLabel>
        {others.map((p) => (
          <DropdownMenuItem key={p.id} onSelect={() => navigate(`/project/${p.id}/config`)}>
            <span className="truncate">{p.name}</span>
          </DropdownMenuItem>
        ))}
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => navigate("/")}>All projects</DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function RunControl({ projectId }: { projectId: string }) {
  const run = useProjectRun();
  const launcher = useRunLauncher();
  const navigate = useNavigate();
  const [menuOpen, setMenuOpen] = React.useState(false);
  const pairs = useQuery({ ...calibrationQueries.pairs(projectId), staleTime: 30_000, enabled: menuOpen });
  const pairList = pairs.data?.pairs;
  const needsObserved = pairs.isSuccess && pairList !== undefined && !pairList.some((p) => p.available === true);
  const hint = runShortcutLabel();
  const label = runControlLabel(run.runInProgress, run.hasUnsavedEdits);
  const blocked = run.startBlocked ? run.blockedHeaderAction : null;
  const progress = run.currentExecution?.progress ?? 0;

  return (
    <div className={cn("group/run flex h-8 items-center rounded-lg border bg-background has-[>button:first-child:hover]:bg-accent", menuOpen && "bg-accent")}>
      {blocked ? (
        <button
          type="button"
          className="flex h-full min-w-0 flex-1 items-center gap-2 rounded-l-lg px-2.5 text-sm font-medium text-foreground"
          onClick={() => (blocked.href ? navigate(blocked.href) : blocked.onClick?.())}
        >
          <TriangleAlert className="size-4 text-warning" />
          <span className="truncate">{blocked.label}</span>
        </button>
      ) : (
        <Tooltip content={`${label} (${hint})`}>
          <button
            type="button"
            data-testid="run-button"
            disabled={run.runInProgress || run.runDisabled}
            onClick={run.startRun}
            className="flex h-full min-w-0 flex-1 items-center gap-2 rounded-l-lg px-2.5 text-sm font-medium disabled:cursor-default"
          >
            {run.runInProgress ? (
              <LoaderCircle className="size-4 animate-spin text-primary" />
            ) : (
              <Play className={cn("size-4 fill-current", run.runDisabled ? "text-muted-foreground" : "text-primary")} />
            )}
            <span className={cn("flex-1 truncate text-left", run.runDisabled && !run.runInProgress && "text-muted-foreground")}>{label}</span>
            {run.runInProgress ? (
              progress > 0 && <span className="text-xs text-muted-foreground tabular-nums">{Math.round(progress * 100)}%</span>
            ) : (
              <Kbd className="bg-transparent">{hint}</Kbd>
            )}
          </button>
        </Tooltip>
      )}
      {run.canStop && (
        <Tooltip content="Stop the run">
          <button
            type="button"
            aria-label="Stop the run"
            disabled={run.stopping}
            onClick={run.stopRun}
            className="flex h-full items-center gap-1 border-l px-2 text-xs font-medium text-destructive hover:bg-destructive/10 disabled:opacity-60"
          >
            <Square className="size-3 fill-current" />
            {run.stopping ? "Stopping…" : "Stop"}
          </button>
        </Tooltip>
      )}
      <DropdownMenu open={menuOpen} onOpenChange={setMenuOpen}>
        <DropdownMenuTrigger asChild>
          <button type="button" aria-label="More ways to run" className="flex h-full w-7 items-center justify-center rounded-r-lg border-l hover:bg-accent">
            <ChevronDown className="size-3.5" />
          </button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="end" sideOffset={4} className="w-72">
          <DropdownMenuItem disabled={run.runInProgress || run.runDisabled || Boolean(blocked)} onSelect={run.startRun}>
            <Play className="size-4" />
            <span className="flex flex-col">
              <span>Run model</span>
              <span className="text-xs text-muted-foreground">Simulate with the current files</span>
            </span>
            <DropdownMenuShortcut>{hint}</DropdownMenuShortcut>
          </DropdownMenuItem>
          {run.canStop && (
            <DropdownMenuItem disabled={run.stopping} onSelect={run.stopRun}>
              <Square className="size-4" />
              <span className="flex flex-col">
                <span>Stop run</span>
                <span className="text-xs text-muted-foreground">Stop Raven; the run is marked cancelled</span>
              </span>
            </DropdownMenuItem>
          )}
          <DropdownMenuSeparator />
          {ANALYSIS_KINDS.map((k) => {
            const Icon = KIND_ICONS[k.id];
            const warn = needsObserved && (k.id === "calibration" || k.id === "sensitivity");
            return (
              <DropdownMenuItem key={k.id} onSelect={() => launcher.openLauncher(k.id)}>
                <Icon className="size-4" />
                <span className="flex flex-col">
                  <span>{k.menuLabel}</span>
                  <span className={cn("text-xs", warn ? "text-warning" : "text-muted-foreground")}>{warn ? "Needs observed data" : k.description}</span>
                </span>
              </DropdownMenuItem>
            );
          })}
        </DropdownMenuContent>
      </DropdownMenu>
    </div>
  );
}

function Section({ title, action, children }: { title: string; action?: React.ReactNode; children?: React.ReactNode }) {
  return (
    <section className="flex flex-col gap-1" aria-label={title}>
      <div className="flex h-6 items-center justify-between px-1">
        <h2 className="text-xs font-medium text-muted-foreground">{title}</h2>
        {action}
      </div>
      {children}
    </section>
  );
}

/** Rows in folders: a sub-folder's files under one heading, each showing the part of its name that differs. */
function FolderedRows<T>({ items, nameOf, row }: { items: readonly T[]; nameOf: (item: T) => string; row: (item: T, shown: string) => React.ReactNode }) {
  return (
    <>
      {groupByFolder(items, nameOf).map((g, i) =>
        g.folder === null ? (
          <React.Fragment key={`top-${i}`}>{row(g.files[0].item, g.files[0].shown)}</React.Fragment>
        ) : (
          <div key={`folder-${g.folder}`} role="group" aria-label={`Folder ${g.folder}`} data-testid="file-folder">
            <div className="flex min-w-0 items-center gap-1.5 px-2.5 pt-1 pb-0.5 text-xs text-muted-foreground" title={`${g.folder}/${g.shared}`}>
              <Folder className="size-3.5 shrink-0" />
              <span className="truncate font-mono">{`${g.folder}/${g.shared ? `${g.shared}…` : ""}`}</span>
              <span className="ml-auto shrink-0 tabular-nums">{g.files.length}</span>
            </div>
            <div className="flex flex-col border-l pl-1.5 ml-4">
              {g.files.map((f) => (
                <React.Fragment key={f.name}>{row(f.item, f.shown)}</React.Fragment>
              ))}
            </div>
          </div>
        ),
      )}
    </>
  );
}

function ModelFileList({ projectId, activeKey, now }: { projectId: string; activeKey: string; now: Date }) {
  const formats = useDataFormats(projectId);
  const files = useModelFilesWorkspace();
  const project = useQuery(projectQueries.detail(projectId));
  if (files.isLoading) return <p className="px-1 text-xs text-muted-foreground">Loading files…</p>;
  const byName = new Map(files.effectiveFiles.map((f) => [f.filename, f]));
  const rows = modelFileRows(
    files.effectiveFiles.map((f) => f.filename),
    project.data?.primary_rvi,
    project.data?.name,
  );
  return (
    <FolderedRows
      items={rows}
      nameOf={(row) => (row.kind === "missing" ? "" : row.filename)}
      row={(row, shown) => {
        if (row.kind === "missing") {
          return (
            <FileRow
              key={row.ext}
              to={`/project/${projectId}/config?focus=${row.ext.slice(1)}`}
              title={`Create ${row.ext}`}
              subtitle={row.label}
              corner="Missing"
              icon={Plus}
              muted
            />
          );
        }
        const f = byName.get(row.filename);
        const time = (f?.modified_at ?? (f?.modified as string | undefined)) || undefined;
        const unsaved = files.hasUnsavedChanges(row.filename);
        const loadError = files.getLoadError(row.filename);
        return (
          <FileRow
            key={row.filename}
            to={`/project/${projectId}/file/${encodeURIComponent(row.filename)}`}
            title={shown}
            fullName={row.filename}
            subtitle={row.label}
            corner={unsaved ? "Edited" : fileAge(time, now, formats)}
            cornerTooltip={unsaved ? "Unsaved changes" : savedTooltip(time, formats)}
            icon={FileCode2}
            active={activeKey === `file:${row.filename}`}
            status={
              loadError ? (
                <TriangleAlert role="img" aria-label="Could not load" className="size-3.5 text-warning" />
              ) : unsaved ? (
                <span role="img" aria-label="Unsaved changes" className="size-1.5 rounded-full bg-primary" />
              ) : null
            }
          />
        );
      }}
    />
  );
}

function DataFileList({ projectId, activeKey, now, onImport }: { projectId: string; activeKey: string; now: Date; onImport: () => void }) {
  const formats = useDataFormats(projectId);
  const catalog = useQuery({ ...dataQueries.catalog(projectId), staleTime: 30_000 });
  const files = (catalog.data?.files ?? []).filter((f) => !isRavenInputName(f.name));
  // Observed flow kept in the model's own .rvt files is data too.
  const pairs = useQuery({ ...calibrationQueries.pairs(projectId), staleTime: 30_000, enabled: catalog.isSuccess && files.length === 0 });
  const gauges = pairs.data?.pairs?.length ?? 0;
  if (files.length === 0 && gauges > 0) {
    return (
      <button
        type="button"
        onClick={onImport}
        className="rounded-lg border border-dashed px-2.5 py-2 text-left text-xs text-muted-foreground hover:bg-sidebar-accent/60 hover:text-foreground"
        data-testid="data-in-model"
      >
        {`Observed flow for ${gauges} gauge${gauges === 1 ? "" : "s"} in the model files. Import more…`}
      </button>
    );
  }
  if (files.length === 0) {
    return (
      <button
        type="button"
        onClick={onImport}
        className="rounded-lg border border-dashed px-2.5 py-2 text-left text-xs text-muted-foreground hover:bg-sidebar-accent/60 hover:text-foreground"
        data-testid="data-empty"
      >
        No data yet. Import forcing or observed flow…
      </button>
    );
  }
  return (
    <FolderedRows
      items={files}
      nameOf={(f) => f.name as string}
      row={(f, shown) => {
        const name = f.name as string;
        const time = typeof f.modified_at === "string" ? f.modified_at : undefined;
        return (
          <FileRow
            key={name}
            to={`/project/${projectId}/data/${encodeURIComponent(name)}`}
            title={shown}
            fullName={name}
            subtitle="Data file"
            corner={fileAge(time, now, formats)}
            cornerTooltip={savedTooltip(time, formats)}
            icon={FileText}
            active={activeKey === `data:${name}`}
          />
        );
      }}
    />
  );
}

/** The data import wizard the panel opens; the workspace's layout hands it in. */
type ImportWizardView = React.ComponentType<{ projectId: string; onClose: () => void; onImportComplete: () => void }>;

/** The frame's own controls the panel shows in its header and footer; the workspace's layout hands them in. */
export interface FilesPanelChrome {
  panelToggle: React.ReactNode;
  appMenu: React.ReactNode;
  history: React.ReactNode;
  themeToggle: React.ReactNode;
}

export function ProjectFilesPanel({ projectId, ImportWizard, chrome }: { projectId: string; ImportWizard: ImportWizardView; chrome: FilesPanelChrome }) {
  const { pathname } = useLocation();
  const activeKey = workspaceLocation(pathname, projectId).key;
  const now = useMinuteClock();
  const run = useProjectRun();
  const { openSettings } = useSettingsDialog();
  const queryClient = useQueryClient();
  const [importing, setImporting] = React.useState(false);
  const openImport = () => setImporting(true);
  const onImportComplete = () => {
    // A write changes the data lists and the model's .rvt files.
    for (const q of [dataQueries.catalog(projectId), dataQueries.files(projectId), modelQueries.files(projectId)])
      void queryClient.invalidateQueries({ queryKey: q.queryKey });
  };
  return (
    <div className="flex h-full min-h-0 flex-col" data-testid="files-panel">
      <ColumnHeader className="px-2">
        {chrome.panelToggle}
        <div className="min-w-0 app-no-drag">{chrome.appMenu}</div>
        <div className="h-full flex-1" />
        {chrome.history}
      </ColumnHeader>
      <div className="flex flex-col gap-1 px-2 pb-2">
        <ProjectMenu projectId={projectId} />
        <button
          type="button"
          onClick={() => window.dispatchEvent(new CustomEvent(PAGE_EVENTS.commandPalette))}
          className="flex h-8 w-full items-center gap-2 rounded-lg border border-input bg-background px-2.5 text-sm text-muted-foreground hover:bg-accent hover:text-foreground"
        >
          <Search className="size-3.5" />
          <span className="flex-1 text-left">Search</span>
          <Kbd className="bg-transparent">{commandMenuShortcutLabel()}</Kbd>
        </button>
        <RunControl projectId={projectId} />
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-3 overflow-y-auto p-2">
        <Section title="Model files">
          <ModelFileList projectId={projectId} activeKey={activeKey} now={now} />
        </Section>
        <Section
          title="Data"
          action={
            <Tooltip content="Import data">
              <Button variant="ghost" size="icon-xs" aria-label="Import data" onClick={openImport}>
                <FilePlus2 />
              </Button>
            </Tooltip>
          }
        >
          <DataFileList projectId={projectId} activeKey={activeKey} now={now} onImport={openImport} />
        </Section>
      </div>
      {importing && <ImportWizard projectId={projectId} onClose={() => setImporting(false)} onImportComplete={onImportComplete} />}
      <footer className="flex items-center gap-1 border-t px-2 py-1.5">
        <Tooltip content="Settings">
          <Button variant="ghost" size="icon-sm" aria-label="Settings" onClick={() => openSettings({ projectId })}>
            <Settings />
          </Button>
        </Tooltip>
        <Tooltip content="Raven reference">
          <Button variant="ghost" size="icon-sm" asChild>
            <Link to={`/project/${projectId}/wiki`} aria-label="Raven reference">
              <BookOpen />
            </Link>
          </Button>
        </Tooltip>
        {chrome.themeToggle}
        <span className={cn("ml-auto min-w-0 truncate text-xs", run.ravenAvailable ? "text-muted-foreground" : "text-warning")} data-testid="raven-label">
          {run.ravenAvailable ? ravenVersionLabel(run.settings?.raven?.version) : "Raven not set"}
        </span>
      </footer>
    </div>
  );
}
