import { QueryClientProvider } from "@tanstack/react-query";
import { BrowserRouter } from "react-router";
import { AppErrorBoundary } from "@/components/error-boundary";
import { TooltipProvider } from "@/components/ui/tooltip";
import { SettingsDialogProvider } from "@/features/settings";
// The menu alone: the rest of the workspace area (a project's panels) loads with a project's frame.
import { CommandMenu } from "@/features/workspace/command-menu";
import { AppFrame } from "@/layout/frame";
import * as React from "react";
import { AppRoutes, DocumentTitle, preloadFirstPage } from "@/routes/RouteTable";
import { AppearanceProvider } from "@/theme/AppearanceProvider";
import { ThemeProvider, useTheme } from "@/theme/ThemeProvider";
import { ConfirmDialogProvider } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { failureTeller } from "@/components/feedback/tell-failure";
import { useUserPreferences } from "@/hooks/preferences";
import { queryClient } from "./query-client";

// In a task of its own, after the one that evaluates the interface's scripts.
if (typeof window !== "undefined") window.setTimeout(() => preloadFirstPage(window.location.pathname, queryClient), 0);

// The entry page draws a plain frame before the scripts arrive; it goes once
// the interface's own frame is in place (before that is painted).
function BootFrameRemoval() {
  React.useLayoutEffect(() => {
    performance.mark("frame committed");
    document.getElementById("boot-frame")?.remove();
  }, []);
  return null;
}

// The notices' corner loads in a part of its own, as the page starts.
const NoticeCorner = React.lazy(() => import("@/components/feedback/toaster"));

function AppToaster() {
  const { theme } = useTheme();
  return (
    <React.Suspense fallback={null}>
      <NoticeCorner theme={theme} />
    </React.Suspense>
  );
}

// The theme follows the user's saved choice and tells them when a new choice
// is not saved; the provider itself knows neither the settings nor the notices.
function SettingsThemeProvider({ children }: { children: React.ReactNode }) {
  const notify = useNotify();
  const { preferences } = useUserPreferences();
  const onSaveError = React.useMemo(() => failureTeller(notify, "Theme not saved"), [notify]);
  return (
    <ThemeProvider savedPreference={preferences.theme} onSaveError={onSaveError}>
      {children}
    </ThemeProvider>
  );
}

export function App() {
  return (
    <AppErrorBoundary>
      <BootFrameRemoval />
      <QueryClientProvider client={queryClient}>
        <SettingsThemeProvider>
          <AppearanceProvider>
            <TooltipProvider delayDuration={0}>
              <ConfirmDialogProvider>
                <BrowserRouter>
                  <DocumentTitle />
                  <SettingsDialogProvider>
                    <CommandMenu />
                    <AppFrame>
                      <AppRoutes />
                    </AppFrame>
                  </SettingsDialogProvider>
                </BrowserRouter>
              </ConfirmDialogProvider>
              <AppToaster />
            </TooltipProvider>
          </AppearanceProvider>
        </SettingsThemeProvider>
      </QueryClientProvider>
    </AppErrorBoundary>
  );
}
