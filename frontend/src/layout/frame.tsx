import { TriangleAlert } from "lucide-react";
import * as React from "react";
import { useQuery } from "@tanstack/react-query";
import { useLocation } from "react-router";
import { settingsQueries } from "@/api";
import { Button } from "@/components/ui/button";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { cn } from "@/lib/cn";
import { desktopApi, hasDesktopBridge } from "@/lib/desktop";
import { projectIdFromPath } from "@/lib/project-pages";
import { HistoryTracker } from "./chrome";
import { ShellProvider } from "@/hooks/shell";
import { TitleBar } from "./titlebar";

const ProjectWorkspace = React.lazy(() => import("./project-workspace"));

// ---- frame outside a project ----
function MissingExecutableBanner() {
  const settings = useQuery({ ...settingsQueries.current(), staleTime: 30_000 });
  const { openSettings } = useSettingsDialog();
  if (!settings.isSuccess || settings.data?.raven?.available !== false) return null;
  return (
    <div role="status" className="flex items-center gap-2 border-b border-warning/40 bg-warning/10 px-3 py-1.5 text-sm">
      <TriangleAlert className="size-4 text-warning" />
      <span className="flex-1">Raven executable isn’t set, so runs are disabled.</span>
      <Button size="xs" variant="outline" onClick={() => openSettings({ tab: "raven", projectId: null })}>
        Set path
      </Button>
    </div>
  );
}

function useRootClasses() {
  React.useEffect(() => {
    const bridge = desktopApi();
    if (!hasDesktopBridge() || !bridge) return;
    const root = document.documentElement;
    root.classList.add("tarnlight-desktop");
    if (bridge.platform === "win32") root.classList.add("tarnlight-native-frame");
    let alive = true;
    const set = (v: boolean) => root.classList.toggle("tarnlight-window-maximized", v);
    bridge.isWindowMaximized().then(
      (v) => alive && set(Boolean(v)),
      () => undefined,
    );
    const off = bridge.onWindowMaximizedChanged(set);
    return () => {
      alive = false;
      off();
      root.classList.remove("tarnlight-desktop", "tarnlight-native-frame", "tarnlight-window-maximized");
    };
  }, []);
}

function SkipLink() {
  return (
    <a
      href="#main-content"
      className="sr-only focus:not-sr-only focus:fixed focus:top-3 focus:left-3 focus:z-[100] focus:rounded-md focus:bg-popover focus:px-3 focus:py-2 focus:text-sm focus:shadow-md"
    >
      Skip to main content
    </a>
  );
}

export function AppFrame({ children }: { children?: React.ReactNode }) {
  useRootClasses();
  const { pathname } = useLocation();
  const projectId = projectIdFromPath(pathname);
  const desktop = hasDesktopBridge();
  return (
    <ShellProvider>
      <HistoryTracker>
        <div className={cn("flex h-screen flex-col bg-surface-1", desktop && "tarnlight-desktop-shell overflow-hidden")} data-testid="app-frame">
          <SkipLink />
          {projectId ? (
            <React.Suspense fallback={<div className="min-h-0 flex-1" data-testid="project-workspace-loading" />}>
              <ProjectWorkspace key={projectId} projectId={projectId}>
                {children}
              </ProjectWorkspace>
            </React.Suspense>
          ) : (
            <>
              <TitleBar />
              <MissingExecutableBanner />
              <main id="main-content" tabIndex={-1} className="min-h-0 flex-1 overflow-y-auto outline-none">
                {children}
              </main>
            </>
          )}
        </div>
      </HistoryTracker>
    </ShellProvider>
  );
}
