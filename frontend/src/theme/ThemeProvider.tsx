import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { settingsApi, settingsQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { tellFailure } from "@/components/feedback/tell-failure";
import { useUserPreferences } from "@/hooks/preferences";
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

export function ThemeProvider({ children }: { children?: React.ReactNode }) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const { preferences } = useUserPreferences();
  const [preference, setPreference] = React.useState<ThemePreference>(() => readStoredThemePreference() ?? "system");
  const [override, setOverride] = React.useState<ResolvedTheme | null>(null);
  const [, setSystemTick] = React.useState(0);

  const theme: ResolvedTheme = preference === "system" && override ? override : resolveTheme(preference);

  // Adopt the saved preference while the browser storage holds none.
  const saved = preferences.theme;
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
      if (options?.persist ?? true) void tellFailure(settingsApi.updatePreferences({ theme: next }), notify, "Theme not saved");
    },
    [queryClient, notify],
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
