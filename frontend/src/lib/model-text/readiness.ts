// Whether a project's model files are complete enough to run: the issues of
// each required kind and whether the main .rvt finds its forcing data.
import { findModelFile, rvtFileRole } from "../model-kinds";
import { ravenAtof } from "./numbers";
import { redirectsFrom, resolveReference } from "./references";
import { codeLines, fileArgument, isCommand } from "./tokens";

interface ReadinessFile {
  filename: string;
  size?: number;
  content?: string;
}

interface ModelFileIssue {
  file: string;
  field: string;
  message: string;
  severity: "error" | "warning";
}

interface ModelValidation {
  isValid: boolean;
  errors: ModelFileIssue[];
  warnings: ModelFileIssue[];
  canRun: boolean;
  completedFiles: number;
  requiredFiles: number;
  missingFiles: string[];
}

const hasContent = (f: ReadinessFile) => (f.size ?? 0) > 0 || (f.content ?? "").trim() !== "";
const REQUIRED = [".rvi", ".rvp", ".rvh", ".rvt"];
const LABEL: Record<string, string> = { ".rvi": "Main configuration", ".rvp": "Parameters", ".rvh": "Watershed structure", ".rvt": "Time series data" };

/** A `:TimeStep` value in days as Raven reads it: "hh:mm:ss" when its second or third character is ":", else a number (atof). */
function timeStepDays(word: string): number {
  if (word.length >= 3 && (word[1] === ":" || word[2] === ":")) {
    const [h = 0, m = 0, sec = 0] = word.split(":").map(ravenAtof);
    return (h * 3600 + m * 60 + sec) / 86400;
  }
  return ravenAtof(word);
}

/** A clock reading "hh:mm:ss.ss" of a part of a day. */
function clockText(days: number): string {
  const centis = Math.round(days * 8640000);
  const two = (n: number) => String(n).padStart(2, "0");
  return `${two(Math.floor(centis / 360000))}:${two(Math.floor(centis / 6000) % 60)}:${two(Math.floor(centis / 100) % 60)}.${two(centis % 100)}`;
}

/**
 * Raven's FixTimestep: a step is taken as 1/n of a day, n the nearest whole number of steps a day; Raven stops when
 * the step is more than a tenth away from it, and runs with 1/n of a day otherwise. Nothing for a step not above zero.
 */
function fixTimestep(days: number): { perDay: number; refused: boolean; rounded: boolean } | undefined {
  if (!(days > 0) || !Number.isFinite(days)) return undefined;
  const n = Math.round(1 / days);
  const refused = Math.abs(days * n - 1) > 0.1;
  return { perDay: n, refused, rounded: !refused && Math.abs(1 / n - days) * 86400 >= 0.005 };
}

const inlineData = (lower: string) =>
  lower.includes(":gauge") || lower.includes(":gridded") || lower.includes(":data") || (lower.includes(":multidata") && lower.includes(":endmultidata"));

export function validateModelFiles(files: readonly ReadinessFile[], opts: { primaryRvi?: string | null; projectName?: string | null } = {}): ModelValidation {
  const blank = !files.some(hasContent);
  const errors: ModelFileIssue[] = [];
  const warnings: ModelFileIssue[] = [];
  const missingFiles: string[] = [];
  let completedFiles = 0;
  const add = (severity: "error" | "warning", file: string, field: string, message: string) =>
    (severity === "error" ? errors : warnings).push({ file, field, message, severity });
  for (const ext of REQUIRED) {
    const f = findModelFile(files, ext, opts);
    const label = `${LABEL[ext]} file`;
    if (!f) {
      missingFiles.push(ext);
      add(blank ? "warning" : "error", ext, "file", blank ? `${label} (${ext}) needs to be created` : `${label} (${ext}) is required but missing`);
      continue;
    }
    if (!hasContent(f)) {
      add("error", ext, "content", `${label} is empty`);
      continue;
    }
    completedFiles++;
    const t = (f.content ?? "").toLowerCase();
    if (!t) continue;
    const name = f.filename;
    if (ext === ".rvi") {
      if (!t.includes(":startdate")) add("error", name, "StartDate", "StartDate is required in RVI file");
      if (!t.includes(":enddate") && !t.includes(":duration")) add("error", name, "EndDate/Duration", "Either EndDate or Duration is required in RVI file");
      if (!t.includes(":timestep")) add("error", name, "TimeStep", "TimeStep is required in RVI file");
      const step = codeLines(f.content ?? "").find((l) => isCommand(l.words[0], ":TimeStep"))?.words[1];
      if (step !== undefined && timeStepDays(step) === 0) add("error", name, "TimeStep", "TimeStep must be greater than zero");
      const fix = step === undefined ? undefined : fixTimestep(timeStepDays(step));
      if (fix?.refused)
        add(
          "error",
          name,
          "TimeStep",
          `:TimeStep ${step} does not evenly divide into one day; Raven stops here ("timesteps and time intervals must evenly divide into one day")`,
        );
      else if (fix?.rounded)
        add(
          "warning",
          name,
          "TimeStep",
          `:TimeStep ${step} does not evenly divide into one day; Raven rounds it to 1/${fix.perDay} of a day (${clockText(1 / fix.perDay)}) and runs with that step`,
        );
      if (!t.includes(":evaluationmetrics"))
        add("warning", name, "EvaluationMetrics", "No evaluation metrics defined - consider adding metrics for model assessment");
      if (!t.includes(":hydrologicprocesses")) add("warning", name, "HydrologicProcesses", "No hydrologic processes defined");
    } else if (ext === ".rvp") {
      if (!t.includes(":soilclasses") && !t.includes(":soilprofile")) add("warning", name, "SoilClasses", "No soil classes defined - required for most models");
      if (!t.includes(":vegetationclasses") && !t.includes(":landuseclasses"))
        add("warning", name, "VegetationClasses", "No vegetation or land use classes defined");
    } else if (ext === ".rvh") {
      if (!t.includes(":subbasin")) add("error", name, "Subbasins", "At least one subbasin must be defined");
      if (!t.includes(":hru")) add("error", name, "HRUs", "At least one HRU must be defined");
    } else {
      const role = rvtFileRole(f.content);
      if (role === "forcing_fragment" || role === "observation_fragment") continue;
      if (!inlineData(t)) add("warning", name, "ForcingData", "No forcing data sources defined - model will need meteorological inputs");
      const seen = new Set<string>();
      for (const r of redirectsFrom(f.filename, files, f.content ?? "").references) {
        if (r.status !== "missing" || seen.has(r.resolved)) continue;
        seen.add(r.resolved);
        add("warning", r.from, "RedirectToFile", `Referenced data file "${r.target}" is missing from the model input folder`);
      }
    }
  }
  const firstRvi = files.find((f) => f.filename.endsWith(".rvi"));
  const rviText = (firstRvi?.content ?? "").toLowerCase();
  const rvcFiles = files.filter((f) => f.filename.toLowerCase().endsWith(".rvc"));
  if (rviText && !rvcFiles.some(hasContent) && ![":uniforminitialconditions", ":initialconditions", ":readfromstate"].some((k) => rviText.includes(k))) {
    // An empty .rvc is a valid one: Raven then starts every state from its defaults.
    const empty = rvcFiles[0];
    if (empty) add("warning", empty.filename, "InitialConditions", `${empty.filename} is empty: Raven starts every state from its default value`);
    else add("warning", ".rvc", "InitialConditions", "No model.rvc found and no explicit initial-condition directive detected in RVI");
  }
  return {
    isValid: errors.length === 0,
    errors,
    warnings,
    canRun: errors.length === 0 && completedFiles === 4,
    completedFiles,
    requiredFiles: 4,
    missingFiles,
  };
}

interface ForcingReadiness {
  ready: boolean;
  reasons: string[];
}

export function assessForcingReadiness(text: string | undefined, files: readonly ReadinessFile[]): ForcingReadiness {
  if (!text || !text.trim()) return { ready: false, reasons: ["Primary .rvt manifest is missing or empty."] };
  if (inlineData(text.toLowerCase())) return { ready: true, reasons: [] };
  const main = files.find((f) => f.content === text && /\.rvt$/i.test(f.filename))?.filename ?? "model.rvt";
  const sources = new Map<string, string>();
  let inGauge = false;
  let inObservation = false;
  for (const { words } of codeLines(text)) {
    const first = words[0]!;
    if (isCommand(first, ":Gauge")) inGauge = true;
    else if (isCommand(first, ":EndGauge")) inGauge = false;
    else if (isCommand(first, ":ObservationData")) inObservation = true;
    else if (isCommand(first, ":EndObservationData")) inObservation = false;
    if (!isCommand(first, ":RedirectToFile") || words.length < 2 || inObservation) continue;
    const target = fileArgument(words);
    // A file outside the model folder is the server's to judge (it says whether it reads it).
    const resolved = resolveReference(target, main) ?? `outside:${target}`;
    const listed = files.find((f) => f.filename === resolved);
    // A file whose text is not read yet may hold forcing: only its text tells.
    const isSource = inGauge || (listed?.content !== undefined ? rvtFileRole(listed.content) === "forcing_fragment" : /\.(rvt|tb0)$/i.test(target));
    if (isSource && !sources.has(resolved)) sources.set(resolved, target);
  }
  if (sources.size === 0)
    return {
      ready: false,
      reasons: [
        "No gauge forcing sources found in the primary .rvt file. Add :Gauge blocks, inline :MultiData, or :RedirectToFile links to forcing time-series .rvt files.",
      ],
    };
  const names = new Set(files.map((f) => f.filename));
  const reasons = [...sources]
    .filter(([resolved]) => !resolved.startsWith("outside:") && !names.has(resolved))
    .map(([, t]) => `Referenced forcing file "${t}" is missing from the model input folder.`);
  return { ready: reasons.length === 0, reasons };
}
