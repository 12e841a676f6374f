// The search dialog itself, loaded the first time it opens: typed words
// narrow the run commands, the project's pages, the other projects and the
// actions.
import { useQuery } from "@tanstack/react-query";
import { Command } from "cmdk";
import {
  BarChart3,
  Cog,
  FlaskConical,
  FolderOpen,
  FolderPlus,
  House,
  Layers,
  Palette,
  Play,
  Search,
  SlidersHorizontal,
  Square,
  SunMoon,
  FileText,
  FolderKanban,
  BookOpen,
  ChartLine,
  History,
  Map as MapIcon,
  Network,
  Settings2,
  type LucideIcon,
} from "lucide-react";
import * as React from "react";
import { useLocation, useNavigate } from "react-router";
import { executionQueries, projectQueries } from "@/api";
import { Dialog, DialogContent, DialogTitle } from "@/components/ui/dialog";
import { Kbd } from "@/components/ui/kbd";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { buildCommandEntries, filterCommandEntries, groupCommandEntries, readLastOpened, type CommandEntry } from "./command-entries";
import { LAST_OPENED_KEY } from "@/lib/panel-prefs";
import { storageGet } from "@/lib/storage";
import { PROJECT_PAGES, RESULTS_VIEWS, projectIdFromPath } from "@/lib/project-pages";
import { useTheme } from "@/theme/ThemeProvider";

const ICONS: Record<string, LucideIcon> = {
  play: Play,
  stop: Square,
  calibration: SlidersHorizontal,
  sensitivity: FlaskConical,
  scenarios: Layers,
  statistics: BarChart3,
  project: FolderKanban,
  "page:setup": Settings2,
  "page:run": History,
  "page:results": ChartLine,
  "page:calibration": SlidersHorizontal,
  "page:statistics": BarChart3,
  "page:sensitivity": FlaskConical,
  "page:ensemble": Layers,
  "page:wiki": BookOpen,
  "page:map": MapIcon,
  "page:layout": Network,
  "action:new": FolderPlus,
  "action:open": FolderOpen,
  "action:home": House,
  "action:settings": Cog,
  "action:theme": SunMoon,
  "action:change-theme": Palette,
  "action:change-appearance": SunMoon,
};

/** The dialog, open or closing; made afresh (an empty search) at each opening. */
export default function CommandMenuDialog({ open, setOpen }: { open: boolean; setOpen: (open: boolean) => void }) {
  const navigate = useNavigate();
  const { pathname } = useLocation();
  const projectId = projectIdFromPath(pathname);
  const { openSettings } = useSettingsDialog();
  const { theme, preference, toggleTheme, setThemePreference } = useTheme();
  const [query, setQuery] = React.useState("");
  const [selected, setSelected] = React.useState("");

  const projects = useQuery({ ...projectQueries.list(), staleTime: 30_000, enabled: open });
  const runs = useQuery({ ...executionQueries.projectRuns(projectId ?? ""), staleTime: 2_000, enabled: open && Boolean(projectId) });

  const entries = React.useMemo(
    () =>
      buildCommandEntries({
        projectId,
        projects: Array.isArray(projects.data) ? projects.data : [],
        runStatuses: projectId && Array.isArray(runs.data) ? runs.data.map((r) => r.status) : [],
        lastOpened: open ? readLastOpened(storageGet(LAST_OPENED_KEY)) : {},
        theme,
        preference,
        pages: PROJECT_PAGES,
        resultsViews: RESULTS_VIEWS,
      }),
    [projectId, projects.data, runs.data, theme, preference, open],
  );
  const results = filterCommandEntries(entries, query);
  const firstId = results[0]?.id;
  React.useEffect(() => {
    if (open && selected === "" && firstId) setSelected(firstId);
  }, [open, selected, firstId]);
  const groups = groupCommandEntries(results);

  const choose = (entry: CommandEntry) => {
    setOpen(false);
    const a = entry.action;
    switch (a.type) {
      case "event":
        window.dispatchEvent(a.detail === undefined ? new CustomEvent(a.name) : new CustomEvent(a.name, { detail: a.detail }));
        break;
      case "navigate":
        navigate(a.to, a.state ? { state: a.state } : undefined);
        break;
      case "settings":
        openSettings(a.tab ? { tab: a.tab } : { projectId: a.projectId ?? null });
        break;
      case "toggle-theme":
        toggleTheme();
        break;
      case "theme-preference":
        setThemePreference(a.preference);
        break;
    }
  };

  const trimmed = query.trim();
  return (
    <Dialog open={open} onOpenChange={setOpen}>
      <DialogContent
        variant="sectioned"
        showCloseButton={false}
        aria-describedby={undefined}
        className="top-[12vh] max-h-[min(70vh,520px)] w-[min(92vw,560px)] max-w-none translate-y-0 rounded-lg sm:max-w-none"
        data-testid="command-menu"
      >
        <DialogTitle className="sr-only">Command menu</DialogTitle>
        <Command shouldFilter={false} loop value={selected} onValueChange={setSelected} className="flex min-h-0 flex-1 flex-col">
          <div className="flex items-center gap-2 border-b px-3">
            <Search className="size-4 shrink-0 text-muted-foreground" />
            <Command.Input
              autoFocus
              value={query}
              onValueChange={(q) => {
                setQuery(q);
                setSelected(filterCommandEntries(entries, q)[0]?.id ?? "");
              }}
              placeholder="Search projects, pages, and actions…"
              className="h-11 w-full bg-transparent text-sm outline-none placeholder:text-muted-foreground"
            />
          </div>
          <Command.List id="command-palette-list" className="min-h-0 flex-1 overflow-y-auto p-1.5">
            {results.length === 0 && trimmed !== "" && <p className="px-3 py-6 text-center text-sm text-muted-foreground">{`No results for “${trimmed}”`}</p>}
            {groups.map((g) => (
              <Command.Group
                key={g.group}
                heading={g.group}
                className="[&_[cmdk-group-heading]]:px-2 [&_[cmdk-group-heading]]:pt-2 [&_[cmdk-group-heading]]:pb-1 [&_[cmdk-group-heading]]:text-xs [&_[cmdk-group-heading]]:font-medium [&_[cmdk-group-heading]]:text-muted-foreground"
              >
                {g.entries.map(({ entry }) => {
                  const Icon = ICONS[entry.icon] ?? FileText;
                  return (
                    <Command.Item
                      key={entry.id}
                      value={entry.id}
                      id={`cmd-${entry.id}`}
                      onSelect={() => choose(entry)}
                      className="flex cursor-pointer items-center gap-3 rounded-md px-2 py-1.5 text-sm data-[selected=true]:bg-sidebar-accent data-[selected=true]:text-sidebar-accent-foreground"
                    >
                      <Icon className="size-4 shrink-0 text-muted-foreground" />
                      <span className="min-w-0 flex-1">
                        <span className="block truncate">{entry.title}</span>
                        {entry.subtitle && <span className="block truncate text-xs text-muted-foreground">{entry.subtitle}</span>}
                      </span>
                      {entry.shortcut && <Kbd>{entry.shortcut}</Kbd>}
                    </Command.Item>
                  );
                })}
              </Command.Group>
            ))}
          </Command.List>
          <div className="flex items-center gap-4 border-t px-3 py-2 text-xs text-muted-foreground">
            <span className="flex items-center gap-1">
              <Kbd>↑</Kbd>
              <Kbd>↓</Kbd>
              Navigate
            </span>
            <span className="flex items-center gap-1">
              <Kbd>Enter</Kbd>
              Select
            </span>
            <span className="flex items-center gap-1">
              <Kbd>Esc</Kbd>
              Close
            </span>
          </div>
        </Command>
      </DialogContent>
    </Dialog>
  );
}
