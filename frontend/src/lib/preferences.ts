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
  default_model_type: "hbv_light",
  simulation: {},
  visualization: { default_chart_type: "hydrograph" },
  data_formats: { date_format: "YYYY-MM-DD", number_precision: 4, csv_delimiter: "comma", timestamp_format: "24h" },
  editor: {},
  notifications: {},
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
