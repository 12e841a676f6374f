// Key tests shared by the shortcuts: "Ctrl" means Ctrl or Meta everywhere.

interface KeyLike {
  key: string;
  code?: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

export function isApplePlatform(platform?: string): boolean {
  const p = platform ?? (typeof navigator !== "undefined" ? (navigator.platform ?? "") : "");
  return p.includes("Mac") || p.includes("iPhone") || p.includes("iPad");
}

function hasCtrl(e: KeyLike): boolean {
  return Boolean(e.ctrlKey || e.metaKey);
}

// Ctrl+B (files panel) and Ctrl+Alt+B (results panel); the letter in any case,
// Shift not looked at.
export function panelToggleKey(e: KeyLike): "left" | "right" | null {
  if (!hasCtrl(e)) return null;
  if (e.key.toLowerCase() !== "b") return null;
  return e.altKey ? "right" : "left";
}

// Ctrl+, opens the Settings dialog (tested on the key's character).
export function isSettingsKey(e: KeyLike): boolean {
  return hasCtrl(e) && e.key === ",";
}

export function commandMenuShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘K" : "Ctrl K";
}

export function settingsShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘," : "Ctrl+,";
}

// Ctrl+K toggles the command menu (Shift and Alt not looked at).
export function isCommandMenuKey(e: KeyLike): boolean {
  return hasCtrl(e) && e.key.toLowerCase() === "k";
}

// Ctrl+Alt with the physical A key: the appearance settings, or with Shift the
// next theme mode. Tested on the code so that AltGr layouts reach it too.
export function appearanceKey(e: KeyLike): "settings" | "cycle" | null {
  if (!hasCtrl(e) || !e.altKey || e.code !== "KeyA") return null;
  return e.shiftKey ? "cycle" : "settings";
}

// Ctrl+Enter: the run action.
export function isRunKey(e: KeyLike): boolean {
  return hasCtrl(e) && e.key === "Enter";
}

// Alt+Left and Alt+Right step through the history, except where the key edits text.
export function historyStepKey(e: KeyLike, typedInEditable: boolean): -1 | 1 | null {
  if (!e.altKey || e.ctrlKey || e.metaKey || typedInEditable) return null;
  if (e.key === "ArrowLeft") return -1;
  if (e.key === "ArrowRight") return 1;
  return null;
}

export function runShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘↵" : "Ctrl ↵";
}

export function commandMenuSettingsLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘," : "Ctrl ,";
}

export function changeThemeShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘⌥A" : "Ctrl Alt A";
}

/** The hint of "Change theme" without its final letter, then " Shift A". */
export function appearanceCycleShortcutLabel(platform?: string): string {
  return `${changeThemeShortcutLabel(platform).slice(0, -1).trimEnd()} Shift A`;
}
