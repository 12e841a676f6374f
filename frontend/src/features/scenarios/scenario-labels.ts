// Shared texts of the scenario views: change labels, number reading and the
// kind, group and change lines of a scenario.

import type { ScenarioView } from "@/api";
import { formatRavenDate, type DataFormats } from "@/lib/formats";

export type Json = Record<string, unknown>;

export const MINUS = "\u2212";

export const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);

const DECIMAL = /^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$/;

/** A finite number from a JSON number or a numeric text (the typographic minus read as "-"); null otherwise. */
export function readNumber(v: unknown): number | null {
  if (typeof v === "number") return Number.isFinite(v) ? v : null;
  if (typeof v !== "string") return null;
  const t = v.trim().replace(MINUS, "-");
  if (!DECIMAL.test(t)) return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/** A number with four significant digits, trailing zeros dropped. */
export const sig4 = (x: number): string => String(Number(x.toPrecision(4)));

const trimmed = (x: number, decimals: number): string => String(Number(x.toFixed(decimals)));

export function temperatureChangeLabel(value: number): string {
  if (Math.abs(value) < 1e-9) return "0 °C";
  return `${value > 0 ? "+" : MINUS}${trimmed(Math.abs(value), 2)} °C`;
}

export function precipitationChangeLabel(factor: number): string {
  const c = (factor - 1) * 100;
  if (Math.abs(c) < 1e-6) return "0%";
  return `${c > 0 ? "+" : MINUS}${trimmed(Math.abs(c), 1)}%`;
}

/**
 * The numbers of a list text: pieces split at white space, commas and
 * semicolons, each a finite number, rounded to 4 decimals, without repeats,
 * ascending. Null when there is no piece or a piece is not a number.
 */
export function parseNumberList(text: string): number[] | null {
  const pieces = text.split(/[\s,;]+/).filter((p) => p !== "");
  if (pieces.length === 0) return null;
  const out: number[] = [];
  for (const piece of pieces) {
    const t = piece.replace(MINUS, "-");
    if (!DECIMAL.test(t)) return null;
    const n = Number(t);
    if (!Number.isFinite(n)) return null;
    const r = Math.round(n * 1e4) / 1e4;
    if (!out.includes(r)) out.push(r);
  }
  return out.sort((a, b) => a - b);
}

// ---------------------------------------------------------------------------
// Kind and group

export type ScenarioKind = "climate" | "land_use" | "parameters" | "water_use" | "inputs" | "ensemble" | "stress" | "combined";

export const KIND_LABELS: Record<ScenarioKind, string> = {
  climate: "Climate change",
  land_use: "Land use",
  parameters: "Parameters",
  water_use: "Water use",
  inputs: "Period & inputs",
  ensemble: "Parameter ensemble",
  stress: "Stress test",
  combined: "Combined",
};
export const KIND_ORDER = Object.keys(KIND_LABELS) as ScenarioKind[];

const params = (s: ScenarioView): Json => (isObject(s.parameters) ? s.parameters : {});

export function scenarioKind(s: ScenarioView): ScenarioKind {
  const p = params(s);
  if (typeof p.stress_group === "string") return "stress";
  if (s.scenario_type === "parameter_sensitivity") return "ensemble";
  if (s.scenario_type === "custom" || Array.isArray(p.combined_from)) return "combined";
  if (s.scenario_type === "land_use" || s.scenario_type === "parameters" || s.scenario_type === "water_use" || s.scenario_type === "inputs") {
    return s.scenario_type;
  }
  return "climate";
}

export const EDITABLE_KINDS: readonly ScenarioKind[] = ["climate", "land_use", "parameters", "water_use", "inputs"];

export interface ScenarioGroup {
  id: string;
  kind: "stress" | "ensemble";
  name: string;
}

export function nameBeforeDot(name: string): string {
  const i = name.indexOf(" · ");
  return i < 0 ? name : name.slice(0, i);
}

export function memberName(name: string): string {
  const parts = name.split(" · ");
  return parts.length < 2 ? name : parts.slice(1).join(" · ");
}

export function scenarioGroup(s: ScenarioView): ScenarioGroup | null {
  const p = params(s);
  if (typeof p.stress_group === "string") {
    return { id: p.stress_group, kind: "stress", name: typeof p.stress_name === "string" ? p.stress_name : s.name };
  }
  if (s.scenario_type === "parameter_sensitivity") {
    const g =
      typeof s.ensemble_group === "string" && s.ensemble_group !== "" ? s.ensemble_group : typeof p.ensemble_group === "string" ? p.ensemble_group : null;
    if (g) return { id: g, kind: "ensemble", name: nameBeforeDot(s.name) };
  }
  return null;
}

export const runState = (s: ScenarioView): string => s.last_run_status || s.status || "draft";

export function runBadge(state: string): { label: string; tone: "success" | "destructive" | "default" } {
  if (state === "complete") return { label: "Complete", tone: "success" };
  if (state === "running") return { label: "Running", tone: "default" };
  if (state === "applied") return { label: "Applied", tone: "default" };
  if (state === "failed") return { label: "Failed", tone: "destructive" };
  return { label: "Draft", tone: "default" };
}

// ---------------------------------------------------------------------------
// Change lines

function twelveNumbers(v: unknown): number[] | null {
  if (!Array.isArray(v) || v.length !== 12) return null;
  const out = v.map(readNumber);
  return out.every((x) => x !== null) ? (out as number[]) : null;
}

function labelRange(values: number[], label: (x: number) => string): string {
  const lo = Math.min(...values);
  const hi = Math.max(...values);
  return lo === hi ? label(lo) : `${label(lo)} to ${label(hi)}`;
}

const signedPercent = (x: number): string => `${x > 0 ? "+" : MINUS}${sig4(Math.abs(x))}%`;
const valueText = (v: unknown): string => {
  const n = readNumber(v);
  return n !== null ? sig4(n) : String(v);
};

function flowText(item: Json): string {
  const monthly = twelveNumbers(item.monthly);
  if (monthly) return `${labelRange(monthly, sig4)} m³/s`;
  const n = readNumber(item.value);
  return `${n !== null ? sig4(n) : "?"} m³/s`;
}

/** The lines that tell what a scenario changes, in a fixed order (the period in the date format). */
export function describeScenarioChanges(s: ScenarioView, formats: DataFormats = {}): string[] {
  const p = params(s);
  const lines: string[] = [];
  if (typeof p.period_start === "string" && typeof p.period_end === "string")
    lines.push(`Period ${formatRavenDate(p.period_start, formats)} to ${formatRavenDate(p.period_end, formats)}`);
  if (Array.isArray(p.replace_files) && p.replace_files.length > 0) {
    const names = p.replace_files.map((f) => {
      const t = isObject(f) && typeof f.target === "string" ? f.target : null;
      return t === null ? "?" : t.slice(t.lastIndexOf("/") + 1);
    });
    lines.push(`Replaces ${names.join(", ")}`);
  }
  const mt = twelveNumbers(p.monthly_temperature_delta);
  const mp = twelveNumbers(p.monthly_precipitation_factor);
  if (mt || mp) {
    const parts: string[] = [];
    if (mt && mt.some((x) => x !== 0)) parts.push(`temperature ${labelRange(mt, temperatureChangeLabel)}`);
    if (mp && mp.some((x) => x !== 1)) parts.push(`precipitation ${labelRange(mp, precipitationChangeLabel)}`);
    if (parts.length > 0) lines.push(`By month: ${parts.join(", ")}`);
  } else {
    const t = readNumber(p.temperature_delta) ?? 0;
    const f = readNumber(p.precipitation_factor) ?? 1;
    const parts: string[] = [];
    if (t !== 0) parts.push(`temperature ${temperatureChangeLabel(t)}`);
    if (f !== 1) parts.push(`precipitation ${precipitationChangeLabel(f)}`);
    if (parts.length > 0) {
      const line = parts.join(", ");
      lines.push(line[0].toUpperCase() + line.slice(1));
    }
  }
  const pet = readNumber(p.pet_factor);
  if (pet !== null && pet !== 1) lines.push(`Evaporation (PET) ${precipitationChangeLabel(pet)}`);
  if (p.shift_temperature_normals === false) lines.push("Monthly temperature normals left unchanged");

  const lu = isObject(p.land_use_percent_changes) ? p.land_use_percent_changes : null;
  const urban = readNumber(lu ? lu.urbanization : p.urbanization_percent) ?? 0;
  const defo = readNumber(lu ? lu.deforestation : p.deforestation_percent) ?? 0;
  const agri = readNumber(lu ? lu.agriculture : p.agriculture_change_percent) ?? 0;
  const luParts: string[] = [];
  if (urban !== 0) luParts.push(`urban ${signedPercent(urban)}`);
  if (defo !== 0) luParts.push(`forest ${signedPercent(-defo)}`);
  if (agri !== 0) luParts.push(`agriculture ${signedPercent(agri)}`);
  if (luParts.length > 0) lines.push(`Land use: ${luParts.join(", ")}`);
  if (isObject(p.land_use_changes) && Object.keys(p.land_use_changes).length > 0) {
    lines.push(
      `Land use: ${Object.entries(p.land_use_changes)
        .map(([k, v]) => `${k} → ${String(v)}`)
        .join(", ")}`,
    );
  }

  const template = s.scenario_type === "parameter_sensitivity" && readNumber(p.member_index) === null;
  if (!template && isObject(p.parameter_changes) && Object.keys(p.parameter_changes).length > 0) {
    const mode = typeof p.parameter_mode === "string" ? p.parameter_mode : "absolute";
    const op = mode.toLowerCase() === "absolute" ? " = " : " × ";
    lines.push(
      Object.entries(p.parameter_changes)
        .map(([k, v]) => `${k}${op}${valueText(v)}`)
        .join(", "),
    );
  }
  if (isObject(p.parameter_values)) {
    const entries = Object.entries(p.parameter_values);
    if (entries.length > 6) {
      lines.push(`${entries.length} parameter values set${typeof p.calibration_label === "string" ? ` (${p.calibration_label})` : ""}`);
    } else if (entries.length > 0) {
      lines.push(entries.map(([k, v]) => `${k} = ${valueText(v)}`).join(", "));
    }
  }
  for (const [key, verb] of [
    ["withdrawals", "Withdraw"],
    ["minimum_flows", "Keep at least"],
  ] as const) {
    const list = p[key];
    if (!Array.isArray(list)) continue;
    for (const item of list) {
      if (!isObject(item)) continue;
      lines.push(`${verb} ${flowText(item)} at subbasin ${item.subbasin == null ? "?" : String(item.subbasin)}`);
    }
  }
  const mi = readNumber(p.member_index);
  const mc = readNumber(p.member_count);
  if (mi !== null && mc !== null) {
    lines.push(`Ensemble member ${mi} of ${mc}`);
  }
  if (Array.isArray(p.combined_from) && p.combined_from.length > 0) lines.push(`Combines ${p.combined_from.map(String).join(", ")}`);
  return lines;
}

/** The combined scenario's name as the combine dialog first offers it. */
export function combineNamePrefill(names: readonly string[]): string {
  return `Combined: ${names.join(" + ")}`.slice(0, 80);
}

export type { ScenarioView };
