// The note of the import wizard's subbasin choice when that subbasin already
// has observations of the kind being imported: a second file for it becomes
// a second pair with the same gauge name.

interface LinkedObservation {
  pair_id: string;
  label?: string;
  observation_type?: string | null;
  observed_file?: string | null;
  subbasin_id?: string | number | null;
}

/** The observation type the wizard writes for a semantic type. */
const observationType = (semanticType: string) => (semanticType === "water_level" ? "RESERVOIR_STAGE" : "HYDROGRAPH");

/** The warning for importing `semanticType` observations into subbasin `subbasin`; none when it has none of that kind yet. */
export function secondObservationWarning(
  pairs: readonly LinkedObservation[] | undefined,
  subbasin: number | undefined,
  semanticType: string,
): string | undefined {
  if (subbasin === undefined || !pairs) return undefined;
  const type = observationType(semanticType);
  const same = pairs.filter(
    (p) =>
      p.subbasin_id !== null &&
      p.subbasin_id !== undefined &&
      String(p.subbasin_id).trim() === String(subbasin) &&
      (p.observation_type || "HYDROGRAPH").toUpperCase() === type,
  );
  if (!same.length) return undefined;
  const files = [...new Set(same.map((p) => p.observed_file || p.label || p.pair_id))];
  return (
    `Subbasin ${subbasin} already has observed ${type} data (${files.join(", ")}). ` +
    "Linking this file too gives it a second pair under the same gauge name, scored separately. Choose another subbasin, or remove the existing link in the .rvt first."
  );
}
