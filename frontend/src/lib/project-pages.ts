// The catalogue of a project's pages, the results views, the address
// builders and the rules that read a path.
import { safeDecodeURIComponent } from "@/lib/uri";

interface ProjectPage {
  id: string;
  label: string;
  description: string;
  pathSuffix: string;
}

export const PROJECT_PAGES: readonly ProjectPage[] = [
  { id: "setup", label: "Model setup", description: "Create and edit Raven input files", pathSuffix: "/config" },
  { id: "run", label: "Run", description: "Execute and monitor model runs", pathSuffix: "/run" },
  { id: "results", label: "Results", description: "Review output charts, diagnostics, and files", pathSuffix: "/results" },
  { id: "calibration", label: "Calibration", description: "Optimize parameters using calibration workflows", pathSuffix: "/calibration" },
  { id: "statistics", label: "Statistics", description: "Advanced statistical analysis of outputs", pathSuffix: "/statistics" },
  { id: "sensitivity", label: "Sensitivity", description: "Screen which parameters most influence model performance", pathSuffix: "/sensitivity" },
  { id: "ensemble", label: "Scenarios", description: "Scenario batches, comparisons, and spread", pathSuffix: "/ensemble" },
  { id: "wiki", label: "Wiki", description: "Browse Raven processes, options, and model concepts", pathSuffix: "/wiki" },
  { id: "map", label: "Map", description: "View HRUs, subbasins, gauges, and spatial layers", pathSuffix: "/map" },
  { id: "layout", label: "Model layout", description: "Interactive conceptual model diagram", pathSuffix: "/layout" },
];

export const RESULTS_VIEWS = [
  { id: "hydrographs", title: "Hydrographs" },
  { id: "fit", title: "Fit" },
  { id: "files", title: "Output files" },
  { id: "diagnostics", title: "Diagnostics" },
  { id: "reports", title: "Reports" },
] as const;

export type ResultsViewId = (typeof RESULTS_VIEWS)[number]["id"];

export function isResultsView(value: unknown): value is ResultsViewId {
  return RESULTS_VIEWS.some((v) => v.id === value);
}

export function projectPageById(id: string): ProjectPage | undefined {
  return PROJECT_PAGES.find((p) => p.id === id);
}

export function projectPagePath(projectId: string, pageId: string): string {
  const page = projectPageById(pageId);
  return `/project/${projectId}${page ? page.pathSuffix : ""}`;
}

export function resultsViewPath(projectId: string, view: string = "hydrographs"): string {
  return view === "hydrographs" ? `/project/${projectId}/results` : `/project/${projectId}/results/${view}`;
}

export const modelFilePath = (projectId: string, filename: string) => `/project/${projectId}/file/${encodeURIComponent(filename)}`;
export const dataFilePath = (projectId: string, name: string) => `/project/${projectId}/data/${encodeURIComponent(name)}`;
export const projectSetupPath = (projectId: string) => `/project/${projectId}/config`;

const BY_SUFFIX_LENGTH = [...PROJECT_PAGES].sort((a, b) => b.pathSuffix.length - a.pathSuffix.length);

export function activeProjectPage(path: string, projectId: string): string | undefined {
  const base = `/project/${projectId}`;
  if (path !== base && !path.startsWith(base + "/")) return undefined;
  for (const page of BY_SUFFIX_LENGTH) {
    const p = base + page.pathSuffix;
    if (path === p || path.startsWith(p + "/")) return page.id;
  }
  return undefined;
}

/** The project segment of a project path, verbatim; none outside a project. */
export function projectIdFromPath(path: string): string | undefined {
  const m = path.match(/^\/project\/([^/]+)/);
  return m ? m[1] : undefined;
}

const TITLE_RULES: [RegExp, string][] = [
  [/\/config\/editor/, "Model Editor"],
  [/\/config/, "Model Setup"],
  [/\/run(\/|$)/, "Run"],
  [/\/results(\/|$)/, "Results"],
  [/\/layout(\/|$)/, "Model Layout"],
  [/\/map(\/|$)/, "Map"],
  [/\/statistics(\/|$)/, "Statistics"],
  [/\/calibration(\/|$)/, "Calibration"],
  [/\/sensitivity(\/|$)/, "Sensitivity"],
  [/\/ensemble(\/|$)/, "Scenarios"],
  [/\/wiki(\/|$)/, "Wiki"],
];

export function windowTitleForPath(path: string): string {
  const hit = TITLE_RULES.find(([re]) => re.test(path));
  return `${hit ? hit[1] : "Projects"} · Quillmoor`;
}

interface WorkspaceLocation {
  section: string;
  title: string;
  filename?: string;
  key: string;
  overview: boolean;
}

function escapeRegExp(s: string) {
  return s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

export function workspaceLocation(path: string, projectId: string): WorkspaceLocation {
  const base = `/project/${escapeRegExp(projectId)}`;
  const file = path.match(new RegExp(`^/project/[^/]+/file/([^/]+)`));
  if (file) {
    const name = safeDecodeURIComponent(file[1]);
    return { section: "Files", title: name, filename: name, key: `file:${name}`, overview: false };
  }
  const data = path.match(new RegExp(`^/project/[^/]+/data/([^/]+)`));
  if (data) {
    const name = safeDecodeURIComponent(data[1]);
    return { section: "Data", title: name, filename: name, key: `data:${name}`, overview: false };
  }
  if (new RegExp(`^${base}/config/?$`).test(path)) {
    return { section: "Project", title: "Overview", key: "overview", overview: true };
  }
  const page = activeProjectPage(path, projectId);
  const loc = (section: string, title: string, key: string): WorkspaceLocation => ({ section, title, key, overview: false });
  switch (page) {
    case "run":
      return loc("Results", "Runs", "run");
    case "results": {
      const rest = path.slice(`/project/${projectId}/results`.length);
      const seg = rest.startsWith("/") ? rest.slice(1).split("/")[0] : "";
      const view = RESULTS_VIEWS.find((v) => v.id === seg) ?? RESULTS_VIEWS[0];
      return loc("Results", view.title, `results:${view.id}`);
    }
    case "map":
      return loc("Files", "Map", "map");
    case "layout":
      return loc("Files", "Model diagram", "layout");
    case "wiki":
      return loc("Reference", "Raven reference", "wiki");
    case "calibration":
    case "sensitivity":
    case "ensemble":
    case "statistics":
      // Analyses of the model, not views of its last run.
      return loc("Analysis", projectPageById(page)!.label, page);
    case undefined:
      return loc("Results", "Project", "project");
    default:
      return loc("Results", projectPageById(page)!.label, page);
  }
}

/** Pages that manage their own scrolling get a fixed page area with an inset. */
export function pageManagesOwnScroll(path: string, projectId: string): boolean {
  const rest = path.slice(`/project/${projectId}`.length);
  return ["/config/editor", "/file/", "/layout", "/map"].some((p) => rest.startsWith(p));
}
