// The Raven model-file syntax as the source editor colours and folds it: token
// kinds of one line, and the begin/end block pairs.
import type { RavenTokenKind } from "@/lib/editor-look";

const RAVEN_BLOCK_PAIRS: ReadonlyArray<readonly [string, string]> = [
  [":SubBasins", ":EndSubBasins"],
  [":HRUs", ":EndHRUs"],
  [":HydrologicProcesses", ":EndHydrologicProcesses"],
  [":HRUGroup", ":EndHRUGroup"],
  [":ProcessGroup", ":EndProcessGroup"],
  [":HydrologicalProcesses", ":EndHydrologicalProcesses"],
  [":SoilClasses", ":EndSoilClasses"],
  [":SoilParameterList", ":EndSoilParameterList"],
  [":VegetationClasses", ":EndVegetationClasses"],
  [":VegetationParameterList", ":EndVegetationParameterList"],
  [":LandUseClasses", ":EndLandUseClasses"],
  [":LandUseParameterList", ":EndLandUseParameterList"],
  [":SoilProfiles", ":EndSoilProfiles"],
  [":Gauge", ":EndGauge"],
  [":ObservationData", ":EndObservationData"],
  [":MultiData", ":EndMultiData"],
  [":AlgorithmParameters", ":EndAlgorithmParameters"],
];

const BLOCK_END = new Map(RAVEN_BLOCK_PAIRS);
const BLOCK_WORDS = new Set(RAVEN_BLOCK_PAIRS.flat());
const TABLE_HEADERS = new Set([":Attributes", ":Units", ":Parameters", ":RedirectToFile"]);
const HEADER_COMMENTS = new Set([":FileType", ":WrittenBy", ":CreationDate"]);

const ALGORITHM_WORDS = new Set([
  "ORDERED_SERIES",
  "PRECIP_RAVEN",
  "NASH_SUTCLIFFE",
  "RMSE",
  "PCT_BIAS",
  "KLING_GUPTA",
  "[DEFAULT]",
  "_AUTO",
  "SOIL_TWO_LAYER",
  "SOIL_MULTILAYER",
  "SOIL_ONE_LAYER",
]);
const ALGORITHM_PREFIXES = [
  "PET_",
  "SW_RAD_",
  "SW_CLOUD_CORR_",
  "POTMELT_",
  "OROCORR_",
  "SW_CANOPY_CORR",
  "LW_RAD_",
  "WINDVEL_",
  "RAINSNOW_",
  "CLOUDCOV_",
  "PRECIP_ICEPT_",
  "MONTHINT_",
  "ROUTE_",
  "INTERP_",
  "SNOALB_",
  "SNOBAL_",
  "RAVEN_",
  "GMELT_",
  "SOILEVAP_",
  "INF_",
  "GINFIL_",
  "PERC_",
  "BASE_",
  "GRELEASE_",
  "CANEVP_",
  "DFLOW_",
  "SEEP_",
  "OPEN_WATER_",
  "LAKE_EVAP_",
  "FREEZE_",
  "SNOTEMP_",
  "RISE_",
  "OVERFLOW_",
  "CONVOL_",
];
const STORAGE_WORDS = new Set([
  "MULTIPLE",
  "PONDED_WATER",
  "SURFACE_WATER",
  ...Array.from({ length: 7 }, (_, i) => `SOIL[${i}]`),
  "SNOW_LIQ",
  "CANOPY",
  "CANOPY_SNOW",
  "SNOW",
  "ATMOSPHERE",
  "ATMOS_PRECIP",
  "DEPRESSION",
  "GLACIER",
  "SNOW_TEMP",
  "CONVOLUTION[0]",
  "CONVOLUTION[1]",
  "GLACIER_ICE",
  "LAKE",
  "WETLAND",
  "HRU_TYPE",
  "HRU_GROUP",
  "IS_NOT",
  "IS",
  "DAILY",
  "MONTHLY",
  "CONTINUOUS",
  "AVERAGE",
  "BY_HRU",
  "BY_BASIN",
  "BY_HRUGROUP",
  "BY_SBGROUP",
  "LAKE_STORAGE",
  "GROUNDWATER",
]);
const STORAGE_PREFIXES = ["LAKE", "WETLAND", "GLACIER"];

function wordKind(word: string): RavenTokenKind {
  if (STORAGE_WORDS.has(word) || STORAGE_PREFIXES.some((p) => word.startsWith(p))) return "storage";
  if (ALGORITHM_WORDS.has(word) || ALGORITHM_PREFIXES.some((p) => word.startsWith(p))) return "algorithm";
  return "plain";
}

function commandKind(word: string): RavenTokenKind {
  if (TABLE_HEADERS.has(word)) return "delimiter";
  if (BLOCK_WORDS.has(word) || word === ":-->" || /^:[A-Z]/.test(word)) return "directive";
  return "plain";
}

const NUMBER = /^-?\d+(\.\d+)?([eE][+-]?\d+)?/;
const WORD_END = /[\s,]/;

interface RavenToken {
  from: number;
  to: number;
  kind: RavenTokenKind;
}

/** The next token of `line` from `pos` (white space skipped); null at the end of the line. */
export function nextRavenToken(line: string, pos: number): RavenToken | null {
  let i = pos;
  while (i < line.length && /\s/.test(line[i]!)) i++;
  if (i >= line.length) return null;
  const ch = line[i]!;
  const readWord = () => {
    let j = i + 1;
    while (j < line.length && !WORD_END.test(line[j]!)) j++;
    return j;
  };
  if (ch === "#") return { from: i, to: line.length, kind: "comment" };
  if (ch === ":") {
    const end = readWord();
    const word = line.slice(i, end);
    if (HEADER_COMMENTS.has(word)) return { from: i, to: line.length, kind: "comment" };
    return { from: i, to: end, kind: commandKind(word) };
  }
  const num = NUMBER.exec(line.slice(i));
  if (num) return { from: i, to: i + num[0].length, kind: "number" };
  if (/[A-Za-z_[]/.test(ch)) {
    const end = readWord();
    return { from: i, to: end, kind: wordKind(line.slice(i, end)) };
  }
  return { from: i, to: i + 1, kind: "plain" };
}

/** Every token of one line, in order. */
export function ravenTokens(line: string): RavenToken[] {
  const out: RavenToken[] = [];
  for (let t = nextRavenToken(line, 0); t; t = nextRavenToken(line, t.to)) out.push(t);
  return out;
}

function firstWord(line: string): string {
  const t = line.trim();
  if (!t || t.startsWith("#")) return "";
  return t.split(/[\s,]+/)[0] ?? "";
}

/**
 * The index of the end line that the begin line at `index` folds to, or null
 * when it does not fold. Lines are read through `lineAt` so that an editor can
 * pass its document without copying it.
 */
export function ravenFoldEnd(lines: readonly string[] | { count: number; lineAt: (i: number) => string }, index: number): number | null {
  const count = "count" in lines ? lines.count : lines.length;
  const lineAt = "count" in lines ? lines.lineAt : (i: number) => lines[i]!;
  if (index < 0 || index >= count) return null;
  const end = BLOCK_END.get(firstWord(lineAt(index)));
  if (!end) return null;
  for (let i = index + 1; i < count; i++) if (firstWord(lineAt(i)) === end) return i;
  return null;
}
