// The legend of the map: what each marker of the layers shown stands for.
import type { LegendEntry, LegendSwatch } from "@/lib/map-layers";

/** What each marker of the layers shown stands for. */
export function MapLegend({ entries }: { entries: LegendEntry[] }) {
  if (!entries.length) return null;
  const swatch = (kind: LegendSwatch) => {
    const dot = (colour: string) => (
      <span aria-hidden className="inline-block size-3 shrink-0 rounded-full border border-background" style={{ background: colour }} />
    );
    switch (kind) {
      case "outlet":
        return dot("var(--success)");
      case "meteo":
        return dot("var(--destructive)");
      case "observation":
        return dot("var(--warning)");
      case "by-subbasin":
        return (
          <span
            aria-hidden
            className="inline-block size-3 shrink-0 rounded-full"
            style={{ background: "conic-gradient(#440154, #31688e, #35b779, #fde725, #440154)" }}
          />
        );
      case "routing":
        return <span aria-hidden className="inline-block h-0 w-3 shrink-0 border-t-2 border-dashed" style={{ borderColor: "var(--warning)" }} />;
      default:
        return <span aria-hidden className="inline-block size-3 shrink-0 rounded-sm border" style={{ borderColor: "var(--info)" }} />;
    }
  };
  return (
    <div
      className="absolute bottom-3 left-2 z-[500] flex flex-col gap-1 rounded-md border bg-card px-2 py-1.5 text-xs shadow-sm"
      role="region"
      aria-label="Legend"
      data-testid="map-legend"
    >
      {entries.map((e) => (
        <div key={e.id} className="flex items-center gap-1.5">
          {swatch(e.swatch)}
          <span>{e.swatch === "by-subbasin" ? `${e.label} (colour by subbasin)` : e.label}</span>
        </div>
      ))}
    </div>
  );
}
