// The map's display preferences of a project, kept in the browser's storage.
import * as React from "react";
import { DEFAULT_MAP_PREFS, mapBasemapMarkerKey, mapPrefsKey, mergeMapPrefs, type MapPrefs } from "@/lib/map-layers";
import { storageGet, storageGetJson, storageRemove, storageSet } from "@/lib/storage";

/** The stored preferences of a project, with the one-time switch of "osm" to the Workbench base map. */
function loadMapPrefs(projectId: string): MapPrefs {
  if (!projectId) return DEFAULT_MAP_PREFS;
  const stored = storageGetJson(mapPrefsKey(projectId));
  let prefs = stored === undefined ? DEFAULT_MAP_PREFS : mergeMapPrefs(DEFAULT_MAP_PREFS, stored);
  if (storageGet(mapBasemapMarkerKey(projectId)) === null) {
    storageSet(mapBasemapMarkerKey(projectId), "1");
    if (prefs.basemap === "osm") {
      prefs = { ...prefs, basemap: "canvas" };
      storageSet(mapPrefsKey(projectId), JSON.stringify(prefs));
    }
  }
  return prefs;
}

export function useMapPrefs(projectId: string) {
  const [prefs, setPrefs] = React.useState(() => loadMapPrefs(projectId));
  React.useEffect(() => setPrefs(loadMapPrefs(projectId)), [projectId]);
  const update = React.useCallback(
    (patch: Partial<MapPrefs> | ((p: MapPrefs) => Partial<MapPrefs>)) =>
      setPrefs((p) => {
        const next = mergeMapPrefs(p, typeof patch === "function" ? patch(p) : patch);
        storageSet(mapPrefsKey(projectId), JSON.stringify(next));
        return next;
      }),
    [projectId],
  );
  const reset = React.useCallback(() => {
    storageRemove(mapPrefsKey(projectId));
    setPrefs(DEFAULT_MAP_PREFS);
  }, [projectId]);
  return { prefs, update, reset };
}
