import { useQueryClient } from "@tanstack/react-query";
import { BookOpen, ChevronDown, CircleHelp, Download, ExternalLink, Moon, Search, Settings, Sun } from "lucide-react";
import * as React from "react";
import { Link, useNavigate } from "react-router";
import { apiOrigin, describeApiError, projectQueries, projectsApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Dialog, DialogContent, DialogDescription, DialogTitle } from "@/components/ui/dialog";
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
} from "@/components/ui/dropdown-menu";
import { Kbd } from "@/components/ui/kbd";
import { Separator } from "@/components/ui/separator";
import { Tooltip } from "@/components/ui/tooltip";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { cn } from "@/lib/cn";
import { desktopApi, hasDesktopBridge, hasDesktopTitleBar, isDesktopShell } from "@/lib/desktop";
import { commandMenuShortcutLabel, settingsShortcutLabel } from "@/lib/keys";
import { themeToggleLabel } from "@/theme/theme-mode";
import { useTheme } from "@/theme/ThemeProvider";

const PRODUCT_NAME = "Quillmoor";
const TAGLINE = "A workbench for the Raven Framework";
const PRODUCT_VERSION = "1.3.1";
const PRODUCT_WEBSITE = "https://quillmoor.app";
const RAVEN_WEBSITE = "https://raven.uwaterloo.ca";

const COMMAND_PALETTE_EVENT = "tarnlight:command-palette";

const BRAND_HEIGHT = { sm: "h-8", md: "h-12", lg: "h-16" };

function BrandMark({ to, size = "sm", className }: { to?: string; size?: "sm" | "md" | "lg"; className?: string }) {
  const img = (
    <img src="/quillmoor-mark.svg" alt={PRODUCT_NAME} draggable={false} className={cn("brand-mark w-auto shrink-0", BRAND_HEIGHT[size], className)} />
  );
  if (to) {
    return (
      <Tooltip content={`${PRODUCT_NAME} — ${TAGLINE}`}>
        <Link
          to={to}
          aria-label={PRODUCT_NAME}
          className="inline-flex items-center rounded-md hover:opacity-90 focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
        >
          {img}
        </Link>
      </Tooltip>
    );
  }
  return (
    <Tooltip content={TAGLINE}>
      <span className="inline-flex">{img}</span>
    </Tooltip>
  );
}

const icon = {
  width: 16,
  height: 16,
  viewBox: "0 0 16 16",
  fill: "none",
  stroke: "currentColor",
  strokeWidth: 1.5,
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
  "aria-hidden": true,
  className: "size-4",
};

export function WindowControls() {
  const [maximized, setMaximized] = React.useState(false);
  const bridge = desktopApi();
  React.useEffect(() => {
    const b = desktopApi();
    if (!b || typeof b.isWindowMaximized !== "function" || typeof b.onWindowMaximizedChanged !== "function") return;
    let alive = true;
    b.isWindowMaximized().then(
      (v) => alive && setMaximized(Boolean(v)),
      () => undefined,
    );
    const off = b.onWindowMaximizedChanged((v) => setMaximized(v));
    return () => {
      alive = false;
      off();
    };
  }, []);
  if (!bridge || typeof bridge.minimizeWindow !== "function" || typeof bridge.toggleMaximizeWindow !== "function" || typeof bridge.closeWindow !== "function") {
    return null;
  }
  const stop = (e: React.MouseEvent) => e.stopPropagation();
  return (
    <div className="ml-1 flex items-center gap-1 app-no-drag" data-testid="window-controls">
      <Separator orientation="vertical" className="mx-0.5 h-5" />
      <Button
        variant="ghost"
        className="size-8 p-0 text-muted-foreground"
        aria-label="Minimize"
        onClick={() => void bridge.minimizeWindow().catch(() => undefined)}
        onDoubleClick={stop}
      >
        <svg {...icon}>
          <path d="M3.5 8h9" />
        </svg>
      </Button>
      <Button
        variant="ghost"
        className="size-8 p-0 text-muted-foreground"
        aria-label={maximized ? "Restore" : "Maximize"}
        onClick={() => void bridge.toggleMaximizeWindow().catch(() => undefined)}
        onDoubleClick={stop}
      >
        {maximized ? (
          <svg {...icon}>
            <rect x="5.25" y="3.25" width="7.5" height="7.5" rx="1.75" />
            <path d="M6.5 5.25H4.75A1.5 1.5 0 0 0 3.25 6.75v4.5A1.5 1.5 0 0 0 4.75 12.75h4.5a1.5 1.5 0 0 0 1.5-1.5V10" />
          </svg>
        ) : (
          <svg {...icon}>
            <rect x="3.25" y="3.25" width="9.5" height="9.5" rx="2" />
          </svg>
        )}
      </Button>
      <Button
        variant="ghost"
        className="size-8 p-0 text-muted-foreground hover:bg-destructive/15 hover:text-destructive"
        aria-label="Close"
        onClick={() => void bridge.closeWindow().catch(() => undefined)}
        onDoubleClick={stop}
      >
        <svg {...icon}>
          <path d="M4.5 4.5l7 7M11.5 4.5l-7 7" />
        </svg>
      </Button>
    </div>
  );
}

export function AppMenu({ variant = "file" }: { variant?: "file" | "brand" }) {
  const navigate = useNavigate();
  const notify = useNotify();
  const queryClient = useQueryClient();
  const { openSettings } = useSettingsDialog();
  const [opening, setOpening] = React.useState(false);
  const bridge = desktopApi();
  const canQuit = hasDesktopBridge() && typeof bridge?.quitApp === "function";

  const openProject = async () => {
    const b = desktopApi();
    if (!b || typeof b.selectProjectFolder !== "function") {
      navigate("/", { state: { openExistingProject: true } });
      return;
    }
    setOpening(true);
    try {
      let path: string | null;
      try {
        path = await b.selectProjectFolder();
      } catch (e) {
        notify.error("Folder picker failed", e instanceof Error ? e.message : "Unknown error");
        return;
      }
      if (!path) return;
      try {
        const project = await projectsApi.openFolder(path);
        void queryClient.invalidateQueries({ queryKey: projectQueries.list().queryKey });
        notify.success("Project opened", `"${project.name}" is ready`);
        navigate(`/project/${project.id}/config`);
      } catch (e) {
        notify.error("Failed to open project", describeApiError(e));
      }
    } finally {
      setOpening(false);
    }
  };

  return (
    <DropdownMenu>
      {variant === "file" ? (
        <DropdownMenuTrigger asChild>
          <Button variant="ghost" size="sm" className="h-(--chrome-control-h) gap-1.5 px-2.5 text-sm font-medium">
            File
            <ChevronDown className="size-4 opacity-70" />
          </Button>
        </DropdownMenuTrigger>
      ) : (
        <Tooltip content={`${PRODUCT_NAME} menu`}>
          <DropdownMenuTrigger
            aria-label={`${PRODUCT_NAME} menu`}
            className="flex h-8 min-w-0 shrink items-center gap-1.5 rounded-md px-1 text-sm font-medium outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring data-[state=open]:bg-accent"
          >
            <img src="/quillmoor-mark.svg" alt="" draggable={false} className="brand-mark h-6 w-auto" />
            <span className="truncate">{PRODUCT_NAME}</span>
          </DropdownMenuTrigger>
        </Tooltip>
      )}
      <DropdownMenuContent align="start" className="w-52">
        <DropdownMenuItem onSelect={() => navigate("/", { state: { openCreateProject: true } })}>New project…</DropdownMenuItem>
        <DropdownMenuItem disabled={opening} onSelect={() => void openProject()}>
          Open project…
        </DropdownMenuItem>
        <DropdownMenuSeparator />
        <DropdownMenuItem onSelect={() => navigate("/")}>All projects</DropdownMenuItem>
        <DropdownMenuItem onSelect={() => window.dispatchEvent(new CustomEvent(COMMAND_PALETTE_EVENT))}>
          Command menu…
          <DropdownMenuShortcut>{commandMenuShortcutLabel()}</DropdownMenuShortcut>
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={() => openSettings()}>
          Settings…
          <DropdownMenuShortcut>{settingsShortcutLabel()}</DropdownMenuShortcut>
        </DropdownMenuItem>
        {canQuit && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={() => void bridge!.quitApp().catch(() => undefined)}>Quit {PRODUCT_NAME}</DropdownMenuItem>
          </>
        )}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function legalDocumentUrl(name: string): string {
  return isDesktopShell() ? `${apiOrigin}/legal/${name}` : `/legal/${name}`;
}

const MAIN_LINKS = [
  { label: "User manual", description: "How to use Quillmoor (PDF)", href: () => legalDocumentUrl("Quillmoor-User-Manual.pdf"), Icon: BookOpen },
  { label: "Website", description: "Downloads, updates and contact", href: () => PRODUCT_WEBSITE, Icon: Download },
];
const LEGAL_LINKS = [
  { label: "NOTICE", href: () => legalDocumentUrl("NOTICE") },
  { label: "Third-party components", href: () => legalDocumentUrl("THIRD_PARTY.md") },
  { label: "Third-party licences", href: () => legalDocumentUrl("THIRD_PARTY_LICENSES.txt") },
  { label: "Raven manual and downloads", href: () => RAVEN_WEBSITE },
];

function HelpDialog() {
  const [open, setOpen] = React.useState(false);
  return (
    <>
      <Tooltip content="Help & docs" side="bottom">
        <Button variant="toolbar" size="icon-sm" aria-label="Help" onClick={() => setOpen(true)}>
          <CircleHelp />
        </Button>
      </Tooltip>
      <Dialog open={open} onOpenChange={setOpen}>
        <DialogContent className="sm:max-w-[24rem]" data-testid="help-dialog">
          <div className="flex flex-col items-center gap-2 pb-1 text-center">
            <BrandMark size="lg" />
            <p className="text-xs text-muted-foreground">{TAGLINE}</p>
            <p className="text-xs text-muted-foreground">
              {PRODUCT_NAME} {PRODUCT_VERSION}
            </p>
            <DialogTitle className="sr-only">Help &amp; Documentation</DialogTitle>
            <DialogDescription className="sr-only">Links to the user manual, the website, credits and license information.</DialogDescription>
          </div>
          <div className="flex flex-col gap-1">
            {MAIN_LINKS.map(({ label, description, href, Icon }) => (
              <a
                key={label}
                href={href()}
                target="_blank"
                rel="noopener noreferrer"
                className="group flex items-center gap-2.5 rounded-md px-1.5 py-2 hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
              >
                <Icon className="size-4 text-muted-foreground" />
                <span className="min-w-0 flex-1">
                  <span className="block text-sm text-foreground">{label}</span>
                  <span className="block text-xs text-muted-foreground">{description}</span>
                </span>
                <ExternalLink className="size-3 text-muted-foreground group-hover:text-foreground" />
              </a>
            ))}
          </div>
          <div className="border-t pt-2">
            <h2 className="text-xs font-medium text-muted-foreground">About</h2>
            <p className="px-2 pb-2 text-xs text-muted-foreground">
              {PRODUCT_NAME} is a passion project: a relatively simple interface built on the work of Raven's author and development team. Raven does all of the
              hydrological modelling. {PRODUCT_NAME} is an independent project and not a product of the Raven team.
            </p>
            <p className="px-2 pb-2 text-xs text-muted-foreground">If you publish work that uses {PRODUCT_NAME}, please cite Raven's reference paper.</p>
            <div className="flex flex-col gap-0.5">
              {LEGAL_LINKS.map(({ label, href }) => (
                <a
                  key={label}
                  href={href()}
                  target="_blank"
                  rel="noopener noreferrer"
                  className="group flex items-center justify-between rounded-md px-1.5 py-2 text-xs text-muted-foreground hover:bg-accent hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring focus-visible:outline-none"
                >
                  {label}
                  <ExternalLink className="size-3 opacity-70 group-hover:opacity-100" />
                </a>
              ))}
            </div>
          </div>
        </DialogContent>
      </Dialog>
    </>
  );
}

export function ThemeToggleButton() {
  const { theme, toggleTheme } = useTheme();
  const label = themeToggleLabel(theme);
  return (
    <Tooltip content={label} side="bottom">
      <Button variant="toolbar" size="icon-sm" aria-label={label} onClick={toggleTheme} data-testid="theme-toggle">
        {theme === "light" ? <Moon /> : <Sun />}
      </Button>
    </Tooltip>
  );
}

const TITLEBAR_EXCLUDED = "button, a, input, [role='switch']";

export function TitleBar() {
  const { isOpen, openSettings } = useSettingsDialog();
  const desktop = hasDesktopTitleBar();
  const onDoubleClick = (e: React.MouseEvent) => {
    const target = e.target as Element | null;
    if (target?.closest(TITLEBAR_EXCLUDED)) return;
    const b = desktopApi();
    if (b && typeof b.toggleMaximizeWindow === "function") void b.toggleMaximizeWindow().catch(() => undefined);
  };
  return (
    <div className={cn("surface-toolbar shrink-0", desktop && "app-titlebar")} data-testid="title-bar">
      <header className={cn("flex h-(--chrome-toolbar-h) items-center gap-2 px-3", desktop && "app-drag")} onDoubleClick={onDoubleClick}>
        <div className="flex shrink-0 items-center gap-1 app-no-drag">
          <BrandMark to="/" size="md" className="mr-1" />
          <AppMenu variant="file" />
        </div>
        <div className="h-full flex-1" aria-hidden data-testid="window-drag-region" />
        <div className="flex shrink-0 items-center gap-1 app-no-drag">
          <button
            type="button"
            onClick={() => window.dispatchEvent(new CustomEvent(COMMAND_PALETTE_EVENT))}
            className="hidden h-7 w-56 items-center gap-2 rounded-md border border-input bg-popover px-2 text-sm text-muted-foreground shadow-xs hover:bg-accent/60 hover:text-foreground md:flex dark:bg-input/32 dark:hover:bg-input/48"
          >
            <Search className="size-3.5" />
            <span className="flex-1 text-left">Search…</span>
            <Kbd className="h-[18px] bg-transparent">{commandMenuShortcutLabel()}</Kbd>
          </button>
          <span aria-hidden className="mx-1 hidden h-4 w-px bg-border md:block" />
          <HelpDialog />
          <ThemeToggleButton />
          <Tooltip content="Settings" side="bottom">
            <Button variant={isOpen ? "toolbarActive" : "toolbar"} size="icon-sm" aria-label="Settings" onClick={() => openSettings()}>
              <Settings />
            </Button>
          </Tooltip>
          <WindowControls />
        </div>
      </header>
    </div>
  );
}
