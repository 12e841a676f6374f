// A project's workspace inside the frame: the files and results columns
// around the page, its header and the run console, under the project's own
// providers. Loaded on demand with the first project page.
import * as React from "react";
import { Link, useLocation } from "react-router";
import { DataImportWizard } from "@/features/data-import";
import { ProjectFilesPanel, ResultsPanel, RunConsole, type FilesPanelChrome } from "@/features/workspace";
import { WorkspaceProviders } from "@/layout/workspace-providers";
import { ColumnHeader } from "@/components/column-header";
import { cn } from "@/lib/cn";
import { safeDecodeURIComponent } from "@/lib/uri";
import { storageGet, storageSet } from "@/lib/storage";
import { pageManagesOwnScroll, workspaceLocation } from "@/lib/project-pages";
import { HistoryButtons, PanelToggle } from "./chrome";
import { draggedColumnWidth, filesColumnWidth, LAST_OPENED_KEY, recordLastOpened } from "@/lib/panel-prefs";
import { useShell } from "@/hooks/shell";
import { AppMenu, ThemeToggleButton, WindowControls } from "./titlebar";

// ---- column resizer (pointer only) ----
function ColumnResizer({ side, width }: { side: "left" | "right"; width: number }) {
  const { setPrefs } = useShell();
  const onPointerDown = (e: React.PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const key = side === "left" ? "leftWidth" : "rightWidth";
    // From the width drawn (the files column follows the window until dragged).
    const startWidth = width;
    document.body.style.cursor = "col-resize";
    const move = (ev: PointerEvent) =>
      setPrefs({ [key]: draggedColumnWidth(side, startWidth, startX, ev.clientX), ...(side === "left" ? { leftWidthSet: true } : {}) });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      document.body.style.cursor = "";
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  return (
    <div
      role="separator"
      aria-orientation="vertical"
      aria-label={side === "left" ? "Resize files panel" : "Resize results panel"}
      data-testid={`resizer-${side}`}
      onPointerDown={onPointerDown}
      className="group relative z-20 -mx-1 w-2 shrink-0 cursor-col-resize touch-none"
    >
      <span className="absolute inset-y-0 left-[3px] w-px bg-transparent group-hover:bg-primary" />
    </div>
  );
}

// ---- the side columns' frames around their views ----
const SIDE_COLUMN = {
  left: { label: "Project files", className: "border-r bg-sidebar text-sidebar-foreground max-md:left-0" },
  right: { label: "Results and reference", className: "border-l bg-background max-md:right-0" },
};

function SideColumn({ side, width, children }: { side: "left" | "right"; width: number; children: React.ReactNode }) {
  const { label, className } = SIDE_COLUMN[side];
  return (
    <aside
      aria-label={label}
      data-testid={`column-${side}`}
      style={{ width }}
      className={cn("flex shrink-0 flex-col max-md:absolute max-md:inset-y-0 max-md:z-30 max-md:shadow-lg", className)}
    >
      {children}
    </aside>
  );
}

// ---- workspace header ----
function WorkspaceHeader({ projectId }: { projectId: string }) {
  const { prefs, setHeaderSlot } = useShell();
  const { pathname } = useLocation();
  const loc = workspaceLocation(pathname, projectId);
  const [slotEl, setSlotEl] = React.useState<HTMLDivElement | null>(null);
  const [slotEmpty, setSlotEmpty] = React.useState(true);
  React.useEffect(() => {
    setHeaderSlot(slotEl);
    return () => setHeaderSlot(null);
  }, [slotEl, setHeaderSlot]);
  React.useEffect(() => {
    if (!slotEl) return;
    const update = () => setSlotEmpty(slotEl.childElementCount === 0);
    update();
    const mo = new MutationObserver(update);
    mo.observe(slotEl, { childList: true });
    return () => mo.disconnect();
  }, [slotEl]);
  const wrapClass = loc.filename
    ? "@max-[42rem]/workspace:flex-wrap @max-[42rem]/workspace:py-1.5 @max-[42rem]/workspace:[&>[data-slot=header-actions]]:order-last @max-[42rem]/workspace:[&>[data-slot=header-actions]]:basis-full"
    : "@max-[24rem]/workspace:flex-wrap @max-[24rem]/workspace:py-1.5 @max-[24rem]/workspace:[&>[data-slot=header-actions]]:order-last @max-[24rem]/workspace:[&>[data-slot=header-actions]]:basis-full";
  return (
    <ColumnHeader className={cn("h-auto min-h-12 gap-x-2 gap-y-1 border-b bg-background px-2", wrapClass)}>
      {!prefs.left && (
        <>
          <PanelToggle side="left" />
          <HistoryButtons />
        </>
      )}
      <nav aria-label="Breadcrumb" className="flex min-w-0 flex-1 items-center gap-1.5" data-testid="breadcrumb">
        {!loc.overview && (
          <>
            <Link to={`/project/${projectId}/config`} className="shrink-0 text-sm text-muted-foreground hover:text-foreground app-no-drag">
              {loc.section}
            </Link>
            <span aria-hidden className="text-sm text-muted-foreground/60">
              /
            </span>
          </>
        )}
        <h1 title={loc.title} className={cn("min-w-0 truncate text-sm font-medium text-foreground-heading", loc.filename && "font-mono")}>
          {loc.title}
        </h1>
      </nav>
      <div ref={setSlotEl} data-slot="header-actions" className={cn("flex flex-wrap items-center gap-1.5 app-no-drag", slotEmpty && "hidden")} />
      <PanelToggle side="right" />
      {!prefs.right && <WindowControls />}
    </ColumnHeader>
  );
}

// ---- invisible parts of the workspace ----
function HashScroll() {
  const { pathname, hash } = useLocation();
  React.useEffect(() => {
    if (!hash || hash === "#") return;
    const id = safeDecodeURIComponent(hash.slice(1));
    let looks = 0;
    const look = () => {
      const el = document.getElementById(id);
      if (el) {
        el.scrollIntoView({ behavior: "smooth", block: "start" });
        return true;
      }
      return ++looks >= 21;
    };
    if (look()) return;
    const timer = window.setInterval(() => {
      if (look()) window.clearInterval(timer);
    }, 100);
    return () => window.clearInterval(timer);
  }, [pathname, hash]);
  return null;
}

function LastOpenedRecorder({ projectId }: { projectId: string }) {
  const { pathname } = useLocation();
  React.useEffect(() => {
    storageSet(LAST_OPENED_KEY, recordLastOpened(storageGet(LAST_OPENED_KEY), projectId, new Date()));
  }, [projectId, pathname]);
  return null;
}

function useWindowWidth(): number {
  const [width, setWidth] = React.useState(() => window.innerWidth);
  React.useEffect(() => {
    const onResize = () => setWidth(window.innerWidth);
    window.addEventListener("resize", onResize);
    return () => window.removeEventListener("resize", onResize);
  }, []);
  return width;
}

const FILES_PANEL_CHROME: FilesPanelChrome = {
  panelToggle: <PanelToggle side="left" />,
  appMenu: <AppMenu variant="brand" />,
  history: <HistoryButtons />,
  themeToggle: <ThemeToggleButton />,
};

export default function ProjectWorkspace({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  const { prefs } = useShell();
  const leftWidth = filesColumnWidth(prefs, useWindowWidth());
  const { pathname } = useLocation();
  const ownScroll = pageManagesOwnScroll(pathname, projectId);
  return (
    <WorkspaceProviders projectId={projectId}>
      <div className="relative flex min-h-0 flex-1" data-testid="project-workspace" data-project-id={projectId}>
        <HashScroll />
        <LastOpenedRecorder projectId={projectId} />
        {prefs.left && (
          <>
            <SideColumn side="left" width={leftWidth}>
              <ProjectFilesPanel projectId={projectId} ImportWizard={DataImportWizard} chrome={FILES_PANEL_CHROME} />
            </SideColumn>
            <ColumnResizer side="left" width={leftWidth} />
          </>
        )}
        <div className="@container/workspace flex min-w-0 flex-1 flex-col bg-background" data-testid="column-centre">
          <WorkspaceHeader projectId={projectId} />
          <main
            id="main-content"
            tabIndex={-1}
            className={cn("project-workspace min-h-0 flex-1 font-sans text-sm outline-none", ownScroll ? "overflow-hidden p-2" : "overflow-y-auto")}
          >
            {children}
          </main>
          <RunConsole projectId={projectId} />
        </div>
        {prefs.right && (
          <>
            <ColumnResizer side="right" width={prefs.rightWidth} />
            <SideColumn side="right" width={prefs.rightWidth}>
              <ResultsPanel projectId={projectId} windowControls={<WindowControls />} />
            </SideColumn>
          </>
        )}
      </div>
    </WorkspaceProviders>
  );
}
