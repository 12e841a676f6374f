// The user's preferences: the built-in defaults and the rule that lays the
// server's answer over them, and a project's overrides over that.
import { isPlainObject } from "./storage";

export type Preferences = Record<string, unknown> & {
  theme?: unknown;
  data_formats?: Record<string, unknown>;
  visualization?: Record<string, unknown>;
  notifications?: Record<string, unknown>;
};

export const DEFAULT_PREFERENCES: Preferences = {
  theme: "system",
  default_model_type: "custom",
  simulation: { auto_open_results: false, max_parallel_runs: 1, run_time_limit_minutes: 0, calendar: "standard" },
  visualization: {
    default_chart_type: "hydrograph",
    color_palette: "default",
    show_grid: true,
    show_legend: true,
    show_tooltips: true,
    show_axis_labels: true,
    animation: true,
    default_time_range: "all",
    export_dpi: 150,
    line_stroke_width: 2,
    line_curve: "monotone",
    show_data_points: false,
    point_size: 3,
    scatter_opacity: 0.55,
    tick_font_size: 11,
    legend_font_size: 12,
    axis_label_font_size: 11,
    legend_position: "bottom",
    grid_style: "solid",
    show_x_tick_labels: true,
    show_y_tick_labels: true,
    x_axis_label_rotation: 0,
    custom_x_axis_label: "",
    custom_y_axis_label: "",
    custom_palette_colors: [],
    custom_series_colors: {},
  },
  data_formats: { date_format: "YYYY-MM-DD", number_precision: 4, csv_delimiter: "comma", timestamp_format: "24h" },
  editor: {
    show_line_numbers: true,
    word_wrap: false,
    font_size: 13,
    tab_size: 2,
    highlight_active_line: true,
    syntax_theme: "default",
    syntax_colors: {},
    font_family: "default",
    custom_font: "",
    line_height: "default",
    ligatures: true,
    italic_comments: false,
    bold_commands: false,
    show_whitespace: false,
  },
  notifications: { enabled: true, simulation_complete: true, simulation_error: true, calibration_update: true, sound: false, desktop: false },
};

/** Objects merge recursively; any other value (null included) replaces; missing keys keep the value below. */
export function mergePreferences(base: Record<string, unknown>, over: unknown): Record<string, unknown> {
  if (!isPlainObject(over)) return base;
  const out: Record<string, unknown> = { ...base };
  for (const [key, value] of Object.entries(over)) {
    const below = out[key];
    out[key] = isPlainObject(value) && isPlainObject(below) ? mergePreferences(below, value) : value;
  }
  return out;
}
