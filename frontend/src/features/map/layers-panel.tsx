// The Layers panel of the map: each layer with its count, shown or hidden.
import { Eye, EyeOff } from "lucide-react";
import { Button } from "@/components/ui/button";
import { cn } from "@/lib/cn";
import { layerVisible, type MapLayer, type MapPrefs } from "@/lib/map-layers";

export function LayersPanel({
  layers,
  prefs,
  update,
}: {
  layers: MapLayer[];
  prefs: MapPrefs;
  update: (p: Partial<MapPrefs> | ((p: MapPrefs) => Partial<MapPrefs>)) => void;
}) {
  const visible = layers.filter((l) => layerVisible(l, prefs)).length;
  const setAll = (on: boolean) => update((p) => ({ layerVisibility: { ...p.layerVisibility, ...Object.fromEntries(layers.map((l) => [l.id, on])) } }));
  return (
    <div
      className="absolute top-12 left-2 z-[500] flex w-64 flex-col gap-2 rounded-md border bg-card p-2 text-sm shadow-md"
      role="region"
      aria-label="Layers"
      data-testid="map-layers-panel"
    >
      <div className="flex items-center justify-between gap-2">
        <div>
          <div className="font-medium">Model files</div>
          <div className="text-xs text-muted-foreground">{`${visible} of ${layers.length} visible`}</div>
        </div>
        <div className="flex gap-1">
          <Button variant="ghost" size="sm" onClick={() => setAll(true)}>
            All
          </Button>
          <Button variant="ghost" size="sm" onClick={() => setAll(false)}>
            None
          </Button>
        </div>
      </div>
      {layers.map((l) => {
        const on = layerVisible(l, prefs);
        return (
          <button
            key={l.id}
            type="button"
            aria-pressed={on}
            data-testid="map-layer-toggle"
            className={cn("flex items-center gap-2 rounded px-1.5 py-1 text-left hover:bg-muted", !on && "text-muted-foreground")}
            onClick={() => update((p) => ({ layerVisibility: { ...p.layerVisibility, [l.id]: !on } }))}
          >
            {on ? <Eye className="size-4" /> : <EyeOff className="size-4" />}
            <span className="flex-1">{l.label}</span>
            <span className="text-xs text-muted-foreground">{l.geojson.features.length}</span>
          </button>
        );
      })}
    </div>
  );
}
