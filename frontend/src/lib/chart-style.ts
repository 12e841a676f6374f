// The chart style settings read from the visualization preferences, with
// their defaults and ranges, and the keys that "Reset" puts back.

type LineCurve = "monotone" | "linear" | "step" | "stepBefore" | "stepAfter";
type LegendPosition = "bottom" | "top" | "right";
type GridStyle = "dashed" | "solid" | "dotted";

export interface ChartStyle {
  show_x_tick_labels: boolean;
  show_y_tick_labels: boolean;
  show_axis_labels: boolean;
  show_legend: boolean;
  legend_position: LegendPosition;
  show_tooltips: boolean;
  tick_font_size: number;
  legend_font_size: number;
  axis_label_font_size: number;
  x_axis_label_rotation: number;
  custom_x_axis_label: string;
  custom_y_axis_label: string;
  line_stroke_width: number;
  line_curve: LineCurve;
  show_data_points: boolean;
  point_size: number;
  scatter_opacity: number;
  show_grid: boolean;
  grid_style: GridStyle;
  animation: boolean;
  custom_series_colors: Record<string, string>;
  export_dpi: number;
}

export interface SliderSpec {
  key: keyof ChartStyle;
  label: string;
  min: number;
  max: number;
  step: number;
  suffix?: string;
  digits?: number;
}

export const STYLE_SLIDERS: Record<string, SliderSpec> = {
  tick_font_size: { key: "tick_font_size", label: "Tick font size", min: 8, max: 18, step: 1 },
  legend_font_size: { key: "legend_font_size", label: "Legend font size", min: 8, max: 18, step: 1 },
  axis_label_font_size: { key: "axis_label_font_size", label: "Axis title size", min: 8, max: 18, step: 1 },
  x_axis_label_rotation: { key: "x_axis_label_rotation", label: "X label rotation", min: -90, max: 0, step: 5, suffix: "°" },
  line_stroke_width: { key: "line_stroke_width", label: "Line thickness", min: 1, max: 5, step: 0.5 },
  point_size: { key: "point_size", label: "Point size", min: 2, max: 8, step: 1 },
  scatter_opacity: { key: "scatter_opacity", label: "Scatter opacity", min: 0.15, max: 1, step: 0.05, digits: 2 },
};

const CURVES: LineCurve[] = ["monotone", "linear", "step", "stepBefore", "stepAfter"];
const bool = (v: unknown, d: boolean) => (typeof v === "boolean" ? v : d);
const text = (v: unknown) => (typeof v === "string" ? v : "");
function num(v: unknown, d: number, slider?: SliderSpec): number {
  const n = typeof v === "number" && Number.isFinite(v) ? v : d;
  return slider ? Math.min(slider.max, Math.max(slider.min, n)) : n;
}

export function readChartStyle(vis: Record<string, unknown> | undefined): ChartStyle {
  const v = vis ?? {};
  const s = STYLE_SLIDERS;
  const tick = num(v.tick_font_size, 11, s.tick_font_size);
  const colours: Record<string, string> = {};
  if (v.custom_series_colors && typeof v.custom_series_colors === "object")
    for (const [k, c] of Object.entries(v.custom_series_colors as Record<string, unknown>)) if (typeof c === "string" && c) colours[k] = c;
  return {
    show_x_tick_labels: bool(v.show_x_tick_labels, true),
    show_y_tick_labels: bool(v.show_y_tick_labels, true),
    show_axis_labels: bool(v.show_axis_labels, true),
    show_legend: bool(v.show_legend, true),
    legend_position: v.legend_position === "top" || v.legend_position === "right" ? v.legend_position : "bottom",
    show_tooltips: bool(v.show_tooltips, true),
    tick_font_size: tick,
    legend_font_size: num(v.legend_font_size, v.tick_font_size === undefined ? 12 : tick, s.legend_font_size),
    axis_label_font_size: num(v.axis_label_font_size, v.tick_font_size === undefined ? 11 : tick, s.axis_label_font_size),
    x_axis_label_rotation: num(v.x_axis_label_rotation, 0, s.x_axis_label_rotation),
    custom_x_axis_label: text(v.custom_x_axis_label),
    custom_y_axis_label: text(v.custom_y_axis_label),
    line_stroke_width: num(v.line_stroke_width, 2, s.line_stroke_width),
    line_curve: CURVES.includes(v.line_curve as LineCurve) ? (v.line_curve as LineCurve) : "monotone",
    show_data_points: bool(v.show_data_points, false),
    point_size: num(v.point_size, 3, s.point_size),
    scatter_opacity: num(v.scatter_opacity, 0.55, s.scatter_opacity),
    show_grid: bool(v.show_grid, true),
    grid_style: v.grid_style === "dashed" || v.grid_style === "dotted" ? v.grid_style : "solid",
    animation: bool(v.animation, true),
    custom_series_colors: colours,
    export_dpi: num(v.export_dpi, 150),
  };
}

export const gridDash = (style: GridStyle) => (style === "dashed" ? "3 3" : style === "dotted" ? "1 3" : undefined);

/** What "Reset" writes: the defaults of every popover key, and the palette choice. */
export const STYLE_RESET: Record<string, unknown> = {
  show_x_tick_labels: true,
  show_y_tick_labels: true,
  show_axis_labels: true,
  show_legend: true,
  legend_position: "bottom",
  show_tooltips: true,
  tick_font_size: 11,
  legend_font_size: 12,
  axis_label_font_size: 11,
  x_axis_label_rotation: 0,
  custom_x_axis_label: "",
  custom_y_axis_label: "",
  line_stroke_width: 2,
  line_curve: "monotone",
  show_data_points: false,
  point_size: 3,
  scatter_opacity: 0.55,
  show_grid: true,
  grid_style: "solid",
  animation: true,
  custom_series_colors: {},
  color_palette: "default",
  custom_palette_colors: [],
};
