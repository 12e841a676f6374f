// The Customize panel of the map: colours and symbology, the base map and
// view, labels and popup detail.
import type * as React from "react";
import { Button } from "@/components/ui/button";
import { DiagramColorField } from "@/components/color-field";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { cn } from "@/lib/cn";
import { BASEMAPS, isValidTileUrl, type Basemap, type MapPrefs, type Symbology } from "@/lib/map-layers";

function Row({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-2">
      <Label className="text-sm font-normal">{label}</Label>
      {children}
    </div>
  );
}

function Toggle({ label, checked, onChange }: { label: string; checked: boolean; onChange: (v: boolean) => void }) {
  return (
    <Row label={label}>
      <Switch size="sm" aria-label={label} checked={checked} onCheckedChange={onChange} />
    </Row>
  );
}

function Percent({ label, value, onChange, max = 1 }: { label: string; value: number; onChange: (v: number) => void; max?: number }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="text-muted-foreground">{`${Math.round(value * 100)} %`}</span>
      </div>
      <Slider aria-label={label} min={0} max={max * 100} step={5} value={[Math.round(value * 100)]} onValueChange={([v]) => onChange((v ?? 0) / 100)} />
    </div>
  );
}

function Pixels({ label, value, min, max, onChange }: { label: string; value: number; min: number; max: number; onChange: (v: number) => void }) {
  return (
    <div className="flex flex-col gap-1">
      <div className="flex justify-between text-sm">
        <span>{label}</span>
        <span className="text-muted-foreground">{`${value} px`}</span>
      </div>
      <Slider aria-label={label} min={min} max={max} step={1} value={[value]} onValueChange={([v]) => onChange(v ?? min)} />
    </div>
  );
}

const PALETTE_CHOICES = [
  { value: "theme", label: "Theme default" },
  { value: "viridis", label: "Viridis" },
  { value: "plasma", label: "Plasma" },
  { value: "inferno", label: "Inferno" },
  { value: "coolwarm", label: "Cool-warm" },
  { value: "spectral", label: "Spectral" },
  { value: "blues", label: "Blues" },
  { value: "custom", label: "Custom palette" },
];

export function StylePanel({
  prefs,
  update,
  reset,
  fit,
  resetView,
}: {
  prefs: MapPrefs;
  update: (p: Partial<MapPrefs>) => void;
  reset: () => void;
  fit: () => void;
  resetView: () => void;
}) {
  const s = prefs.symbology;
  const sym = (patch: Partial<Symbology>) => update({ symbology: { ...s, ...patch } });
  const urlInvalid = prefs.customTileUrl.trim() !== "" && !isValidTileUrl(prefs.customTileUrl);
  return (
    <div
      className="absolute top-2 right-2 z-[500] flex max-h-[calc(100%-1rem)] w-72 flex-col gap-2 overflow-auto rounded-md border bg-card p-3 text-sm shadow-md"
      role="region"
      aria-label="Customize"
      data-testid="map-style-panel"
    >
      <div className="font-medium">Customize</div>
      <Tabs defaultValue="style">
        <TabsList>
          <TabsTrigger value="style">Style</TabsTrigger>
          <TabsTrigger value="view">View</TabsTrigger>
          <TabsTrigger value="labels">Labels</TabsTrigger>
        </TabsList>
        <TabsContent value="style" className="flex flex-col gap-3 pt-2">
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Colors</h3>
          <Row label="Color mode">
            <SimpleSelect
              aria-label="Color mode"
              className="w-36"
              value={s.colorMode}
              onValueChange={(v) => sym({ colorMode: v as Symbology["colorMode"] })}
              options={[
                { value: "categorical", label: "By feature ID" },
                { value: "single", label: "Single color" },
              ]}
            />
          </Row>
          {s.colorMode === "single" ? (
            <DiagramColorField id="map-fill-color" label="Fill color" value={s.singleColor} onChange={(c) => sym({ singleColor: c })} />
          ) : (
            <Row label="Palette">
              <SimpleSelect
                aria-label="Palette"
                className="w-36"
                value={s.paletteSource}
                onValueChange={(v) => sym({ paletteSource: v as Symbology["paletteSource"] })}
                options={PALETTE_CHOICES}
              />
            </Row>
          )}
          {s.colorMode === "categorical" &&
            s.paletteSource === "custom" &&
            [0, 1, 2, 3, 4, 5].map((i) => (
              <DiagramColorField
                key={i}
                id={`map-color-${i + 1}`}
                label={`Color ${i + 1}`}
                value={s.customPalette?.[i] ?? null}
                onChange={(c) => {
                  const next = [...(s.customPalette ?? [])];
                  next[i] = c;
                  sym({ customPalette: next });
                }}
              />
            ))}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Polygons</h3>
          <Toggle label="Show fill" checked={s.showPolygonFill} onChange={(v) => sym({ showPolygonFill: v })} />
          {s.showPolygonFill && <Percent label="Fill opacity" value={s.polygonFillOpacity} max={0.95} onChange={(v) => sym({ polygonFillOpacity: v })} />}
          <Toggle label="Show borders" checked={s.showPolygonStroke} onChange={(v) => sym({ showPolygonStroke: v })} />
          {s.showPolygonStroke && (
            <>
              <Pixels label="Border weight" value={s.lineWeight} min={1} max={8} onChange={(v) => sym({ lineWeight: v })} />
              <Percent label="Border opacity" value={s.polygonStrokeOpacity} onChange={(v) => sym({ polygonStrokeOpacity: v })} />
              <Row label="Border color">
                <SimpleSelect
                  aria-label="Border color"
                  className="w-36"
                  value={s.polygonStrokeColorMode}
                  onValueChange={(v) => sym({ polygonStrokeColorMode: v as Symbology["polygonStrokeColorMode"] })}
                  options={[
                    { value: "matchFill", label: "Match fill" },
                    { value: "fixed", label: "Fixed color" },
                    { value: "theme", label: "Theme contrast" },
                  ]}
                />
              </Row>
              {s.polygonStrokeColorMode === "fixed" && (
                <DiagramColorField id="map-border-color" label="Border color" value={s.polygonStrokeColor} onChange={(c) => sym({ polygonStrokeColor: c })} />
              )}
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Lines</h3>
          <Toggle label="Show lines" checked={s.showLineStroke} onChange={(v) => sym({ showLineStroke: v })} />
          {s.showLineStroke && (
            <>
              <Pixels label="Line weight" value={s.lineWeight} min={1} max={8} onChange={(v) => sym({ lineWeight: v })} />
              <Percent label="Line opacity" value={s.lineOpacity} onChange={(v) => sym({ lineOpacity: v })} />
              <Row label="Line style">
                <SimpleSelect
                  aria-label="Line style"
                  className="w-36"
                  value={s.lineDash}
                  onValueChange={(v) => sym({ lineDash: v as Symbology["lineDash"] })}
                  options={[
                    { value: "solid", label: "Solid" },
                    { value: "dashed", label: "Dashed" },
                    { value: "dotted", label: "Dotted" },
                  ]}
                />
              </Row>
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Points</h3>
          <Toggle label="Show point fill" checked={s.showPointFill} onChange={(v) => sym({ showPointFill: v })} />
          {s.showPointFill && <Percent label="Point fill opacity" value={s.pointFillOpacity} onChange={(v) => sym({ pointFillOpacity: v })} />}
          <Toggle label="Show point outline" checked={s.showPointStroke} onChange={(v) => sym({ showPointStroke: v })} />
          <Pixels label="Point radius" value={s.pointRadius} min={3} max={16} onChange={(v) => sym({ pointRadius: v })} />
          {s.showPointStroke && (
            <>
              <Pixels label="Outline weight" value={s.pointStrokeWeight} min={1} max={6} onChange={(v) => sym({ pointStrokeWeight: v })} />
              <Percent label="Outline opacity" value={s.pointStrokeOpacity} onChange={(v) => sym({ pointStrokeOpacity: v })} />
            </>
          )}
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Layer defaults</h3>
          <Toggle label="Show routing links by default" checked={s.showRoutingLinks} onChange={(v) => sym({ showRoutingLinks: v })} />
        </TabsContent>
        <TabsContent value="view" className="flex flex-col gap-3 pt-2">
          <Row label="Basemap">
            <SimpleSelect
              aria-label="Basemap"
              className="w-40"
              value={prefs.basemap}
              onValueChange={(v) => update({ basemap: v as Basemap })}
              options={BASEMAPS.map((b) => ({ value: b.value, label: b.label }))}
            />
          </Row>
          {prefs.basemap === "custom" && (
            <>
              <div className="flex flex-col gap-1">
                <Label htmlFor="map-tile-url">Tile URL</Label>
                <Input
                  id="map-tile-url"
                  placeholder="https://tiles.example.com/{z}/{x}/{y}.png"
                  spellCheck={false}
                  autoComplete="off"
                  value={prefs.customTileUrl}
                  onChange={(e) => update({ customTileUrl: e.target.value })}
                />
                <p className={cn("text-xs", urlInvalid ? "text-warning" : "text-muted-foreground")}>
                  {urlInvalid
                    ? "The URL must start with https:// and contain {z}, {x} and {y}. The Workbench map is shown until it does."
                    : "Tiles from your own map provider, for example satellite imagery. Include your access key if the provider needs one, and follow its terms of use."}
                </p>
              </div>
              <div className="flex flex-col gap-1">
                <Label htmlFor="map-tile-attribution">Attribution</Label>
                <Input
                  id="map-tile-attribution"
                  placeholder="© Your map provider"
                  value={prefs.customTileAttribution}
                  onChange={(e) => update({ customTileAttribution: e.target.value })}
                />
              </div>
            </>
          )}
          <Toggle label="Auto-fit when layers change" checked={prefs.autoFitOnLayerChange} onChange={(v) => update({ autoFitOnLayerChange: v })} />
          <div className="flex gap-2">
            <Button variant="outline" size="sm" onClick={fit}>
              Fit to extent
            </Button>
            <Button variant="outline" size="sm" onClick={resetView}>
              Reset view
            </Button>
          </div>
        </TabsContent>
        <TabsContent value="labels" className="flex flex-col gap-3 pt-2">
          <Toggle label="Show feature labels on map" checked={prefs.showFeatureLabels} onChange={(v) => update({ showFeatureLabels: v })} />
          <Row label="Popup detail">
            <SimpleSelect
              aria-label="Popup detail"
              className="w-36"
              value={prefs.popupDetail}
              onValueChange={(v) => update({ popupDetail: v as MapPrefs["popupDetail"] })}
              options={[
                { value: "compact", label: "Compact" },
                { value: "detailed", label: "Detailed" },
              ]}
            />
          </Row>
          <p className="text-xs text-muted-foreground">Labels are hidden on dense HRU layers to keep the map readable.</p>
        </TabsContent>
      </Tabs>
      <Button variant="ghost" size="sm" onClick={reset}>
        Reset defaults
      </Button>
    </div>
  );
}
