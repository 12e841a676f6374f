// The Settings dialog. It holds the working copies of the global and the project preferences
// until "Save changes", and guards them against being lost.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { X } from "lucide-react";
import * as React from "react";
import { useNavigate } from "react-router";
import { describeApiError, projectQueries, projectsApi, settingsApi, settingsQueries, type JsonObject, type SettingsResponse } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { Input } from "@/components/ui/input";
import { Kbd } from "@/components/ui/kbd";
import { LoadingState } from "@/components/ui/loading-state";
import { Spinner } from "@/components/ui/spinner";
import { cn } from "@/lib/cn";
import { DEFAULT_PREFERENCES, mergePreferences, type Preferences } from "@/lib/preferences";
import {
  executablePathsIn,
  isInAppNavigation,
  listedPages,
  resetSectionValue,
  resolvePageId,
  SETTINGS_PAGES,
  startOverrides,
  unsavedLabel,
  withoutPaths,
  type ExecutableTool,
} from "@/lib/settings-values";
import { isPlainObject } from "@/lib/storage";
import { useAppearance } from "@/theme/AppearanceProvider";
import { normalizeAppearance } from "@/theme/appearance";
import { useTheme } from "@/theme/ThemeProvider";
import { isThemePreference } from "@/theme/theme-mode";
import { AppearancePage } from "./appearance-page";
import { downloadText } from "@/lib/download";
import { ExecutablePage, SystemPage, useEnginePathFields } from "./engine-pages";
import { GeneralPage, PREFERENCE_PAGES, ProjectPage } from "./preference-pages";
import { SettingsEditContext, type SettingsEdit } from "./settings-context";

export interface SettingsDialogProps {
  open: boolean;
  onOpenChange: (open: boolean) => void;
  initialTab?: string;
  projectId?: string;
}

const obj = (v: unknown): JsonObject => (isPlainObject(v) ? v : {});
const fromAnswer = (settings: SettingsResponse | undefined): Preferences => mergePreferences(DEFAULT_PREFERENCES, settings?.preferences) as Preferences;

function isTextField(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  return el.isContentEditable || el.tagName === "INPUT" || el.tagName === "TEXTAREA" || el.tagName === "SELECT";
}

export default function SettingsDialog({ open, onOpenChange, initialTab, projectId }: SettingsDialogProps) {
  const confirm = useConfirm();
  const notify = useNotify();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const { setThemePreference } = useTheme();
  const appearance = useAppearance();
  const settingsKey = settingsQueries.current().queryKey;
  const settingsQ = useQuery({ ...settingsQueries.current(), staleTime: 0 });
  const defaultsQ = useQuery(settingsQueries.defaults());
  const projectQ = useQuery({ ...projectQueries.detail(projectId ?? ""), enabled: Boolean(projectId) });
  const projectPrefsQ = useQuery(projectQueries.preferences(projectId));

  const [page, setPage] = React.useState(() => resolvePageId(initialTab, Boolean(projectId)));
  const [search, setSearch] = React.useState("");
  const searchRef = React.useRef<HTMLInputElement>(null);

  // Global working copy, rebuilt from each settings answer while nothing is unsaved.
  const [prefs, setPrefs] = React.useState<Preferences>(() => fromAnswer(settingsQ.data));
  const [globalDirty, setGlobalDirty] = React.useState(false);
  const baseline = React.useRef<Preferences>(prefs);
  React.useEffect(() => {
    if (globalDirty || !settingsQ.data) return;
    const next = fromAnswer(settingsQ.data);
    baseline.current = next;
    setPrefs(next);
  }, [settingsQ.data, globalDirty]);

  // Project working copy, likewise from the project preferences answer.
  const [projectPrefs, setProjectPrefs] = React.useState<JsonObject>({});
  const [uses, setUses] = React.useState(false);
  const [projectDirty, setProjectDirty] = React.useState(false);
  const restoreProject = React.useCallback(() => {
    const answer = obj(projectPrefsQ.data);
    setProjectPrefs(obj(answer.preferences));
    setUses(answer.uses_project_overrides === true);
  }, [projectPrefsQ.data]);
  React.useEffect(() => {
    if (!projectDirty) restoreProject();
  }, [projectDirty, restoreProject]);

  const [saving, setSaving] = React.useState(false);
  const [clearing, setClearing] = React.useState(false);
  const [importing, setImporting] = React.useState(false);
  const dirty = globalDirty || projectDirty;
  const { ravenField, ostrichField } = useEnginePathFields(settingsQ.data, globalDirty);

  const applyMode = React.useCallback(
    (theme: unknown) => {
      if (isThemePreference(theme)) setThemePreference(theme, { persist: false });
    },
    [setThemePreference],
  );

  const discard = React.useCallback(() => {
    setPrefs(baseline.current);
    applyMode(baseline.current.theme);
    setGlobalDirty(false);
    restoreProject();
    setProjectDirty(false);
  }, [applyMode, restoreProject]);

  const refreshProjectPrefs = () => queryClient.invalidateQueries({ queryKey: projectQueries.preferences(projectId).queryKey });

  const clearProject = async (): Promise<boolean> => {
    if (!projectId) return false;
    try {
      await projectsApi.clearPreferences(projectId);
      notify.success("Project overrides cleared", "This project now uses global settings");
      setProjectPrefs({});
      setUses(false);
      setProjectDirty(false);
      await refreshProjectPrefs();
      return true;
    } catch (e) {
      notify.error("Failed to clear project preferences", describeApiError(e));
      return false;
    }
  };

  const save = async () => {
    setSaving(true);
    try {
      if (globalDirty) {
        applyMode(prefs.theme);
        try {
          const answer = await settingsApi.updatePreferences(prefs);
          if (isPlainObject(answer)) queryClient.setQueryData(settingsKey, answer);
          baseline.current = prefs;
          setGlobalDirty(false);
          notify.success("Preferences saved", "Your preferences have been updated");
          void queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
        } catch (e) {
          notify.error("Failed to save preferences", describeApiError(e));
        }
      }
      if (projectDirty && projectId) {
        if (!uses) await clearProject();
        else {
          try {
            await projectsApi.updatePreferences(projectId, projectPrefs);
            notify.success("Project preferences saved", "Overrides apply only to this project");
            setProjectDirty(false);
            await refreshProjectPrefs();
          } catch (e) {
            notify.error("Failed to save project preferences", describeApiError(e));
          }
        }
      }
    } finally {
      setSaving(false);
    }
  };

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

  // Unsaved changes hold back links within the application and the page's own unloading.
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

  const exportSettings = async () => {
    try {
      const document = await settingsApi.exportSettings();
      downloadText("tarnlight-settings-backup.json", JSON.stringify({ ...document, appearance: appearance.settings }, null, 2));
      notify.success("Settings exported", "Backup file downloaded");
    } catch (e) {
      notify.error("Export failed", describeApiError(e));
    }
  };

  const fileInput = React.useRef<HTMLInputElement>(null);
  const importFile = async (file: File) => {
    let document: unknown;
    try {
      document = JSON.parse(await file.text());
    } catch {
      notify.error("Invalid file", "Could not parse settings JSON");
      return;
    }
    // Executable paths from a file are tested before they are used; a path
    // that fails its test is left out, so the current one stays.
    const paths = executablePathsIn(document);
    setImporting(true);
    const tests = await Promise.all(
      paths.map(async ({ tool, path }) => {
        try {
          const answer = tool === "raven" ? await settingsApi.testRaven(path) : await settingsApi.testOstrich(path);
          return { tool, path, ok: answer.success, message: answer.message };
        } catch (e) {
          return { tool, path, ok: false, message: describeApiError(e) };
        }
      }),
    );
    setImporting(false);
    const ok = await confirm({
      title: "Import settings?",
      description:
        tests.length === 0 ? (
          "This replaces your current settings with the ones in the file."
        ) : (
          <div className="flex flex-col gap-2">
            <p>This replaces your current settings with the ones in the file.</p>
            <ul className="flex flex-col gap-1.5" aria-label="Executable paths in the file">
              {tests.map((t) => (
                <li key={t.tool} className="flex flex-col">
                  <span className="text-foreground">
                    {t.tool === "raven" ? "Raven" : "Ostrich"}: <span className="font-mono text-xs break-all">{t.path}</span>
                  </span>
                  <span className={cn("text-xs", t.ok ? "text-success" : "text-destructive")}>
                    {t.ok ? t.message || "Test passed" : `Not used: ${t.message || "the test failed"}`}
                  </span>
                </li>
              ))}
            </ul>
          </div>
        ),
      confirmLabel: "Import",
      destructive: true,
    });
    if (!ok) return;
    const rest: Record<string, unknown> = isPlainObject(document) ? { ...document } : {};
    if (isPlainObject(document) && "appearance" in document) {
      const next = normalizeAppearance(document.appearance);
      if (next) appearance.replaceAppearance(next);
      delete rest.appearance;
    }
    const refused = tests.filter((t) => !t.ok).map((t) => t.tool as ExecutableTool);
    setImporting(true);
    try {
      const answer = await settingsApi.importSettings(isPlainObject(document) ? withoutPaths(rest, refused) : document);
      notify.success("Settings imported", "Your settings were restored from the backup file");
      await queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
      applyMode(obj(answer.preferences).theme);
    } catch (e) {
      notify.error("Import failed", describeApiError(e));
    } finally {
      setImporting(false);
    }
  };

  const edit: SettingsEdit = {
    prefs,
    setPref: (section, key, value) => {
      setPrefs((p) => (section ? { ...p, [section]: { ...obj(p[section]), [key]: value } } : { ...p, [key]: value }));
      setGlobalDirty(true);
    },
    resetSection: (section) => {
      const server = defaultsQ.data?.preferences[section];
      setPrefs((p) => ({ ...p, [section]: resetSectionValue(server, DEFAULT_PREFERENCES[section]) }));
      setGlobalDirty(true);
    },
    serverDefaults: defaultsQ.data,
    settings: settingsQ.data,
    projectId,
    project: {
      prefs: projectPrefs,
      uses,
      name: projectQ.data?.name,
      set: (section, key, value) => {
        setProjectPrefs((p) => ({ ...p, [section]: { ...obj(p[section]), [key]: value } }));
        setUses(true);
        setProjectDirty(true);
      },
      setUses: (on) => {
        if (on) setProjectPrefs((p) => startOverrides(p, prefs));
        setUses(on);
        setProjectDirty(true);
      },
      clear: () => {
        setClearing(true);
        void clearProject().finally(() => setClearing(false));
      },
      clearing,
    },
  };

  const pages = listedPages(search, Boolean(projectId));
  const current = SETTINGS_PAGES.find((p) => p.id === page) ?? SETTINGS_PAGES[0];
  const unsaved = unsavedLabel(globalDirty, projectDirty);
  const groups = (["", "Preferences", "Engine"] as const)
    .map((g) => ({ heading: g, pages: pages.filter((p) => p.group === g) }))
    .filter((g) => g.pages.length > 0);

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
          <nav aria-label="Settings pages" className="flex w-52 shrink-0 flex-col gap-3 overflow-y-auto border-r bg-muted/40 p-3 dark:bg-white/2">
            <div className="relative">
              <Input
                ref={searchRef}
                placeholder="Search"
                aria-label="Search settings"
                className="pr-7"
                value={search}
                onChange={(e) => setSearch(e.target.value)}
                onKeyDown={(e) => {
                  if (e.key === "Enter" && pages[0]) {
                    e.preventDefault();
                    setPage(pages[0].id);
                  }
                }}
              />
              <Kbd className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2">/</Kbd>
            </div>
            {groups.map((g) => (
              <div key={g.heading || "main"} className="flex flex-col gap-0.5">
                {g.heading && <div className="px-2 pb-1 text-xs font-medium text-muted-foreground">{g.heading}</div>}
                {g.pages.map((p) => (
                  <button
                    key={p.id}
                    type="button"
                    aria-current={p.id === page ? "page" : undefined}
                    onClick={() => setPage(p.id)}
                    className={cn(
                      "rounded-md px-2 py-1.5 text-left text-sm outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring",
                      p.id === page && "bg-accent font-medium text-accent-foreground",
                    )}
                  >
                    {p.label}
                  </button>
                ))}
              </div>
            ))}
          </nav>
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
