// The kinds of model files, which file stands for each kind in a project, the
// roles of .rvt files and the text a new file starts with.
import { STARTER_FILE_TEMPLATES } from "./model-starters";

export interface ModelFileKind {
  id: string;
  extension: string;
  label: string;
  description: string;
  required: boolean;
}

export const MODEL_FILE_KINDS: ModelFileKind[] = [
  { id: "rvi", extension: ".rvi", label: "Main configuration", description: "Simulation settings, hydrologic processes, and run control", required: true },
  { id: "rvp", extension: ".rvp", label: "Parameters", description: "Soil, vegetation, and land use parameters", required: true },
  { id: "rvh", extension: ".rvh", label: "Watershed structure", description: "Subbasins, HRUs, and watershed topology", required: true },
  { id: "rvt", extension: ".rvt", label: "Time series data", description: "Meteorological and forcing data", required: true },
  { id: "rvc", extension: ".rvc", label: "Initial conditions", description: "Initial state variables (recommended unless set in RVI)", required: false },
  { id: "rvd", extension: ".rvd", label: "Data assimilation", description: "Observation data for assimilation workflows", required: false },
];

export type RvtRole = "manifest" | "forcing_fragment" | "observation_fragment" | "unknown";

export function rvtFileRole(text: string | undefined): RvtRole {
  const t = text ?? "";
  if (!t.trim()) return "unknown";
  if (/:gauge\b/i.test(t)) return "manifest";
  if (/:multidata/i.test(t)) return "forcing_fragment";
  if (/:observationdata/i.test(t)) return "observation_fragment";
  if (/:redirecttofile/i.test(t)) return "manifest";
  return "unknown";
}

interface KindFile {
  filename: string;
  content?: string;
}

const lower = (s: string) => s.toLowerCase();
const named = <F extends KindFile>(files: readonly F[], name: string) => files.find((f) => lower(f.filename) === lower(name));
const endingIn = <F extends KindFile>(files: readonly F[], ext: string) => files.filter((f) => lower(f.filename).endsWith(ext));

export function modelStem(files: readonly KindFile[], primaryRvi?: string | null): string | null {
  const p = (primaryRvi ?? "").trim();
  if (lower(p).endsWith(".rvi")) return p.slice(0, -4);
  const rvi = named(files, "model.rvi") ?? endingIn(files, ".rvi")[0];
  return rvi ? rvi.filename.slice(0, -4) : null;
}

export function findPrimaryRvt<F extends KindFile>(files: readonly F[], projectName?: string | null, primaryRvi?: string | null): F | undefined {
  const rvts = endingIn(files, ".rvt");
  if (rvts.length === 0) return undefined;
  if (rvts.length === 1) {
    const role = rvtFileRole(rvts[0]!.content);
    return role === "forcing_fragment" || role === "observation_fragment" ? undefined : rvts[0];
  }
  const byName = named(rvts, "model.rvt") ?? (projectName?.trim() ? named(rvts, `${projectName}.rvt`) : undefined);
  if (byName) return byName;
  const stem = modelStem(files, primaryRvi);
  return (
    (stem !== null ? named(rvts, `${stem}.rvt`) : undefined) ??
    rvts.find((f) => /:gauge\b/i.test(f.content ?? "")) ??
    rvts.find((f) => !/:multidata|:observationdata/i.test(f.content ?? ""))
  );
}

export function findModelFile<F extends KindFile>(
  files: readonly F[],
  extension: string,
  opts: { primaryRvi?: string | null; projectName?: string | null } = {},
): F | undefined {
  const t = lower(extension.trim());
  const ext = t.startsWith(".") ? t : `.${t}`;
  if (ext === ".rvi") {
    const p = (opts.primaryRvi ?? "").trim();
    return (p ? named(files, p) : undefined) ?? named(files, "model.rvi") ?? endingIn(files, ".rvi")[0];
  }
  if (ext === ".rvt") return findPrimaryRvt(files, opts.projectName, opts.primaryRvi);
  const stem = modelStem(files, opts.primaryRvi);
  return (stem !== null ? named(files, stem + ext) : undefined) ?? named(files, `model${ext}`) ?? endingIn(files, ext)[0];
}

const CALENDARS: Record<string, string> = {
  standard: "GREGORIAN",
  gregorian: "GREGORIAN",
  "365_day": "NO_LEAP",
  no_leap: "NO_LEAP",
  noleap: "NO_LEAP",
  "360_day": "360_DAY",
  julian: "JULIAN",
  proleptic_gregorian: "PROLEPTIC_GREGORIAN",
};

export function toRavenCalendar(value: unknown): string {
  if (typeof value !== "string" || value === "") return "GREGORIAN";
  return CALENDARS[value.toLowerCase()] ?? value.toUpperCase();
}

/** The starter text of a new file of that name, dated `today` (YYYY-MM-DD), with the calendar in a new .rvi. */
export function starterContentFor(name: string, today: string, calendar?: unknown): string {
  const dot = name.lastIndexOf(".");
  const ext = dot < 0 ? "" : name.slice(dot + 1).toLowerCase();
  const template = STARTER_FILE_TEMPLATES.find((t) => t.key === ext);
  if (!template) return "# New Raven configuration file\n";
  const text = template.content.replace("{{CREATION_DATE}}", today);
  return ext === "rvi" ? text.replace(/^:Calendar[ \t]+\S+/im, `:Calendar          ${toRavenCalendar(calendar)}`) : text;
}
