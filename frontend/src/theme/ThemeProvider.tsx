import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { settingsApi, settingsQueries } from "@/api";
import { desktopApi } from "@/lib/desktop";
import { isPlainObject } from "@/lib/storage";
import {
  applyThemeClass,
  isThemePreference,
  readStoredThemePreference,
  resolveTheme,
  storeThemePreference,
  type ResolvedTheme,
  type ThemePreference,
} from "./theme-mode";

interface ThemeContextValue {
  theme: ResolvedTheme;
  preference: ThemePreference;
  setThemePreference: (preference: ThemePreference, options?: { persist?: boolean }) => void;
  setTheme: (preference: ThemePreference) => void;
  toggleTheme: () => void;
}

const ThemeContext = React.createContext<ThemeContextValue | null>(null);

function useSystemScheme(active: boolean, onChange: () => void) {
  React.useEffect(() => {
    if (!active || typeof window.matchMedia !== "function") return;
    const mq = window.matchMedia("(prefers-color-scheme: light)");
    mq.addEventListener("change", onChange);
    return () => mq.removeEventListener("change", onChange);
  }, [active, onChange]);
}

interface ThemeProviderProps {
  children?: React.ReactNode;
  /** The theme saved in the user's settings, adopted while the browser storage holds none. */
  savedPreference?: unknown;
  /** Told when the chosen theme could not be saved to the settings. */
  onSaveError: (error: unknown) => void;
}

// The provider sits below the shared components (they style themselves with
// it), so what it needs of the settings and of the notices comes in as props.
export function ThemeProvider({ children, savedPreference, onSaveError }: ThemeProviderProps) {
  const queryClient = useQueryClient();
  const [preference, setPreference] = React.useState<ThemePreference>(() => readStoredThemePreference() ?? "system");
  const [override, setOverride] = React.useState<ResolvedTheme | null>(null);
  const [, setSystemTick] = React.useState(0);

  const theme: ResolvedTheme = preference === "system" && override ? override : resolveTheme(preference);

  // Adopt the saved preference while the browser storage holds none.
  const saved = savedPreference;
  React.useEffect(() => {
    if (readStoredThemePreference() === null && isThemePreference(saved)) {
      setPreference(saved);
      setOverride(null);
    }
  }, [saved]);

  const onSystemChange = React.useCallback(() => {
    setOverride(null);
    setSystemTick((n) => n + 1);
  }, []);
  useSystemScheme(preference === "system", onSystemChange);

  React.useLayoutEffect(() => {
    applyThemeClass(theme);
  }, [theme]);

  React.useEffect(() => {
    const bridge = desktopApi();
    if (bridge && typeof bridge.setTitleBarTheme === "function") {
      void bridge.setTitleBarTheme(theme).catch(() => undefined);
    }
  }, [theme]);

  const setThemePreference = React.useCallback(
    (next: ThemePreference, options?: { persist?: boolean }) => {
      setPreference(next);
      setOverride(null);
      storeThemePreference(next);
      applyThemeClass(resolveTheme(next));
      queryClient.setQueryData(settingsQueries.current().queryKey, (old) =>
        isPlainObject(old) && isPlainObject(old.preferences) ? { ...old, preferences: { ...old.preferences, theme: next } } : old,
      );
      if (options?.persist ?? true) void settingsApi.updatePreferences({ theme: next }).catch(onSaveError);
    },
    [queryClient, onSaveError],
  );

  const toggleTheme = React.useCallback(() => {
    const target: ResolvedTheme = theme === "dark" ? "light" : "dark";
    if (preference === "system") {
      setOverride(target);
      applyThemeClass(target);
    } else {
      setThemePreference(target);
    }
  }, [theme, preference, setThemePreference]);

  const value = React.useMemo<ThemeContextValue>(
    () => ({ theme, preference, setThemePreference, setTheme: (p) => setThemePreference(p), toggleTheme }),
    [theme, preference, setThemePreference, toggleTheme],
  );
  return <ThemeContext.Provider value={value}>{children}</ThemeContext.Provider>;
}

export function useTheme(): ThemeContextValue {
  const v = React.useContext(ThemeContext);
  if (!v) throw new Error("useTheme must be used within ThemeProvider");
  return v;
}

export function useResolvedTheme(): ResolvedTheme | null {
  return React.useContext(ThemeContext)?.theme ?? null;
}
