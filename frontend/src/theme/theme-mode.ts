// Theme mode: "system", "light" or "dark", and the class on the page root.
import { storageGet, storageRemove, storageSet } from "@/lib/storage";

export type ThemePreference = "system" | "light" | "dark";
export type ResolvedTheme = "light" | "dark";

const THEME_PREFERENCE_KEY = "tarnlight-theme-preference";
const THEME_KEY = "tarnlight-theme";

export const isThemePreference = (v: unknown): v is ThemePreference => v === "system" || v === "light" || v === "dark";

function systemPrefersLight(): boolean | undefined {
  try {
    if (typeof window === "undefined" || typeof window.matchMedia !== "function") return undefined;
    return window.matchMedia("(prefers-color-scheme: light)").matches;
  } catch {
    return undefined;
  }
}

/** "light"/"dark" as they are; anything else follows the system, and no stated preference gives dark. */
export function resolveTheme(preference: unknown, prefersLight: boolean | undefined = systemPrefersLight()): ResolvedTheme {
  if (preference === "light" || preference === "dark") return preference;
  return prefersLight ? "light" : "dark";
}

export function readStoredThemePreference(get: (key: string) => string | null = storageGet): ThemePreference | null {
  try {
    const pref = get(THEME_PREFERENCE_KEY);
    if (isThemePreference(pref)) return pref;
    const theme = get(THEME_KEY);
    if (theme === "light" || theme === "dark") return theme;
  } catch {
    /* a storage that throws holds nothing */
  }
  return null;
}

export function storeThemePreference(preference: ThemePreference): void {
  storageSet(THEME_PREFERENCE_KEY, preference);
  if (preference === "system") storageRemove(THEME_KEY);
  else storageSet(THEME_KEY, preference);
}

export function applyThemeClass(
  theme: ResolvedTheme,
  root: Element | undefined = typeof document !== "undefined" ? document.documentElement : undefined,
): void {
  if (!root) return;
  root.classList.toggle("dark", theme === "dark");
  root.classList.toggle("light", theme === "light");
}

export function nextThemePreference(current: ThemePreference): ThemePreference {
  return current === "system" ? "light" : current === "light" ? "dark" : "system";
}

export function themeToggleLabel(resolved: ResolvedTheme): string {
  return resolved === "light" ? "Switch to dark theme" : "Switch to light theme";
}
