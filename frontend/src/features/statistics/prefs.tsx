// The remembered options of the Statistics view: one store per page (and one
// per launcher form), read once from local storage and written back in full on
// every change.
import * as React from "react";
import { DEFAULT_STATISTICS_PREFS, parseStatisticsPrefs, STATISTICS_PREFS_KEY, type PrefsGroup, type StatisticsPrefs } from "./statistics";
import { storageGet, storageSet } from "@/lib/storage";

export interface StatisticsPrefsStore {
  prefs: StatisticsPrefs;
  update: (change: Partial<Omit<StatisticsPrefs, PrefsGroup>>) => void;
  updateGroup: <G extends PrefsGroup>(group: G, change: Partial<StatisticsPrefs[G]>) => void;
  reset: () => void;
}

export function useStatisticsPrefsStore(): StatisticsPrefsStore {
  const [prefs, setPrefs] = React.useState(() => parseStatisticsPrefs(storageGet(STATISTICS_PREFS_KEY)));
  const write = React.useCallback((next: (p: StatisticsPrefs) => StatisticsPrefs) => {
    setPrefs((p) => {
      const value = next(p);
      storageSet(STATISTICS_PREFS_KEY, JSON.stringify(value));
      return value;
    });
  }, []);
  return React.useMemo(
    () => ({
      prefs,
      update: (change) => write((p) => ({ ...p, ...change })),
      updateGroup: (group, change) => write((p) => ({ ...p, [group]: { ...p[group], ...change } })),
      reset: () => write(() => structuredClone(DEFAULT_STATISTICS_PREFS)),
    }),
    [prefs, write],
  );
}

const PrefsContext = React.createContext<StatisticsPrefsStore | null>(null);

export function StatisticsPrefsProvider({ store, children }: { store: StatisticsPrefsStore; children?: React.ReactNode }) {
  return <PrefsContext.Provider value={store}>{children}</PrefsContext.Provider>;
}

export function useStatisticsPrefsContext(): StatisticsPrefsStore {
  const store = React.useContext(PrefsContext);
  if (!store) throw new Error("useStatisticsPrefsContext must be used within StatisticsPrefsProvider");
  return store;
}
