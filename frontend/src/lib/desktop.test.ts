import { describe, expect, it } from "vitest";
import { createDesktopBridge, platformFromName, type DesktopShell } from "./desktop";

function fakeShell() {
  const calls: [string, Record<string, unknown>][] = [];
  const handlers = new Set<(p: unknown) => void>();
  const pending: (() => void)[] = [];
  let unlistened = 0;
  const shell: DesktopShell = {
    invoke: (command, args) => {
      calls.push([command, args]);
      return Promise.resolve(command === "window_is_maximized" ? true : null);
    },
    listen: (_event, handler) =>
      new Promise((resolve) => {
        pending.push(() => {
          handlers.add(handler);
          resolve(() => {
            unlistened++;
            handlers.delete(handler);
          });
        });
      }),
  };
  return {
    shell,
    calls,
    emit: (p: unknown) => handlers.forEach((h) => h(p)),
    confirm: async () => {
      pending.splice(0).forEach((f) => f());
      await Promise.resolve();
      await Promise.resolve();
    },
    unlistened: () => unlistened,
  };
}

describe("desktop bridge", () => {
  it.each([
    ["Win32", "win32"],
    ["MacIntel", "darwin"],
    ["Linux x86_64", "linux"],
    ["", "linux"],
  ])("platform %j is %s", (name, expected) => {
    expect(platformFromName(name)).toBe(expected);
  });

  it("calls each command with its argument object", async () => {
    const f = fakeShell();
    const b = createDesktopBridge(f.shell, "Linux");
    await b.setTitleBarTheme("dark");
    await b.minimizeWindow();
    await b.selectProjectFolder();
    expect(await b.isWindowMaximized()).toBe(true);
    expect(f.calls).toEqual([
      ["window_set_titlebar_theme", { theme: "dark" }],
      ["window_minimize", {}],
      ["select_project_folder", {}],
      ["window_is_maximized", {}],
    ]);
  });

  it("subscriptions follow the event independently and unregister only themselves", async () => {
    const f = fakeShell();
    const b = createDesktopBridge(f.shell, "Linux");
    const a: boolean[] = [];
    const c: boolean[] = [];
    const offA = b.onWindowMaximizedChanged((v) => a.push(v));
    const offC = b.onWindowMaximizedChanged((v) => c.push(v));
    await f.confirm();
    f.emit(1);
    offA();
    offA();
    f.emit(0);
    expect(a).toEqual([true]);
    expect(c).toEqual([true, false]);
    expect(f.unlistened()).toBe(1);
    offC();
    expect(f.unlistened()).toBe(2);
  });

  it("a subscription ended before the shell confirms is unregistered on confirmation", async () => {
    const f = fakeShell();
    const b = createDesktopBridge(f.shell, "Linux");
    const seen: boolean[] = [];
    const off = b.onWindowMaximizedChanged((v) => seen.push(v));
    off();
    await f.confirm();
    expect(f.unlistened()).toBe(1);
    f.emit(true);
    expect(seen).toEqual([]);
  });
});
