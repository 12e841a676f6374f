// Texts of the parameter picker: key labels, value and range texts, source
import { isFiniteNumber } from "./numbers";
// names and the note on how a class-wide parameter moves its classes.

/** "NAME · Class" for a class key ("[DEFAULT]" reads Default, brackets dropped), else the name. */
export function parameterKeyLabel(key: string): string {
  const at = key.indexOf("::");
  if (at < 0) return key;
  return `${key.slice(0, at)} · ${classLabel(key.slice(at + 2))}`;
}

export function classLabel(name: string): string {
  if (name === "[DEFAULT]") return "Default";
  const m = name.match(/^\[(.*)\]$/);
  return m ? m[1] : name;
}

export const sigText = (v: unknown, digits: number): string => (isFiniteNumber(v) ? String(Number(v.toPrecision(digits))) : "—");

export const rangeText = (min: unknown, max: unknown): string => (isFiniteNumber(min) && isFiniteNumber(max) ? `${sigText(min, 4)} – ${sigText(max, 4)}` : "—");

const SOURCE_LABELS: Record<string, string> = {
  LandUseParameterList: "Land use",
  VegetationParameterList: "Vegetation",
  SoilParameterList: "Soil",
  GenericParameterList: "Generic",
  SoilProfiles: "Soil profile",
  directive: "Global",
};

export const sourceLabel = (source: string): string => SOURCE_LABELS[source] ?? source;

/** How a whole parameter moves its classes, with a hint when a class already sits at a bound. */
export function sharingNote(
  mode: string | null | undefined,
  classes: readonly { current_value?: number | null }[],
  min: number | null | undefined,
  max: number | null | undefined,
): string {
  const m = classes.length;
  if (mode !== "scale" && mode !== "shift") return `All ${m} classes share one value.`;
  const base =
    mode === "scale"
      ? `Scales all ${m} classes by one factor, keeping their ratios; the range limits every class.`
      : `Shifts all ${m} classes by one offset, keeping their differences; the range limits every class.`;
  const values = classes
    .map((c) => c.current_value)
    .filter(isFiniteNumber)
    .filter((v) => mode !== "scale" || v > 0);
  if (isFiniteNumber(max) && values.some((v) => v >= max))
    return `${base} A class is already at the suggested Max, so values can only go down unless you raise Max.`;
  if (isFiniteNumber(min) && values.some((v) => v <= min))
    return `${base} A class is already at the suggested Min, so values can only go up unless you lower Min.`;
  return base;
}
