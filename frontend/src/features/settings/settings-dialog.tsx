// The Settings dialog: its page list, the page shown, and saving, discarding or
// closing over the working copies of the preferences (settings-working-copy),
// with the backup (settings-backup) and the guard against leaving with unsaved
// changes (unsaved-settings-guard).
import { X } from "lucide-react";
import * as React from "react";
import { describeApiError } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Spinner } from "@/components/ui/spinner";
import { listedPages, resolvePageId, SETTINGS_PAGES, unsavedLabel } from "@/lib/settings-values";
import { AppearancePage } from "./appearance-page";
import { ExecutablePage, SystemPage, useEnginePathFields } from "./engine-pages";
import { GeneralPage, PREFERENCE_PAGES, ProjectPage } from "./preference-pages";
import { SettingsEditContext } from "./settings-context";
import { useSettingsBackup } from "./settings-backup";
import { SettingsNav } from "./settings-nav";
import { useSettingsWorkingCopy } from "./settings-working-copy";
import { useUnsavedSettingsGuard } from "./unsaved-settings-guard";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: string;
  projectId?: string;
}

function isTextField(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

export default function SettingsDialog({ open, onOpenChange, initialTab, projectId }: SettingsDialogProps) {
  const confirm = useConfirm();
  const [page, setPage] = React.useState(() => resolvePageId(initialTab, Boolean(projectId)));
  const [search, setSearch] = React.useState("");
  const searchRef = React.useRef<HTMLInputElement>(null);
  const { settingsQ, globalDirty, projectDirty, dirty, saving, save, discard, applyMode, edit } = useSettingsWorkingCopy(projectId);
  const { ravenField, ostrichField } = useEnginePathFields(settingsQ.data, globalDirty);
  const { exportSettings, importFile, importing, fileInput } = useSettingsBackup(applyMode);
  useUnsavedSettingsGuard(dirty);

  const requestClose = async () => {
    if (dirty) {
      const ok = await confirm({
        title: "Close without saving?",
        description: "You have unsaved settings changes.",
        confirmLabel: "Discard changes",
        destructive: true,
      });
      if (!ok) return;
      discard();
    }
    onOpenChange(false);
  };

  const pages = listedPages(search, Boolean(projectId));
  const current = SETTINGS_PAGES.find((p) => p.id === page) ?? SETTINGS_PAGES[0];
  const unsaved = unsavedLabel(globalDirty, projectDirty);

  let content: React.ReactNode;
  if (settingsQ.isPending) content = <LoadingState message="Loading settings…" />;
  else if (settingsQ.isError)
    content = (
      <ErrorAlert
        title="Could not load settings"
        description={describeApiError(settingsQ.error)}
        action={
          <Button size="sm" variant="outline" onClick={() => void settingsQ.refetch()}>
            Retry
          </Button>
        }
      />
    );
  else if (!settingsQ.data) content = <EmptyState title="Failed to load settings" description="The settings service did not return a configuration." />;
  else if (page === "general")
    content = <GeneralPage onExport={() => void exportSettings()} onImport={() => fileInput.current?.click()} importing={importing} />;
  else if (page === "project") content = <ProjectPage />;
  else if (page === "appearance")
    content = (
      <AppearancePage
        onMode={(mode) => {
          edit.setPref(null, "theme", mode);
          applyMode(mode);
        }}
      />
    );
  else if (page === "raven") content = <ExecutablePage key="raven" tool="raven" field={ravenField} />;
  else if (page === "ostrich") content = <ExecutablePage key="ostrich" tool="ostrich" field={ostrichField} />;
  else if (page === "system") content = <SystemPage />;
  else {
    const Page = PREFERENCE_PAGES[page as keyof typeof PREFERENCE_PAGES];
    content = Page ? <Page /> : null;
  }

  return (
    <Dialog open={open} onOpenChange={(next) => (next ? onOpenChange(true) : void requestClose())}>
      <DialogContent
        variant="sectioned"
        showCloseButton={false}
        data-testid="settings-dialog"
        data-tab={page}
        data-project={projectId ?? ""}
        className="h-[min(46rem,calc(100vh-2rem))] sm:max-w-[60rem]"
        onEscapeKeyDown={(e) => {
          if (e.target === searchRef.current && search !== "") {
            e.preventDefault();
            setSearch("");
          }
        }}
        onKeyDown={(e) => {
          if (e.key === "/" && !isTextField(e.target)) {
            e.preventDefault();
            searchRef.current?.focus();
          }
        }}
      >
        <DialogDescription className="sr-only">Application preferences, engine paths, and system diagnostics.</DialogDescription>
        <div className="flex min-h-0 flex-1">
          <SettingsNav search={search} onSearch={setSearch} searchRef={searchRef} pages={pages} page={page} onPage={setPage} />
          <div className="flex min-w-0 flex-1 flex-col">
            <header className="flex h-12 shrink-0 items-center gap-3 border-b px-4">
              <DialogTitle className="flex-1 truncate pr-0 text-sm">
                Settings <span className="text-muted-foreground">/</span> {current.label}
              </DialogTitle>
              {unsaved && (
                <>
                  <span className="text-xs text-muted-foreground" data-testid="settings-unsaved">
                    {unsaved}
                  </span>
                  <Button variant="ghost" size="xs" onClick={discard}>
                    Discard
                  </Button>
                  <Button size="xs" disabled={saving} onClick={() => void save()}>
                    {saving && <Spinner className="size-3.5" />}
                    Save changes
                  </Button>
                </>
              )}
              <Button variant="ghost" size="icon-sm" aria-label="Close settings" onClick={() => void requestClose()}>
                <X />
              </Button>
            </header>
            <div className="min-h-0 flex-1 overflow-y-auto p-4">
              <SettingsEditContext.Provider value={edit}>{content}</SettingsEditContext.Provider>
            </div>
          </div>
        </div>
        <input
          ref={fileInput}
          type="file"
          accept="application/json,.json"
          className="hidden"
          data-testid="settings-import-file"
          onChange={(e) => {
            const file = e.target.files?.[0];
            e.target.value = "";
            if (file) void importFile(file);
          }}
        />
      </DialogContent>
    </Dialog>
  );
}
