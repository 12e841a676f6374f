import * as React from "react";
import { storageGet, storageRemove, storageSet } from "@/lib/storage";
import {
  APPEARANCE_CSS_STORAGE_KEY,
  APPEARANCE_STORAGE_KEY,
  APPEARANCE_STYLE_ID,
  buildAppearanceCss,
  DEFAULT_APPEARANCE,
  findTheme,
  normalizeAppearance,
  THEME_PRESETS,
  type AppearanceSettings,
  type AppearanceTheme,
} from "./appearance";
import { chartColorsKey } from "./chart-palette";
import { useResolvedTheme } from "./ThemeProvider";

function loadAppearance(): AppearanceSettings {
  try {
    const raw = storageGet(APPEARANCE_STORAGE_KEY);
    if (!raw) return { ...DEFAULT_APPEARANCE };
    return normalizeAppearance(JSON.parse(raw)) ?? { ...DEFAULT_APPEARANCE };
  } catch {
    return { ...DEFAULT_APPEARANCE };
  }
}

function saveAppearance(settings: AppearanceSettings, css: string) {
  storageSet(APPEARANCE_STORAGE_KEY, JSON.stringify(settings));
  if (css !== "") storageSet(APPEARANCE_CSS_STORAGE_KEY, css);
  else storageRemove(APPEARANCE_CSS_STORAGE_KEY);
}

function applyAppearanceCss(css: string) {
  if (typeof document === "undefined") return;
  let el = document.getElementById(APPEARANCE_STYLE_ID);
  if (css === "") {
    el?.remove();
    return;
  }
  if (!el) {
    el = document.createElement("style");
    el.id = APPEARANCE_STYLE_ID;
    document.head.appendChild(el);
  }
  if (el.textContent !== css) el.textContent = css;
}

interface AppearanceContextValue {
  settings: AppearanceSettings;
  lightTheme: AppearanceTheme;
  darkTheme: AppearanceTheme;
  presets: AppearanceTheme[];
  customThemes: AppearanceTheme[];
  preview: AppearanceTheme | null;
  selectTheme: (id: string, mode?: "light" | "dark" | "both") => void;
  saveTheme: (theme: AppearanceTheme) => void;
  deleteTheme: (id: string) => void;
  previewTheme: (theme?: AppearanceTheme | null) => void;
  updateInterface: (patch: Partial<AppearanceSettings>) => void;
  resetInterface: () => void;
  replaceAppearance: (settings: AppearanceSettings) => void;
}

const AppearanceContext = React.createContext<AppearanceContextValue | null>(null);
const RevisionContext = React.createContext(0);

export function AppearanceProvider({ children }: { children?: React.ReactNode }) {
  const [settings, setSettings] = React.useState<AppearanceSettings>(loadAppearance);
  const [preview, setPreview] = React.useState<AppearanceTheme | null>(null);
  const [revision, setRevision] = React.useState(0);

  React.useEffect(() => {
    saveAppearance(settings, buildAppearanceCss(settings));
  }, [settings]);

  React.useLayoutEffect(() => {
    applyAppearanceCss(buildAppearanceCss(settings, preview));
    setRevision((r) => r + 1);
  }, [settings, preview]);

  const value = React.useMemo<AppearanceContextValue>(
    () => ({
      settings,
      lightTheme: findTheme(settings.lightThemeId, settings.customThemes),
      darkTheme: findTheme(settings.darkThemeId, settings.customThemes),
      presets: THEME_PRESETS,
      customThemes: settings.customThemes,
      preview,
      selectTheme: (id, mode = "both") => {
        setPreview(null);
        setSettings((s) => ({ ...s, lightThemeId: mode === "dark" ? s.lightThemeId : id, darkThemeId: mode === "light" ? s.darkThemeId : id }));
      },
      saveTheme: (theme) => {
        setPreview(null);
        const t = { ...theme, custom: true };
        setSettings((s) => {
          const at = s.customThemes.findIndex((c) => c.id === t.id);
          if (at >= 0) return { ...s, customThemes: s.customThemes.map((c, i) => (i === at ? t : c)) };
          return { ...s, customThemes: [...s.customThemes, t], lightThemeId: t.id, darkThemeId: t.id };
        });
      },
      deleteTheme: (id) =>
        setSettings((s) => ({
          ...s,
          lightThemeId: s.lightThemeId === id ? "tarnlight" : s.lightThemeId,
          darkThemeId: s.darkThemeId === id ? "tarnlight" : s.darkThemeId,
          customThemes: s.customThemes.filter((c) => c.id !== id),
        })),
      previewTheme: (theme) => setPreview(theme ?? null),
      updateInterface: (patch) => setSettings((s) => ({ ...s, ...patch })),
      resetInterface: () => setSettings((s) => ({ ...s, contrast: 100, glassOpacity: 82, radius: "default", scale: "default", reduceMotion: false })),
      replaceAppearance: (next) => {
        setPreview(null);
        setSettings(next);
      },
    }),
    [settings, preview],
  );

  return (
    <AppearanceContext.Provider value={value}>
      <RevisionContext.Provider value={revision}>{children}</RevisionContext.Provider>
    </AppearanceContext.Provider>
  );
}

export function useAppearance(): AppearanceContextValue {
  const v = React.useContext(AppearanceContext);
  if (!v) throw new Error("useAppearance must be used within AppearanceProvider");
  return v;
}

export function useOptionalAppearance(): AppearanceContextValue | null {
  return React.useContext(AppearanceContext);
}

export function useAppearanceRevision(): number {
  return React.useContext(RevisionContext);
}

export function useChartColorsKey(): string {
  return chartColorsKey(useResolvedTheme(), useAppearanceRevision());
}
