// The interface's one search dialog, on every page: Ctrl+K or the page event
// opens it. The dialog's code loads the first time it opens; the keys that
// open it, and the theme keys beside them, are heard from the start.
import * as React from "react";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { PAGE_EVENTS } from "@/lib/analysis-kinds";
import { appearanceKey, isCommandMenuKey } from "@/lib/keys";
import { useTheme } from "@/theme/ThemeProvider";
import { nextThemePreference } from "./command-entries";

const CommandMenuDialog = React.lazy(() => import("./command-menu-dialog"));

export function CommandMenu() {
  const { openSettings } = useSettingsDialog();
  const { preference, setThemePreference } = useTheme();
  const [open, setOpen] = React.useState(false);
  // Each opening makes the dialog afresh: an empty search, the first entry chosen.
  const [openings, setOpenings] = React.useState(0);

  const show = React.useCallback(() => {
    setOpenings((n) => n + 1);
    setOpen(true);
  }, []);

  const latest = React.useRef({ openSettings, preference, setThemePreference, open });
  React.useEffect(() => {
    latest.current = { openSettings, preference, setThemePreference, open };
  });
  React.useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const appearance = appearanceKey(e);
      if (appearance) {
        e.preventDefault();
        if (appearance === "settings") latest.current.openSettings({ tab: "appearance" });
        else latest.current.setThemePreference(nextThemePreference(latest.current.preference));
        return;
      }
      if (isCommandMenuKey(e)) {
        e.preventDefault();
        if (latest.current.open) setOpen(false);
        else show();
      }
    };
    const onEvent = () => {
      if (!latest.current.open) show();
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener(PAGE_EVENTS.commandPalette, onEvent);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener(PAGE_EVENTS.commandPalette, onEvent);
    };
  }, [show]);

  if (openings === 0) return null;
  return (
    <React.Suspense fallback={null}>
      <CommandMenuDialog key={openings} open={open} setOpen={setOpen} />
    </React.Suspense>
  );
}
