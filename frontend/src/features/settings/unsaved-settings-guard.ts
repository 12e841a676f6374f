// Unsaved settings hold back leaving the dialog's page.
import * as React from "react";
import { useNavigate } from "react-router";
import { useConfirm } from "@/components/feedback/confirm";
import { isInAppNavigation } from "@/lib/settings-values";

/** While `dirty`, links within the application ask first, and the page's own unloading is held back. */
export function useUnsavedSettingsGuard(dirty: boolean) {
  const confirm = useConfirm();
  const navigate = useNavigate();
  React.useEffect(() => {
    if (!dirty) return;
    const onClick = (e: MouseEvent) => {
      const anchor = e.target instanceof Element ? e.target.closest("a[href]") : null;
      if (!(anchor instanceof HTMLAnchorElement)) return;
      const click = {
        href: anchor.getAttribute("href"),
        resolved: new URL(anchor.href, window.location.href),
        origin: window.location.origin,
        target: anchor.target,
        button: e.button,
        modifier: e.metaKey || e.ctrlKey || e.shiftKey || e.altKey,
      };
      if (!isInAppNavigation(click)) return;
      e.preventDefault();
      e.stopPropagation();
      void confirm({ title: "Leave without saving?", description: "You have unsaved settings changes.", confirmLabel: "Leave", destructive: true }).then(
        (ok) => {
          if (ok) navigate(click.resolved.pathname + click.resolved.search + click.resolved.hash);
        },
      );
    };
    const onUnload = (e: BeforeUnloadEvent) => {
      e.preventDefault();
    };
    document.addEventListener("click", onClick, true);
    window.addEventListener("beforeunload", onUnload);
    return () => {
      document.removeEventListener("click", onClick, true);
      window.removeEventListener("beforeunload", onUnload);
    };
  }, [dirty, confirm, navigate]);
}
