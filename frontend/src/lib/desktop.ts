/*
 * Desktop bridge.
 *
 * CONTRACT WITH THE WINDOW SHELL (src/desktop/). Inside the desktop window the
 * shell injects, before any script of the entry document runs, one global:
 *
 *   window.__QUILLMOOR_DESKTOP__ = {
 *     invoke(command: string, args: object): Promise<unknown>
 *       Calls one of the application's IPC commands:
 *         "app_quit", "window_close", "window_minimize", "window_is_maximized",
 *         "window_toggle_maximize", "window_set_titlebar_theme" (args {"theme": text}),
 *         "select_project_folder", "select_executable_file".
 *       Every other command is called with the empty object {}.
 *       Resolves with the command's JSON answer (null for commands without a
 *       value; true/false for window_is_maximized; a path text or null for the
 *       pickers). Rejects with a plain text (the shell's or the command's message);
 *       an unknown command name is rejected.
 *
 *     listen(event: string, handler: (payload: unknown) => void): Promise<() => void>
 *       Registers a listener for an event sent to the page. The only event is
 *       "window-maximized-changed", whose payload is the new maximized state
 *       (a boolean). Resolves, once the listener is registered, with a function
 *       that unregisters exactly that listener (calling it twice is harmless).
 *       Rejects when the shell refuses the registration.
 *
 *     focus(): Promise<void>
 *       Gives the window the keyboard focus. May reject; the page ignores it.
 *   }
 *
 * In a plain browser the global is absent and so is everything below: the page
 * then draws no window buttons, no caption areas and no Quit item.
 *
 * The page turns that shell interface into `window.desktopAPI` at boot
 * (`installDesktopBridge`), the one object the views call, always testing for
 * the member they need first.
 */

type DesktopPlatform = "win32" | "darwin" | "linux";

export interface DesktopShell {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  focus?(): Promise<void>;
}

interface DesktopAPI {
  platform: DesktopPlatform;
  selectProjectFolder(): Promise<string | null>;
  selectExecutableFile(): Promise<string | null>;
  setTitleBarTheme(theme: string): Promise<null>;
  quitApp(): Promise<null>;
  minimizeWindow(): Promise<null>;
  toggleMaximizeWindow(): Promise<null>;
  closeWindow(): Promise<null>;
  isWindowMaximized(): Promise<boolean>;
  onWindowMaximizedChanged(callback: (maximized: boolean) => void): () => void;
}

declare global {
  interface Window {
    __QUILLMOOR_DESKTOP__?: DesktopShell;
    desktopAPI?: DesktopAPI;
    __TARNLIGHT_API_ORIGIN__?: string;
    __TARNLIGHT_API_TOKEN__?: string;
  }
}

function shell(): DesktopShell | undefined {
  if (typeof window === "undefined") return undefined;
  const s = window.__QUILLMOOR_DESKTOP__;
  return s && typeof s.invoke === "function" && typeof s.listen === "function" ? s : undefined;
}

export function isDesktopShell(): boolean {
  return shell() !== undefined;
}

export function hasDesktopBridge(): boolean {
  return typeof window !== "undefined" && window.desktopAPI != null;
}

export function hasDesktopTitleBar(): boolean {
  return hasDesktopBridge() && typeof window.desktopAPI?.setTitleBarTheme === "function";
}

export function desktopApi(): DesktopAPI | undefined {
  return typeof window === "undefined" ? undefined : window.desktopAPI;
}

export function platformFromName(name: string): DesktopPlatform {
  const n = name.toLowerCase();
  if (n.includes("win")) return "win32";
  if (n.includes("mac")) return "darwin";
  return "linux";
}

export function createDesktopBridge(s: DesktopShell, platformName: string): DesktopAPI {
  const call = <T>(command: string, args: Record<string, unknown> = {}) => s.invoke(command, args) as Promise<T>;
  return {
    platform: platformFromName(platformName),
    selectProjectFolder: () => call<string | null>("select_project_folder"),
    selectExecutableFile: () => call<string | null>("select_executable_file"),
    setTitleBarTheme: (theme: string) => call<null>("window_set_titlebar_theme", { theme }),
    quitApp: () => call<null>("app_quit"),
    minimizeWindow: () => call<null>("window_minimize"),
    toggleMaximizeWindow: () => call<null>("window_toggle_maximize"),
    closeWindow: () => call<null>("window_close"),
    isWindowMaximized: () => call<boolean>("window_is_maximized"),
    onWindowMaximizedChanged(callback) {
      let active = true;
      let unlisten: (() => void) | null = null;
      s.listen("window-maximized-changed", (payload) => {
        if (active) callback(Boolean(payload));
      }).then(
        (handle) => {
          if (!active) handle();
          else unlisten = handle;
        },
        () => {
          /* refused: this subscription gets no events */
        },
      );
      return () => {
        if (!active) return;
        active = false;
        if (unlisten) {
          const u = unlisten;
          unlisten = null;
          u();
        }
      };
    },
  };
}

export async function installDesktopBridge(): Promise<boolean> {
  const s = shell();
  if (!s) return false;
  if (window.desktopAPI) return true;
  window.desktopAPI = createDesktopBridge(s, typeof navigator !== "undefined" ? (navigator.platform ?? "") : "");
  try {
    await s.focus?.();
  } catch {
    /* the focus request may fail; the boot goes on */
  }
  return true;
}
