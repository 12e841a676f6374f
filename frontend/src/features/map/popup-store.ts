// What every open map popup reads: the map keeps it current, and each popup
// (an interface root of its own inside Leaflet's popup element) re-renders
// when it changes.
import type { DateRange } from "@/lib/chart-display";
import type { ChartStyle } from "@/lib/chart-style";
import type { Feature, MapLayer } from "@/lib/map-layers";
import type { CatalogueSeries, EvaluationPeriod, HydrographSeries } from "@/api";
import type { Relations } from "./map-series";
import type { TextFile } from "@/lib/model-text";
import type { DataFormats } from "@/lib/formats";

export interface PopupContext {
  detail: "compact" | "detailed";
  relations: Relations;
  /** The texts the popups read: the shape files, and once the first popup opened the model's texts and its gauges' forcing files. */
  files: readonly TextFile[];
  /** What the model's texts say of a feature beyond the server's facts; nothing until they are read. */
  detailsOf: (layer: MapLayer, props: Record<string, unknown>) => Record<string, unknown>;
  /** The model's texts are being read for the popups. */
  detailsLoading: boolean;
  hydrographs: readonly HydrographSeries[];
  catalogue: readonly CatalogueSeries[];
  /** The hydrograph or catalogue answer is still awaited. */
  seriesLoading: boolean;
  periods: readonly EvaluationPeriod[];
  period: string;
  setPeriod: (choice: string) => void;
  allSpan: DateRange | undefined;
  chart: ChartStyle;
  /** The date format the popups write their days in. */
  formats: DataFormats;
  /** The header swatch: the drawn fill colour, else the line colour, else the feature colour. */
  swatchOf: (layer: MapLayer, feature: Feature) => string;
  colourOf: (layer: MapLayer, props: Record<string, unknown>) => string;
  observedColour: string;
  /** The chart palette's second colour, or another one when the main series already has it. */
  secondColour: (main: string) => string;
}

export interface PopupStore {
  get: () => PopupContext;
  set: (next: PopupContext) => void;
  subscribe: (listener: () => void) => () => void;
}

export function createPopupStore(initial: PopupContext): PopupStore {
  let value = initial;
  const listeners = new Set<() => void>();
  return {
    get: () => value,
    set(next) {
      value = next;
      for (const l of [...listeners]) l();
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}

/** What a popup asks of the map while the user drags or resizes it. */
export interface PopupHandle {
  /** Moves the popup by screen pixels. */
  moveBy: (dx: number, dy: number) => void;
  /** Lays the popup out again after its size changed. */
  relayout: () => void;
  /** Pauses map panning while the user drags the popup. */
  holdMap: (held: boolean) => void;
  /** Moves a popup the user has not moved yet so that it lies inside the map. */
  keepInView: () => void;
}
