import * as React from "react";
import { useLocation, useNavigate, useSearchParams } from "react-router";
import { projectIdFromPath } from "@/lib/project-pages";
import { useSettingsDialog } from "@/hooks/settings-dialog";

// The address /settings opens the Settings dialog (its query names the tab and
// the project) and goes back to where it came from without a new history entry.
export function SettingsRoute() {
  const [params] = useSearchParams();
  const location = useLocation();
  const navigate = useNavigate();
  const { openSettings } = useSettingsDialog();
  const done = React.useRef(false);
  React.useEffect(() => {
    if (done.current) return;
    done.current = true;
    const state = location.state as { returnTo?: unknown } | null;
    const returnTo = typeof state?.returnTo === "string" ? state.returnTo : undefined;
    const project = params.get("project") ?? (returnTo ? projectIdFromPath(returnTo.slice(returnTo.indexOf("/project/"))) : undefined);
    openSettings({ tab: params.get("tab") ?? undefined, projectId: project ?? null });
    navigate(returnTo ?? (project ? `/project/${project}/config` : "/"), { replace: true });
  }, [location.state, navigate, openSettings, params]);
  return null;
}
