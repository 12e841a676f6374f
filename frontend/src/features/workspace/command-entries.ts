// The command menu's list: which entries there are, in which order, and which
// of them a typed query keeps. Entries describe their action; the menu runs it.
import { ANALYSIS_KINDS, PAGE_EVENTS } from "@/lib/analysis-kinds";
import { appearanceCycleShortcutLabel, changeThemeShortcutLabel, commandMenuSettingsLabel, runShortcutLabel } from "@/lib/keys";
import { isPlainObject } from "@/lib/storage";

type CommandGroup = "Run" | "This project" | "Projects" | "Actions";

type CommandAction =
  | { type: "event"; name: string; detail?: string }
  | { type: "navigate"; to: string; state?: Record<string, unknown> }
  | { type: "settings"; tab?: string; projectId?: string | null }
  | { type: "toggle-theme" }
  | { type: "theme-preference"; preference: ThemePreferenceName };

type ThemePreferenceName = "system" | "light" | "dark";

export interface CommandEntry {
  id: string;
  group: CommandGroup;
  title: string;
  subtitle?: string;
  icon: string;
  shortcut?: string;
  keywords?: string;
  action: CommandAction;
}

interface MenuProject {
  id: string;
  name: string;
  workspace_path?: string | null;
  model_type?: string;
  updated_at?: string;
}

interface MenuPage {
  id: string;
  label: string;
  description: string;
  pathSuffix: string;
}

export interface MenuInputs {
  projectId?: string;
  projects: MenuProject[];
  runStatuses: string[];
  lastOpened: Record<string, string>;
  theme: "light" | "dark";
  preference: ThemePreferenceName;
  pages: readonly MenuPage[];
  /** The views of the Results page, each reached at /results or /results/{id} (the first one). */
  resultsViews?: readonly { id: string; title: string }[];
  platform?: string;
}

const RESULTS_VIEW_WORDS: Record<string, string> = {
  hydrographs: "results chart flow observed simulated gauge",
  fit: "results scores metrics nse kge pbias gauge",
  files: "results output csv download",
  diagnostics: "results health problems checks",
  reports: "results report export",
};

const ACTIVE_RUN = new Set(["running", "queued", "pending", "paused"]);
const PREFERENCE_ORDER: ThemePreferenceName[] = ["system", "light", "dark"];

export function nextThemePreference(current: ThemePreferenceName): ThemePreferenceName {
  const i = PREFERENCE_ORDER.indexOf(current);
  return PREFERENCE_ORDER[(i + 1) % PREFERENCE_ORDER.length];
}

/** The last-opened map as stored; anything unreadable counts as empty. */
export function readLastOpened(raw: string | null): Record<string, string> {
  if (!raw) return {};
  try {
    const v: unknown = JSON.parse(raw);
    if (!isPlainObject(v)) return {};
    return Object.fromEntries(Object.entries(v).filter((e): e is [string, string] => typeof e[1] === "string"));
  } catch {
    return {};
  }
}

/** Latest first by the time last opened here, else `updated_at`; ties keep list order. */
export function projectsByRecency(projects: MenuProject[], lastOpened: Record<string, string>): MenuProject[] {
  const recency = (p: MenuProject) => lastOpened[p.id] ?? p.updated_at ?? "";
  return projects
    .map((p, i) => ({ p, i, r: recency(p) }))
    .sort((a, b) => (a.r === b.r ? a.i - b.i : a.r < b.r ? 1 : -1))
    .map((x) => x.p);
}

export function buildCommandEntries(inp: MenuInputs): CommandEntry[] {
  const out: CommandEntry[] = [];
  const pid = inp.projectId;
  if (pid) {
    out.push({
      id: "run:model",
      group: "Run",
      title: "Run model",
      subtitle: "Simulate with the current files",
      icon: "play",
      shortcut: runShortcutLabel(inp.platform),
      keywords: "simulate execute raven",
      action: { type: "event", name: PAGE_EVENTS.runModel },
    });
    if (inp.runStatuses.some((s) => ACTIVE_RUN.has(s))) {
      out.push({
        id: "run:stop",
        group: "Run",
        title: "Stop run",
        subtitle: "Stop the model run in progress",
        icon: "stop",
        keywords: "cancel abort halt raven",
        action: { type: "event", name: PAGE_EVENTS.stopRun },
      });
    }
    for (const k of ANALYSIS_KINDS) {
      out.push({
        id: `run:${k.id}`,
        group: "Run",
        title: k.menuLabel,
        subtitle: k.description,
        icon: k.id,
        keywords: "run start analysis",
        action: { type: "event", name: PAGE_EVENTS.runLauncher, detail: k.id },
      });
    }
    for (const page of inp.pages) {
      out.push({
        id: `page:${page.id}`,
        group: "This project",
        title: page.label,
        subtitle: page.description,
        icon: `page:${page.id}`,
        action: { type: "navigate", to: `/project/${pid}${page.pathSuffix}` },
      });
    }
    (inp.resultsViews ?? []).forEach((v, i) => {
      out.push({
        id: `results:${v.id}`,
        group: "This project",
        title: `Results: ${v.title}`,
        subtitle: `Open the ${v.title} view of Results`,
        icon: "page:results",
        keywords: RESULTS_VIEW_WORDS[v.id] ?? "results",
        action: { type: "navigate", to: i === 0 ? `/project/${pid}/results` : `/project/${pid}/results/${v.id}` },
      });
    });
  }
  for (const p of projectsByRecency(
    inp.projects.filter((p) => p.id !== pid),
    inp.lastOpened,
  )) {
    out.push({
      id: `project:${p.id}`,
      group: "Projects",
      title: p.name,
      subtitle: p.workspace_path ?? p.model_type,
      icon: "project",
      keywords: p.model_type,
      action: { type: "navigate", to: `/project/${p.id}/config` },
    });
  }
  const action = (e: Omit<CommandEntry, "group" | "icon"> & { icon?: string }): CommandEntry => ({ group: "Actions", icon: e.id, ...e });
  out.push(
    action({
      id: "action:new",
      title: "New project",
      subtitle: "Create a managed Raven workspace",
      action: { type: "navigate", to: "/", state: { openCreateProject: true } },
    }),
    action({
      id: "action:open",
      title: "Open project folder",
      subtitle: "Use an existing folder on disk",
      action: { type: "navigate", to: "/", state: { openExistingProject: true } },
    }),
    action({ id: "action:home", title: "All projects", action: { type: "navigate", to: "/" } }),
    action({
      id: "action:settings",
      title: "Settings",
      shortcut: commandMenuSettingsLabel(inp.platform),
      keywords: "preferences options",
      action: { type: "settings", projectId: pid ?? null },
    }),
    action({
      id: "action:theme",
      title: inp.theme === "dark" ? "Switch to light mode" : "Switch to dark mode",
      keywords: "appearance mode theme",
      action: { type: "toggle-theme" },
    }),
    action({
      id: "action:change-theme",
      title: "Change theme",
      shortcut: changeThemeShortcutLabel(inp.platform),
      keywords: "appearance colors accent palette",
      action: { type: "settings", tab: "appearance" },
    }),
    action({
      id: "action:change-appearance",
      title: `Change appearance (now ${inp.preference})`,
      shortcut: appearanceCycleShortcutLabel(inp.platform),
      keywords: "system light dark mode cycle",
      action: { type: "theme-preference", preference: nextThemePreference(inp.preference) },
    }),
  );
  return out;
}

function queryTokens(query: string): string[] {
  return query.trim().toLowerCase().split(/\s+/).filter(Boolean);
}

const MAX_RESULTS = 40;
const MAX_PROJECTS_WITHOUT_QUERY = 6;

/** Every token must occur in the entry's title, subtitle or keywords. */
export function filterCommandEntries(entries: CommandEntry[], query: string): CommandEntry[] {
  const tokens = queryTokens(query);
  if (tokens.length === 0) {
    let projects = 0;
    return entries.filter((e) => e.group !== "Projects" || ++projects <= MAX_PROJECTS_WITHOUT_QUERY);
  }
  const out: CommandEntry[] = [];
  for (const e of entries) {
    const text = `${e.title} ${e.subtitle ?? ""} ${e.keywords ?? ""}`.toLowerCase();
    if (tokens.every((t) => text.includes(t))) out.push(e);
    if (out.length === MAX_RESULTS) break;
  }
  return out;
}

/** Entries under their group headings, in order of first appearance. */
export function groupCommandEntries(entries: CommandEntry[]): { group: CommandGroup; entries: { entry: CommandEntry; index: number }[] }[] {
  const groups: { group: CommandGroup; entries: { entry: CommandEntry; index: number }[] }[] = [];
  entries.forEach((entry, index) => {
    let g = groups.find((x) => x.group === entry.group);
    if (!g) groups.push((g = { group: entry.group, entries: [] }));
    g.entries.push({ entry, index });
  });
  return groups;
}
