// Key tests shared by the shortcuts: "Ctrl" means Ctrl or Meta everywhere.

export interface KeyLike {
  key: string;
  ctrlKey?: boolean;
  metaKey?: boolean;
  altKey?: boolean;
  shiftKey?: boolean;
}

export function isApplePlatform(platform?: string): boolean {
  const p = platform ?? (typeof navigator !== "undefined" ? navigator.platform ?? "" : "");
  return p.includes("Mac") || p.includes("iPhone") || p.includes("iPad");
}

export function hasCtrl(e: KeyLike): boolean {
  return Boolean(e.ctrlKey || e.metaKey);
}

// Ctrl+B (files panel) and Ctrl+Alt+B (results panel); the letter in any case.
export function panelToggleKey(e: KeyLike): "left" | "right" | null {
  if (!hasCtrl(e) || e.shiftKey) return null;
  if (e.key.toLowerCase() !== "b") return null;
  return e.altKey ? "right" : "left";
}

// Ctrl+, opens the Settings dialog (tested on the key's character).
export function isSettingsKey(e: KeyLike): boolean {
  return hasCtrl(e) && e.key === ",";
}

// Ctrl+Alt+Shift+A steps through the theme modes.
export function isThemeCycleKey(e: KeyLike): boolean {
  return hasCtrl(e) && Boolean(e.altKey) && Boolean(e.shiftKey) && e.key.toLowerCase() === "a";
}

export function commandMenuShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘K" : "Ctrl K";
}

export function settingsShortcutLabel(platform?: string): string {
  return isApplePlatform(platform) ? "⌘," : "Ctrl+,";
}
