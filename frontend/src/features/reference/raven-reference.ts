// The offline Raven reference: guides, templates, processes and algorithms (from
// the process catalogue), state variables, forcings, model operations, HRU types
// and subbasin parameters, built once from fixed tables, with its search.
import { ALGORITHM_PARAMETERS, PROCESS_CATALOGUE, STORAGE_COMPARTMENTS } from "@/lib/process-catalogue";

export const MANUAL_URL = "https://raven.uwaterloo.ca/files/v3.7/RavenManual_v3.7.pdf";
const CATALOG_VERSION = "3.7-manual";

export type WikiSection =
  | { type: "heading"; text: string }
  | { type: "paragraph"; text: string }
  | { type: "bullets"; items: string[] }
  | { type: "kv"; rows: { label: string; value: string }[] }
  | { type: "option-list"; items: { id?: string; title: string; description: string; meta?: string }[] }
  | { type: "parameters"; items: { name: string; label: string; help: string; unit?: string; defaultValue?: string; required: boolean }[] }
  | { type: "related"; ids: string[] };

export interface WikiEntry {
  id: string;
  title: string;
  category: CategoryId;
  summary: string;
  tags: string[];
  source: "guide" | "catalog";
  manualUrl: string;
  body: WikiSection[];
}

export const CATEGORIES = [
  { id: "guides", label: "Guides" },
  { id: "processes", label: "Processes" },
  { id: "algorithms", label: "Algorithms" },
  { id: "state-variables", label: "State variables" },
  { id: "forcings", label: "Forcings" },
  { id: "operations", label: "Operations" },
  { id: "templates", label: "Templates" },
  { id: "hru-types", label: "HRU types" },
  { id: "subbasin-parameters", label: "Subbasin params" },
] as const;
export type CategoryId = (typeof CATEGORIES)[number]["id"];
export const categoryLabel = (id: CategoryId) => CATEGORIES.find((c) => c.id === id)?.label ?? id;

export function slug(name: string): string {
  return name
    .toLowerCase()
    .replace(/^:/, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
}

const rows = (text: string) =>
  text
    .trim()
    .split("\n")
    .map((l) => l.split("|").map((c) => c.trim()));

const REFERENCE_STATE_VARIABLES = rows(`
SURFACE_WATER|mm|Streams/rivulets routed to outlet
ATMOSPHERE|mm|Atmosphere; receives water only
ATMOS_PRECIP|mm|Atmosphere; provides water only
PONDED_WATER|mm|Water waiting to infiltrate or run off
SOIL|mm|Shallow subsurface / vadose zone (use SOIL[n])
GROUNDWATER|mm|Deep groundwater
CANOPY|mm|Liquid water on vegetation canopy
CANOPY_SNOW|mm|Snow on canopy
DEPRESSION|mm|Depression / surface storage
WETLAND|mm|Deep depression storage
LAKE_STORAGE|mm|Lake storage
SNOW|mm|Frozen snow storage (SWE)
SNOW_LIQ|mm|Snow liquid water content
GLACIER|mm|Glacier melt / reservoir storage
GLACIER_ICE|mm|Glacier ice reservoir
CONVOLUTION|mm|Convolution routing storage (use CONVOLUTION[n])
CONV_STOR|mm|Convolution sub-storage
SURFACE_WATER_TEMP|C|Temperature of surface water
SNOW_TEMP|C|Temperature of snow
COLD_CONTENT|C or MJ/m2|Cold content of snowpack
GLACIER_CC|C|Cold content of glacier
SOIL_TEMP|C|Temperature of soil
CANOPY_TEMP|C|Temperature of canopy
SNOW_DEPTH|mm|Snow depth surrogate for density
PERMAFROST_DEPTH|mm|Depth of permafrost
SNOW_COVER|0..1|Fractional snow cover
SNOW_AGE|d|Snow age in days
SNOW_ALBEDO|-|Snow surface albedo
CROP_HEAT_UNITS|-|Cumulative crop heat units
AET|mm/d|Actual evapotranspiration
RUNOFF|mm/d|Net runoff to surface water
CUM_INFIL|mm|Cumulative infiltration to topsoil
CUM_SNOWMELT|mm|Cumulative snowmelt
CONSTITUENT|mg/m2|Mass density of chemical species or tracer`);

const REFERENCE_FORCINGS = rows(`
PRECIP|mm/d|Rain/snow precipitation rate
PRECIP_DAILY_AVE|mm/d|Average precipitation over day
PRECIP_5DAY|mm|Precipitation total from previous 5 days
SNOW_FRAC|0..1|Fraction of precip that is snow
SNOWFALL|mm/d|Snowfall rate
RAINFALL|mm/d|Rainfall rate
RECHARGE|mm/d|Groundwater recharge rate
TEMP_AVE|C|Average air temperature
TEMP_DAILY_AVE|C|Daily average air temperature
TEMP_MIN|C|Minimum air temperature
TEMP_MAX|C|Maximum air temperature
TEMP_DAILY_MIN|C|Daily minimum air temperature
TEMP_DAILY_MAX|C|Daily maximum air temperature
PET|mm/d|Potential evapotranspiration
OW_PET|mm/d|Open water potential evapotranspiration
POTENTIAL_MELT|mm/d|Potential snowmelt rate
WIND_VEL|m/s|Wind velocity
REL_HUMIDITY|0..1|Relative humidity
SHORTWAVE|MJ/m2/d|Incoming shortwave radiation
SW_RADIA|MJ/m2/d|Incoming shortwave radiation (alias)
LW_RADIA_NET|MJ/m2/d|Net longwave radiation
CLOUD_COVER|0..1|Cloud cover
SUBDAILY_CORR|-|Subdaily correction factor`);

const REFERENCE_SUBBASIN_PARAMETERS = rows(`
TIME_TO_PEAK|d|Time to peak of unit hydrograph
TIME_CONC|d|Time of concentration of unit hydrograph
TIME_LAG|d|Time lag of unit hydrograph
NUM_RESERVOIRS|-|Reservoirs for ROUTE_RESERVOIR_SERIES
RES_CONSTANT|1/d|Linear reservoir constant
GAMMA_SHAPE|-|Gamma UH shape factor
GAMMA_SCALE|1/d|Gamma UH scale factor
Q_REFERENCE|m3/s|Reference flow for reach
MANNINGS_N|-|Manning's n for reach
SLOPE|-|Reach slope ratio
DIFFUSIVITY|m3/s|Reach diffusivity
CELERITY|m/s|Flood wave celerity
RAINSNOW_TEMP|C|Rain/snow transition temperature
RAINSNOW_DELTA|C|Rain-snow transition zone width
SNOW_SWI|-|Water saturation fraction of snow
RAIN_CORR|0..1|Rain correction multiplier
SNOW_CORR|0..1|Snow correction multiplier
DIVERT_FRACT|0..1|Lateral divert fraction`);

const REFERENCE_OPERATIONS: { option: string; algorithms: { name: string; isDefault: boolean; inputs: string[] }[] }[] = [
  {
    option: ":Routing",
    algorithms: [
      { name: "ROUTE_NONE", isDefault: true, inputs: [] },
      { name: "ROUTE_DIFFUSIVE_WAVE", isDefault: false, inputs: ["Channel Geometry", "Mannings n"] },
      { name: "ROUTE_MUSKINGUM", isDefault: false, inputs: ["Channel Geometry", "Mannings n"] },
    ],
  },
  {
    option: ":Evaporation",
    algorithms: [
      { name: "PET_HARGREAVES_1985", isDefault: true, inputs: [] },
      { name: "PET_PENMAN_MONTEITH", isDefault: false, inputs: ["MAX_HEIGHT", "RELATIVE_HT", "MAX_LAI", "RELATIVE_LAI", "SPARSENESS", "MAX_LAI_COND"] },
      { name: "PET_FROMFILE", isDefault: false, inputs: ["gridded data or time series at gauge"] },
    ],
  },
  {
    option: ":RainSnowFraction",
    algorithms: [
      { name: "RAINSNOW_HBV", isDefault: false, inputs: ["RAINSNOW_TEMP", "RAINSNOW_DELTA"] },
      { name: "RAINSNOW_DINGMAN", isDefault: false, inputs: ["RAINSNOW_TEMP"] },
      { name: "RAINSNOW_DATA", isDefault: false, inputs: ["gridded data or time series at gauge"] },
    ],
  },
  {
    option: ":PotentialMeltMethod",
    algorithms: [
      { name: "POTMELT_DEGREE_DAY", isDefault: true, inputs: ["MELT_FACTOR"] },
      { name: "POTMELT_HBV", isDefault: false, inputs: ["MIN_MELT_FACTOR", "HBV_MELT_ASP_CORR", "FOREST_COVERAGE", "HBV_MELT_FOR_CORR", "MELT_FACTOR"] },
    ],
  },
];

const HRU_TYPES = ["Default", "WETLAND", "WATER", "LAKE", "ROCK", "PAVEMENT", "GLACIER", "MASKED_GLACIER"];

// ---- Explanatory texts ----

const PROCESS_ESSAYS: Record<string, string> = {
  Precipitation:
    "Precipitation moves water from the atmosphere into the model. The algorithm splits each time step's precipitation into rain and snow, usually from air temperature, and sends each part to the store that should receive it.",
  SnowBalance:
    "Snow balance updates the snowpack each time step. Depending on the algorithm it melts, refreezes, sublimates and holds liquid water in the pack before releasing melt to the ground.",
  Infiltration:
    "Infiltration decides how much ponded water enters the soil. Whatever the soil cannot take stays ponded or becomes runoff, so this process shapes the quick response of the hydrograph.",
  Percolation:
    "Percolation drains water downward from one soil layer to the next. It controls how quickly shallow storage recharges the deeper layers that feed baseflow.",
  Baseflow:
    "Baseflow releases water from deep soil or groundwater to the streams. It sustains flow between storms and sets the shape of hydrograph recessions.",
  Overflow:
    "Overflow moves water out of a store that is filled beyond its capacity. It keeps soil and depression stores within their limits during wet periods.",
  Evaporation:
    "Open water evaporation returns water from ponded, lake or depression stores to the atmosphere. Its rate follows the potential evapotranspiration that the model computes or reads.",
  SoilEvaporation:
    "Soil evaporation removes water from the soil layers as evapotranspiration. The algorithm decides how the demand is shared between layers and how it drops as the soil dries.",
  Interflow: "Interflow is lateral flow through the upper soil toward the stream. It contributes a delayed response between quick runoff and baseflow.",
  CanopyEvaporation:
    "Canopy evaporation returns intercepted water from the vegetation to the atmosphere. It reduces the water that reaches the ground after small storms.",
  CanopyDrip: "Canopy drip passes intercepted water from the vegetation down to the ground. It releases what the canopy holds beyond its capacity.",
  Sublimation: "Snow sublimation turns snow directly into vapour. In dry, windy or cold climates it can remove a large share of the winter snowpack.",
  SnowRefreeze:
    "Snow refreeze turns liquid water in the snowpack back into ice when temperatures drop. It delays melt release in cold nights and spring freeze-thaw cycles.",
};

const STORAGE_NOTES: Record<string, string> = {
  ATMOS_PRECIP: "The source of precipitation; it only gives water to the model.",
  ATMOSPHERE: "The sink of evaporation and sublimation; it only receives water.",
  PONDED_WATER: "Water on the surface waiting to infiltrate or run off.",
  CANOPY: "Liquid water intercepted by vegetation.",
  CANOPY_SNOW: "Snow intercepted by vegetation.",
  SNOW: "The snowpack as snow water equivalent.",
  SNOW_LIQ: "Liquid water held in the snowpack.",
  SURFACE_WATER: "Water in streams and rivulets on its way to the subbasin outlet.",
  "SOIL[0]": "The top soil layer; usually the one that infiltration fills.",
  "SOIL[1]": "The second soil layer; often the source of interflow or baseflow.",
  "SOIL[2]": "The third soil layer in multilayer soil models.",
  GROUNDWATER: "Deep groundwater that feeds slow baseflow.",
  DEPRESSION: "Water held in surface depressions.",
  LAKE_STORAGE: "Water in lakes represented inside an HRU.",
  WETLAND: "Deep depression storage of wetlands.",
  "CONVOLUTION[0]": "The first convolution store, which delays water through a unit hydrograph.",
  "CONVOLUTION[1]": "The second convolution store, used by models with two routing delays.",
};

interface AlgorithmRecord {
  summary: string;
  how: string;
  interactions: string[];
  when: string;
}

const ALGORITHM_RECORDS: Record<string, AlgorithmRecord> = {
  PRECIP_RAVEN: {
    summary: "Raven's standard rain and snow partitioning by temperature.",
    how: "The snow fraction follows the model's :RainSnowFraction method; rain goes to the rain destination and snow to the snowpack.",
    interactions: [":RainSnowFraction", "RAINSNOW_TEMP and RAINSNOW_DELTA", "Snow balance"],
    when: "The usual choice for any model; change the rain/snow method rather than this algorithm.",
  },
  SNOBAL_SIMPLE_MELT: {
    summary: "Degree-day melt of the snowpack.",
    how: "Melt equals the potential melt of the time step, limited by the snow available, and goes to the melt destination.",
    interactions: [":PotentialMeltMethod", "MELT_FACTOR"],
    when: "Simple conceptual models such as HBV-EC and GR4J where snow is secondary.",
  },
  SNOBAL_HMETS: {
    summary: "The HMETS snow model with refreeze and liquid water retention.",
    how: "Melt factors rise with snowpack age and temperature; part of the melt is held in the pack and can refreeze.",
    interactions: ["MIN_MELT_FACTOR", "MAX_MELT_FACTOR", "SNOW_SWI"],
    when: "HMETS-style models or when snow dominates the spring freshet.",
  },
  INF_HBV: {
    summary: "HBV infiltration: the wetter the soil, the more water runs off.",
    how: "The fraction that runs off rises with the soil's relative water content to the power HBV_BETA.",
    interactions: ["HBV_BETA", "FIELD_CAPACITY"],
    when: "HBV-style conceptual models.",
  },
  INF_GR4J: {
    summary: "GR4J production-store infiltration.",
    how: "Net rainfall fills the production store following the GR4J equations with capacity GR4J_X1.",
    interactions: ["GR4J_X1"],
    when: "GR4J emulation.",
  },
  INF_SCS: {
    summary: "SCS curve number runoff.",
    how: "Runoff follows the curve number relation with the initial abstraction; the rest infiltrates.",
    interactions: ["SCS_CN", "SCS_IA_FRACTION"],
    when: "Event-style models or when curve numbers are known.",
  },
  PERC_LINEAR: {
    summary: "Percolation proportional to the water in the layer.",
    how: "The rate is PERC_COEFF times the water stored in the source layer.",
    interactions: ["PERC_COEFF"],
    when: "Simple multilayer soils.",
  },
  BASE_LINEAR: {
    summary: "Baseflow proportional to storage (a linear reservoir).",
    how: "The rate is BASEFLOW_COEFF times the water stored in the source layer.",
    interactions: ["BASEFLOW_COEFF"],
    when: "Most conceptual models; exponential recessions.",
  },
  BASE_POWER_LAW: {
    summary: "Baseflow from a non-linear reservoir.",
    how: "The rate is BASEFLOW_COEFF times storage to the power BASEFLOW_N.",
    interactions: ["BASEFLOW_COEFF", "BASEFLOW_N"],
    when: "Recessions that are not exponential.",
  },
  SOILEVAP_HBV: {
    summary: "HBV soil evaporation limited below a soil moisture threshold.",
    how: "Evaporation equals PET when the soil is wet and drops linearly below a fraction of field capacity.",
    interactions: ["FIELD_CAPACITY", "PET"],
    when: "HBV-style models.",
  },
  OVERFLOW_RAVEN: {
    summary: "Moves water above a store's capacity to the destination.",
    how: "Any water beyond the store's maximum is passed on in the same time step.",
    interactions: ["Soil porosity and thickness"],
    when: "Keeping soil or depression stores within their capacity.",
  },
  OPEN_WATER_EVAP: {
    summary: "Evaporation from open water at the open-water PET rate.",
    how: "Water leaves the source at the OW_PET rate, limited by what it holds.",
    interactions: ["OW_PET", ":Evaporation"],
    when: "Ponded water, lakes and depressions.",
  },
};

const STATE_USAGE: Record<string, string> = {
  SURFACE_WATER: "Baseflow, interflow and runoff end here; Raven routes it to the subbasin outlet and reports it in the hydrographs.",
  ATMOSPHERE: "The destination of evaporation, sublimation and other losses to the air.",
  ATMOS_PRECIP: "The source of the Precipitation process.",
  PONDED_WATER: "Precipitation and melt collect here before infiltration decides what enters the soil.",
  SOIL: "Write SOIL[0], SOIL[1] and so on; the number of layers comes from :SoilModel.",
  GROUNDWATER: "Used by models with a separate deep aquifer store.",
  SNOW: "Filled by snowfall and emptied by snow balance, sublimation and melt.",
  CONVOLUTION: "Write CONVOLUTION[0] or CONVOLUTION[1]; the Convolve process releases it through a unit hydrograph.",
};

const FORCING_NOTES: Record<string, string> = {
  PRECIP: "Usually read from a :Gauge or gridded forcing; Raven splits it into rain and snow unless RAINFALL and SNOWFALL are given.",
  RAINFALL: "Give it together with SNOWFALL to bypass Raven's rain/snow partitioning.",
  SNOWFALL: "Give it together with RAINFALL to bypass Raven's rain/snow partitioning.",
  TEMP_DAILY_MIN: "Read from gauge data; with TEMP_DAILY_MAX it gives the daily average.",
  TEMP_DAILY_MAX: "Read from gauge data; with TEMP_DAILY_MIN it gives the daily average.",
  PET: "Computed by the :Evaporation method or read from data when the method is PET_DATA or PET_FROMFILE.",
};

const OPERATION_NOTES: Record<string, string> = {
  ":Routing": "Selects how water moves along the reaches between subbasins. ROUTE_NONE suits lumped models with a single subbasin.",
  ":Evaporation": "Selects how potential evapotranspiration is computed for every HRU. Keep it consistent with the forcings the gauges provide.",
  ":RainSnowFraction": "Selects how precipitation is split into rain and snow from temperature or data.",
  ":PotentialMeltMethod": "Selects how potential snowmelt is computed; snow balance algorithms use it.",
};

const OPERATION_ALGORITHM_NOTES: Record<string, string> = {
  ROUTE_NONE: "No in-channel routing; water reaches the outlet in the same time step.",
  ROUTE_DIFFUSIVE_WAVE: "Diffusive wave routing along each reach.",
  ROUTE_MUSKINGUM: "Muskingum routing with storage and weighting parameters per reach.",
  PET_HARGREAVES_1985: "Temperature-based PET from daily minimum and maximum temperature.",
  PET_PENMAN_MONTEITH: "Physically based PET from radiation, wind, humidity and vegetation.",
  PET_FROMFILE: "PET read from the forcing data.",
  RAINSNOW_HBV: "Linear transition from snow to rain around RAINSNOW_TEMP.",
  RAINSNOW_DINGMAN: "Snow fraction from the daily temperature range.",
  RAINSNOW_DATA: "Snow fraction read from the forcing data.",
  POTMELT_DEGREE_DAY: "Melt proportional to the temperature above the melt threshold.",
  POTMELT_HBV: "Degree-day melt with HBV corrections for forest cover and aspect.",
};

const HRU_NOTES: Record<string, string> = {
  Default: "A standard land HRU on which every process runs.",
  WETLAND: "A wetland HRU; depression and wetland storage processes apply.",
  WATER: "An open water HRU; infiltration and soil processes are skipped.",
  LAKE: "A lake HRU; precipitation falls directly on the water surface.",
  ROCK: "Bare rock; water runs off instead of infiltrating.",
  PAVEMENT: "An impervious surface; water runs off without infiltrating.",
  GLACIER: "A glacier HRU; glacier melt processes can apply.",
  MASKED_GLACIER: "A glacier HRU masked from some processes by conditionals.",
};

const SUBBASIN_NOTES: Record<string, string> = {
  TIME_TO_PEAK: "Used by triangular and gamma unit hydrographs of :CatchmentRoute.",
  TIME_CONC: "Used by unit hydrograph catchment routing methods.",
  MANNINGS_N: "Used by channel routing with channel profiles.",
  RAIN_CORR: "Multiplies rainfall in the subbasin.",
  SNOW_CORR: "Multiplies snowfall in the subbasin.",
};

// ---- Fixed entries ----

const guide = (id: string, title: string, summary: string, body: WikiSection[], related: string[] = []): WikiEntry => ({
  id,
  title,
  category: "guides",
  summary,
  tags: ["guide"],
  source: "guide",
  manualUrl: MANUAL_URL,
  body: related.length ? [...body, { type: "related", ids: related }] : body,
});

const GUIDES: WikiEntry[] = [
  guide(
    "guide-model-organization",
    "How Raven organizes a model",
    "A Raven model is a folder of text files; water moves between storages through hydrologic processes.",
    [
      {
        type: "paragraph",
        text: "Raven reads a model from a few text files that share one name. The .rvi file sets the simulation period, the model options and the list of hydrologic processes; the .rvp file holds the parameters of soil, vegetation and land-use classes; the .rvh file describes subbasins and HRUs; the .rvt file gives forcing data and observations; the .rvc file sets initial conditions.",
      },
      {
        type: "paragraph",
        text: "Each HRU holds a set of storages (state variables). Every time step Raven runs the processes in order, and each moves water from one storage to another.",
      },
      {
        type: "bullets",
        items: [
          ".rvi — configuration and processes",
          ".rvp — parameters and classes",
          ".rvh — subbasins and HRUs",
          ".rvt — forcings and observations",
          ".rvc — initial conditions",
        ],
      },
    ],
    ["guide-process-algorithm", "guide-state-vs-forcing", "guide-raven-in-app", "process-precipitation"],
  ),
  guide(
    "guide-process-algorithm",
    "Processes and algorithms",
    "A process says what moves water; its algorithm says how the rate is computed.",
    [
      {
        type: "paragraph",
        text: 'Every line of :HydrologicProcesses names a process, an algorithm, the store the water comes from and the store it goes to, e.g. ":Infiltration INF_HBV PONDED_WATER MULTIPLE".',
      },
      {
        type: "paragraph",
        text: "Changing the algorithm changes the equations and the parameters the .rvp must provide; changing the stores changes where the water goes.",
      },
    ],
    ["guide-model-organization", "process-infiltration", "process-baseflow"],
  ),
  guide(
    "guide-state-vs-forcing",
    "State variables vs forcings",
    "State variables are stores Raven tracks; forcings are inputs it reads or derives each time step.",
    [
      {
        type: "kv",
        rows: [
          { label: "State variables", value: "Storages such as SNOW, SOIL[0] or SURFACE_WATER, carried from one time step to the next." },
          { label: "Forcings", value: "Inputs such as PRECIP, TEMP_DAILY_MAX or PET, given in the .rvt or derived by Raven." },
          { label: "Storage tokens", value: "The names written on process lines; indexed stores use brackets, e.g. SOIL[1]." },
        ],
      },
    ],
    ["state-surface-water", "forcing-precip", "guide-model-organization"],
  ),
  guide(
    "guide-raven-in-app",
    "How Quillmoor maps to Raven concepts",
    "Where each Raven file and concept appears in Quillmoor.",
    [
      {
        type: "paragraph",
        text: "Model setup lists the model's files by kind; the editor edits each in Source or Visual mode, the .rvi also as a diagram and the .rvh also on a map. Runs start Raven with the model folder, and the results pages read Raven's output files.",
      },
      { type: "paragraph", text: `The reference tables here are tagged "${CATALOG_VERSION}".` },
    ],
    ["guide-model-organization", "guide-choosing-templates", "template-hbv-ec", "template-gr4j", "template-hmets"],
  ),
  guide("guide-catalog-version", "Catalog version and sources", "Reference tables in Quillmoor are based on Raven User's Manual 3.7-manual.", [
    {
      type: "paragraph",
      text: "The processes, algorithms, state variables and forcings listed here summarise the Raven User's Manual, version 3.7. Newer Raven versions may add methods; check the manual of the Raven version you run.",
    },
  ]),
  guide(
    "guide-choosing-templates",
    "Choosing a model template",
    "Compare the HBV-EC, GR4J and HMETS templates.",
    [
      {
        type: "option-list",
        items: [
          { id: "template-hbv-ec", title: "HBV-EC", description: "Two-layer soil with degree-day snow; a robust default for snowy catchments." },
          { id: "template-gr4j", title: "GR4J", description: "Four-parameter lumped model; quick to calibrate for rainfall-driven catchments." },
          { id: "template-hmets", title: "HMETS", description: "Multilayer soil with a detailed snow model; suited to snowmelt-dominated basins." },
        ],
      },
      {
        type: "paragraph",
        text: "Applying a template always writes the .rvi options and processes and seeds the .rvp with starting parameters. No template includes your watershed's HRUs or forcing data: add them in the .rvh and .rvt.",
      },
    ],
    ["template-hbv-ec", "template-gr4j", "template-hmets", "guide-raven-in-app"],
  ),
];

const inCatalogue = (algorithm: string) => PROCESS_CATALOGUE.some((p) => p.algorithms.some((a) => a.value === algorithm));

function template(
  id: string,
  title: string,
  intro: string,
  soil: string,
  pet: string,
  tag: string,
  processes: [string, string][],
  params: [string, string, string?][],
): WikiEntry {
  const others = ["template-hbv-ec", "template-gr4j", "template-hmets"].filter((t) => t !== id);
  return {
    id,
    title,
    category: "templates",
    summary: intro,
    tags: [title, "template"],
    source: "catalog",
    manualUrl: MANUAL_URL,
    body: [
      { type: "paragraph", text: intro },
      { type: "heading", text: "Best when" },
      { type: "bullets", items: ["You need a lumped starting model quickly", "Forcing data are daily precipitation and temperature"] },
      { type: "heading", text: "Structure written into .rvi" },
      {
        type: "kv",
        rows: [
          { label: "Category", value: "Lumped" },
          { label: "Climate zone default", value: "humid_continental (regional-parameter lookup)" },
          { label: "Soil model", value: soil },
          { label: "Evaporation / PET", value: pet },
          { label: "Hydrology tag", value: tag },
        ],
      },
      { type: "heading", text: "Process network included" },
      {
        type: "option-list",
        items: processes.map(([p, a]) => ({
          ...(inCatalogue(a) ? { id: `algorithm-${slug(a)}` } : {}),
          title: `${p} · ${a}`,
          description: `${p} computed with ${a}.`,
          meta: "Included",
        })),
      },
      { type: "heading", text: "State variables expected" },
      { type: "bullets", items: ["SNOW", "PONDED_WATER", "SOIL[0]", "SOIL[1]", "SURFACE_WATER"] },
      {
        type: "parameters",
        items: params.map(([name, def, unit]) => ({
          name,
          label: name,
          help: `Seeded starting value of ${name}.`,
          ...(unit ? { unit } : {}),
          defaultValue: def,
          required: false,
        })),
      },
      { type: "heading", text: "What this template does not include" },
      { type: "bullets", items: ["Your subbasins and HRUs", "Forcing and observation data", "Channel routing between subbasins"] },
      { type: "heading", text: "After you apply it" },
      { type: "bullets", items: ["Describe the watershed in the .rvh", "Attach forcing data in the .rvt", "Run once, then calibrate the seeded parameters"] },
      {
        type: "related",
        ids: [
          ...others,
          "guide-choosing-templates",
          ...processes.flatMap(([p, a]) => [`process-${slug(p)}`, ...(inCatalogue(a) ? [`algorithm-${slug(a)}`] : [])]),
          "operation-evaporation",
        ],
      },
    ],
  };
}

const TEMPLATES: WikiEntry[] = [
  template(
    "template-hbv-ec",
    "HBV-EC",
    "The HBV-EC conceptual model: degree-day snow, a two-layer soil and linear baseflow.",
    "SOIL_TWO_LAYER",
    "PET_HARGREAVES",
    "HBV-EC",
    [
      ["SnowBalance", "SNOBAL_SIMPLE_MELT"],
      ["Infiltration", "INF_HBV"],
      ["Percolation", "PERC_LINEAR"],
      ["Baseflow", "BASE_LINEAR"],
    ],
    [
      ["RAINSNOW_TEMP", "0", "°C"],
      ["MELT_FACTOR", "3.5", "mm/°C/d"],
      ["DD_MELT_TEMP", "0", "°C"],
      ["SNOW_SWI", "3"],
      ["REFREEZE_FACTOR", "2"],
      ["FIELD_CAPACITY", "100", "mm"],
      ["HBV_BETA", "2"],
      ["MAX_PERC_RATE", "2"],
      ["PERC_COEFF", "0.05"],
      ["BASEFLOW_COEFF", "0.03"],
      ["BASEFLOW_N", "1"],
    ],
  ),
  template(
    "template-gr4j",
    "GR4J",
    "The four-parameter GR4J model: a production store, a routing store and unit hydrographs.",
    "SOIL_GR4J",
    "PET_OUDIN",
    "GR4J",
    [
      ["SnowBalance", "SNOBAL_SIMPLE_MELT"],
      ["Infiltration", "INF_GR4J"],
      ["Percolation", "PERC_GR4J"],
      ["Baseflow", "BASE_GR4J"],
    ],
    [
      ["GR4J_X1", "350", "mm"],
      ["GR4J_X2", "0", "mm"],
      ["GR4J_X3", "100", "mm"],
      ["GR4J_X4", "1.5", "days"],
    ],
  ),
  template(
    "template-hmets",
    "HMETS",
    "The HMETS model: a detailed snow routine, a multilayer soil and linear reservoirs.",
    "SOIL_MULTILAYER",
    "PET_OUDIN",
    "HMETS",
    [
      ["SnowBalance", "SNOBAL_HMETS"],
      ["Infiltration", "INF_HMETS"],
      ["Percolation", "PERC_LINEAR"],
      ["Baseflow", "BASE_LINEAR"],
    ],
    [
      ["SNOW_SWI", "0.05"],
      ["MELT_FACTOR", "2.5", "mm/°C/d"],
      ["MIN_MELT_FACTOR", "1"],
      ["MAX_MELT_FACTOR", "5"],
      ["DD_MELT_TEMP", "0", "°C"],
      ["GAMMA_SHAPE", "3"],
      ["GAMMA_SCALE", "1"],
      ["GAMMA_SHAPE2", "3"],
      ["GAMMA_SCALE2", "1"],
    ],
  ),
];

// ---- Catalogue entries ----

const entry = (id: string, title: string, category: CategoryId, summary: string, tags: string[], body: WikiSection[]): WikiEntry => ({
  id,
  title,
  category,
  summary,
  tags,
  source: "catalog",
  manualUrl: MANUAL_URL,
  body,
});
const firstSentence = (text: string) => {
  const i = text.indexOf(". ");
  return i < 0 ? text : text.slice(0, i + 1);
};
const storageNote = (name: string) => STORAGE_NOTES[name] ?? `Storage / state token used on process from/to lines (${name}).`;
const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

function processEntries(): WikiEntry[] {
  return PROCESS_CATALOGUE.flatMap((p) => {
    const essay = PROCESS_ESSAYS[p.type];
    const algorithmId = (v: string) => `algorithm-${slug(v)}`;
    const summaryOf = (a: (typeof p.algorithms)[number]) => ALGORITHM_RECORDS[a.value]?.summary ?? a.description ?? `${a.value} algorithm for ${p.label}`;
    const process = entry(
      `process-${slug(p.type)}`,
      p.label,
      "processes",
      essay ? firstSentence(essay) : p.description,
      [p.type, "process"],
      [
        { type: "paragraph", text: essay ?? `${p.description}. Choose an algorithm below to change how Raven computes this transfer.` },
        { type: "paragraph", text: `Role in the water cycle: ${p.description}` },
        { type: "heading", text: "Default pathway" },
        {
          type: "paragraph",
          text: `Unless you override the connection in the .rvi, water moves from ${p.defaultFrom} to ${p.defaultTo}. ${storageNote(p.defaultFrom)} Destination: ${storageNote(p.defaultTo)}`,
        },
        { type: "heading", text: "Allowed sources (from)" },
        {
          type: "paragraph",
          text: "These compartments can lose water (or mass) when this process runs. Pick the source that matches where the water should leave in your conceptual model.",
        },
        {
          type: "option-list",
          items: p.from.map((s) => ({ title: s, description: storageNote(s), ...(s === p.defaultFrom ? { meta: "Default source" } : {}) })),
        },
        { type: "heading", text: "Allowed destinations (to)" },
        {
          type: "paragraph",
          text: "These compartments can receive the transferred water. Changing the destination is how you send precipitation into canopy vs ground snow, or route overflow to a different surface store.",
        },
        {
          type: "option-list",
          items: p.to.map((s) => ({ title: s, description: storageNote(s), ...(s === p.defaultTo ? { meta: "Default destination" } : {}) })),
        },
        { type: "heading", text: "Algorithms" },
        {
          type: "paragraph",
          text: "Each algorithm is a different computational method for the same process role. Click an algorithm for its parameters and guidance, or compare the short descriptions here.",
        },
        {
          type: "option-list",
          items: p.algorithms.map((a) => ({
            id: algorithmId(a.value),
            title: a.label,
            description: summaryOf(a),
            meta: ALGORITHM_PARAMETERS[a.value]?.length
              ? `${count(ALGORITHM_PARAMETERS[a.value].length, "parameter")} in catalog`
              : "No dedicated parameters in the Quillmoor catalog — see Manual / .rvp classes",
          })),
        },
        {
          type: "paragraph",
          text: "Quillmoor lists the algorithms available in the visual editor. Raven itself may support additional methods—confirm in the Manual if you need a method not shown here.",
        },
      ],
    );
    const algorithms = p.algorithms.map((a) => {
      const r = ALGORITHM_RECORDS[a.value];
      const body: WikiSection[] = [
        { type: "heading", text: "How it works" },
        { type: "paragraph", text: r?.how ?? a.description ?? `${a.value} is listed for ${p.label}. See the Raven Manual for the governing equations.` },
        { type: "paragraph", text: `Parent process: ${p.label} (${p.type}). Default transfer: ${p.defaultFrom} → ${p.defaultTo}.` },
      ];
      if (r)
        body.push(
          { type: "heading", text: "When to use it" },
          { type: "paragraph", text: r.when },
          { type: "heading", text: "What it interacts with" },
          { type: "bullets", items: r.interactions },
        );
      body.push(
        { type: "heading", text: "Connection context" },
        {
          type: "paragraph",
          text: `As part of ${p.label}, this algorithm participates in transfers among: sources ${p.from.join(", ")}; destinations ${p.to.join(", ")}.`,
        },
        { type: "heading", text: "Parameters" },
      );
      const parameters = ALGORITHM_PARAMETERS[a.value];
      if (parameters?.length) {
        body.push(
          {
            type: "paragraph",
            text: "Parameters exposed for this algorithm in Quillmoor’s process editor. Treat defaults as starting points; calibrate against observations where the response matters.",
          },
          {
            type: "parameters",
            items: parameters.map((x) => ({
              name: x.name,
              label: x.label,
              help: x.help,
              unit: "°C",
              defaultValue: String(x.defaultValue),
              required: x.required,
            })),
          },
        );
      } else {
        body.push({
          type: "paragraph",
          text: "No algorithm-specific parameters are listed in the Quillmoor catalog for this method. Required coefficients may live in .rvp class tables or be implied by forcing data—see the Raven Manual entry for this algorithm.",
        });
      }
      body.push({
        type: "related",
        ids: [
          process.id,
          ...p.algorithms
            .filter((o) => o.value !== a.value)
            .slice(0, 4)
            .map((o) => algorithmId(o.value)),
        ],
      });
      return entry(algorithmId(a.value), a.label, "algorithms", summaryOf(a), [a.value, p.type, "algorithm"], body);
    });
    return [process, ...algorithms];
  });
}

function stateEntries(): WikiEntry[] {
  const names = new Set(REFERENCE_STATE_VARIABLES.map(([n]) => n));
  const states = REFERENCE_STATE_VARIABLES.map(([name, units, description]) =>
    entry(
      `state-${slug(name)}`,
      name,
      "state-variables",
      description,
      [name, "state"],
      [
        { type: "paragraph", text: `${name} is a Raven state variable${units ? ` (typical units: ${units})` : ""}. ${description}.` },
        { type: "heading", text: "How it is used" },
        {
          type: "paragraph",
          text:
            STATE_USAGE[name] ??
            "State variables appear in process from/to connections, custom outputs, diagnostics, and initial conditions (.rvc). When you see this name on a process line, Raven is reading or updating that store.",
        },
        { type: "kv", rows: [{ label: "Name", value: name }, ...(units ? [{ label: "Units", value: units }] : [])] },
      ],
    ),
  );
  const compartments = STORAGE_COMPARTMENTS.filter((c) => !names.has(c) && !names.has(c.replace(/\[\d+\]$/, ""))).map((name) =>
    entry(
      `state-${slug(name)}`,
      name,
      "state-variables",
      "Storage compartment token used on process from/to lines.",
      [name, "storage"],
      [{ type: "paragraph", text: `${name} is a storage compartment token. ${storageNote(name)}` }],
    ),
  );
  return [...states, ...compartments];
}

function otherEntries(): WikiEntry[] {
  const forcings = REFERENCE_FORCINGS.map(([name, units, description]) =>
    entry(
      `forcing-${slug(name)}`,
      name,
      "forcings",
      description,
      [name, "forcing"],
      [
        { type: "paragraph", text: `${name} is a forcing function (typical units: ${units}). ${description}.` },
        { type: "heading", text: "How it is supplied" },
        {
          type: "paragraph",
          text:
            FORCING_NOTES[name] ??
            "Forcings usually come from .rvt gauge or gridded inputs, or are derived inside Raven from other forcings and model options (for example PET methods). Missing required forcings are a common reason a run fails preflight checks.",
        },
        {
          type: "kv",
          rows: [
            { label: "Name", value: name },
            { label: "Units", value: units },
          ],
        },
      ],
    ),
  );
  const operations = REFERENCE_OPERATIONS.map(({ option, algorithms }) => {
    const bare = option.replace(/^:/, "");
    return entry(
      `operation-${slug(option)}`,
      option,
      "operations",
      `Model option controlling ${bare} behavior, with ${algorithms.length} algorithm choice${algorithms.length === 1 ? "" : "s"} in the Quillmoor catalog.`,
      [option, "operation"],
      [
        {
          type: "paragraph",
          text: `${option} is a Raven model operation (usually set in the .rvi). It selects how a global capability is computed for the whole model, rather than for a single hydrologic process line.`,
        },
        {
          type: "paragraph",
          text:
            OPERATION_NOTES[option] ??
            `Use ${option} when you need to change the global method for ${bare}. Keep the chosen algorithm consistent with the parameters and forcings available in the project.`,
        },
        { type: "heading", text: "Available algorithms" },
        {
          type: "paragraph",
          text: "Pick one method. Defaults are sensible starting points; required inputs must exist in .rvp classes, channel tables, or forcing files before the run will succeed.",
        },
        {
          type: "option-list",
          items: algorithms.map((a) => ({
            title: a.name,
            ...(a.isDefault ? { meta: "Default" } : {}),
            description: `${OPERATION_ALGORITHM_NOTES[a.name] ?? (a.isDefault ? "Default in Quillmoor." : "Alternate method.")} ${a.inputs.length ? `Needs: ${a.inputs.join(", ")}.` : "No extra required parameters listed in the catalog."}`,
          })),
        },
      ],
    );
  });
  const hruTypes = HRU_TYPES.map((type) => {
    const note = HRU_NOTES[type];
    return entry(
      `hru-${slug(type)}`,
      type,
      "hru-types",
      note ? firstSentence(note) : "HRU type token used when classifying landscape units in .rvh.",
      [type, "hru"],
      [
        {
          type: "paragraph",
          text: note
            ? `${type} is an HRU type flag. ${note}`
            : "HRU types tell Raven what kind of landscape unit you are describing—land, water, glacier, and so on.",
        },
        {
          type: "paragraph",
          text: "Type is usually inferred from the soil-profile name prefix (WATER, ROCK, GLACIER, WETLAND, LAKE) or set with :HRUTypeChange. Conditionals in :HydrologicProcesses can skip infiltration or enable glacier processes based on this flag.",
        },
      ],
    );
  });
  const subbasin = REFERENCE_SUBBASIN_PARAMETERS.map(([name, units, description]) =>
    entry(
      `subbasin-${slug(name)}`,
      name,
      "subbasin-parameters",
      description,
      [name, "subbasin"],
      [
        { type: "paragraph", text: `${name} is a subbasin parameter (typical units: ${units}). ${description}.` },
        {
          type: "paragraph",
          text:
            SUBBASIN_NOTES[name] ??
            "Subbasin parameters describe channel and basin-scale properties used by routing and related options. They are distinct from HRU soil/vegetation class parameters in the .rvp.",
        },
        {
          type: "kv",
          rows: [
            { label: "Name", value: name },
            { label: "Units", value: units },
          ],
        },
      ],
    ),
  );
  return [...forcings, ...operations, ...rviCommandEntries().filter((e) => e.category === "operations"), ...hruTypes, ...subbasin];
}

// ---- Further commands of the .rvi ----
//
// Every command a model's .rvi may carry beyond the catalogue's processes and
// operations: model options (category operations) and hydrologic processes the
// visual editor does not offer (category processes). Written from what Raven
// 4.12 reads for each command.

interface CommandChoice {
  name: string;
  note: string;
  isDefault?: boolean;
  /** Parameters or inputs the choice needs. */
  inputs?: string[];
}

interface RviCommand {
  command: string;
  summary: string;
  /** The line as written, with its arguments. */
  written: string;
  text: string;
  /** What Raven does when the command is left out. */
  default?: string;
  choices?: CommandChoice[];
  related?: string[];
}

const RVI_OPTIONS: RviCommand[] = [
  {
    command: ":FileType",
    summary: "Header line naming the kind of file and the Raven version it was written for.",
    written: ":FileType rvi ASCII Raven 3.7",
    text: "A descriptive header line. Raven reads past it without using its contents, so it never changes a run; it only tells a reader what the file is.",
    related: ["operation-writtenby", "operation-creationdate"],
  },
  {
    command: ":WrittenBy",
    summary: "Header line naming who or what wrote the file.",
    written: ":WrittenBy {author}",
    text: "A descriptive header line recording the author or the program that wrote the file. Raven skips it.",
    related: ["operation-filetype", "operation-creationdate"],
  },
  {
    command: ":CreationDate",
    summary: "Header line recording when the file was written.",
    written: ":CreationDate {date}",
    text: "A descriptive header line with the date the file was made, in any form. Raven skips it.",
    related: ["operation-filetype", "operation-writtenby"],
  },
  {
    command: ":RunName",
    summary: "Name put in front of every output file of the run.",
    written: ":RunName {name}",
    text: "Every file Raven writes for the run gets the name and an underscore in front, e.g. run1_Hydrographs.csv, so several runs can share one output folder. A run name given on Raven's command line (-r) takes precedence; the .rvi's is then ignored with a warning.",
    default: "Output files carry no prefix (Hydrographs.csv).",
    related: ["operation-silentmode", "operation-writeforcingfunctions"],
  },
  {
    command: ":StartDate",
    summary: "Date and time at which the simulation starts.",
    written: ":StartDate yyyy-mm-dd {hh:mm:ss}",
    text: "The first moment of the simulation. The time of day is optional and is midnight when left out. Forcing and observation series are read from this date on, and :EvaluationPeriod dates are counted from it. Give the length of the run with :Duration (or an end date with :EndDate, written after :StartDate).",
    default: "No usable start: always give a start date.",
    related: ["operation-duration", "operation-timestep"],
  },
  {
    command: ":Duration",
    summary: "Length of the simulation in days.",
    written: ":Duration {days} {hh:mm:ss}",
    text: "The number of days simulated from :StartDate; fractions of a day are allowed, and an optional hh:mm:ss adds part of a day. :EndDate is the alternative that gives the last moment instead.",
    default: "365 days.",
    related: ["operation-startdate", "operation-timestep"],
  },
  {
    command: ":TimeStep",
    summary: "Length of one model time step, in days or as hh:mm:ss.",
    written: ":TimeStep {days | hh:mm:ss}",
    text: "1.0 gives a daily model, 0.041666 or 01:00:00 an hourly one. A day must hold a whole number of time steps: Raven rounds the value to the nearest such step and stops with an error when the value is far from one. Forcing data finer than the time step are averaged; coarser data are spread over the steps.",
    default: "1 day.",
    related: ["operation-startdate", "operation-duration", "operation-method"],
  },
  {
    command: ":Method",
    summary: "Numerical method that solves the water balance each time step.",
    written: ":Method {method}",
    text: "Selects how Raven advances the storages through a time step. The ordered-series method applies the processes one after another in the order of :HydrologicProcesses, so that order matters.",
    default: "ORDERED_SERIES.",
    choices: [
      { name: "ORDERED_SERIES", isDefault: true, note: "Processes are applied one after another in list order; also written STANDARD." },
      { name: "EULER", note: "All rates are computed from the storages at the start of the step and applied together." },
      {
        name: "ITER_HEUN",
        note: "Iterated Heun method; written with a convergence criterion and the largest number of iterations after the name.",
        inputs: ["convergence criterion", "maximum iterations"],
      },
    ],
    related: ["operation-hydrologicprocesses", "operation-timestep"],
  },
  {
    command: ":SoilModel",
    summary: "Number of soil layers in every HRU; the model is built when Raven reads it.",
    written: ":SoilModel {model} {layers}",
    text: "Sets how many SOIL[n] stores each HRU has. Raven creates the model when it reads this command, so commands that need the model (such as :EvaluationMetrics and :EvaluationPeriod) must come after it. Soil profiles in the .rvp give each layer its class and thickness.",
    default: "None: the .rvi must give a soil model.",
    choices: [
      { name: "SOIL_ONE_LAYER", note: "A single soil store, SOIL[0]." },
      { name: "SOIL_TWO_LAYER", note: "Two soil stores, SOIL[0] and SOIL[1]." },
      { name: "SOIL_MULTILAYER", note: "As many soil stores as the number written after the name.", inputs: ["number of layers"] },
    ],
    related: ["state-soil", "operation-alias"],
  },
  {
    command: ":CatchmentRoute",
    summary: "In-catchment routing: how water reaching the streams of a subbasin travels to its outlet.",
    written: ":CatchmentRoute {method}",
    text: "In-catchment routing: it delays the water that processes deliver to SURFACE_WATER within a subbasin before it reaches the outlet and enters channel routing (:Routing). Its parameters are subbasin properties of the .rvh.",
    default: "ROUTE_DUMP.",
    choices: [
      { name: "ROUTE_DUMP", isDefault: true, note: "Everything reaches the outlet in the same time step." },
      { name: "ROUTE_DELAYED_FIRST_ORDER", note: "A lag followed by a linear reservoir.", inputs: ["TIME_LAG", "RES_CONSTANT"] },
      { name: "ROUTE_GAMMA_CONVOLUTION", note: "A gamma-shaped unit hydrograph.", inputs: ["GAMMA_SHAPE", "GAMMA_SCALE"] },
      { name: "ROUTE_TRI_CONVOLUTION", note: "A triangular unit hydrograph.", inputs: ["TIME_TO_PEAK", "TIME_CONC"] },
      { name: "ROUTE_RESERVOIR_SERIES", note: "A series of equal linear reservoirs.", inputs: ["NUM_RESERVOIRS", "RES_CONSTANT"] },
    ],
    related: ["operation-routing", "subbasin-time-to-peak", "subbasin-gamma-shape"],
  },
  {
    command: ":OroTempCorrect",
    summary: "How gauge temperatures are corrected to each HRU's elevation.",
    written: ":OroTempCorrect {method}",
    text: "Temperatures measured at a gauge are adjusted for the difference between the gauge's elevation and the HRU's. With the simple lapse method the daily average, minimum and maximum drop by ADIABATIC_LAPSE (°C per km, a global parameter of the .rvp) for every kilometre the HRU lies above the gauge.",
    default: "OROCORR_NONE.",
    choices: [
      { name: "OROCORR_NONE", isDefault: true, note: "Gauge temperatures are used as they are." },
      { name: "OROCORR_SIMPLELAPSE", note: "A constant lapse rate with elevation.", inputs: ["ADIABATIC_LAPSE"] },
      { name: "OROCORR_HBV", note: "The HBV lapse-rate correction, computed like the simple lapse.", inputs: ["ADIABATIC_LAPSE"] },
      { name: "OROCORR_UBCWM", note: "The UBC watershed model's correction with separate lapse rates for daily minimum and maximum." },
      { name: "OROCORR_UBCWM2", note: "A variant of the UBC watershed model's correction." },
      { name: "OROCORR_WETDRY", note: "Lapse rates that differ between wet and dry days." },
    ],
    related: ["operation-oroprecipcorrect", "forcing-temp-ave"],
  },
  {
    command: ":OroPrecipCorrect",
    summary: "How gauge precipitation is corrected to each HRU's elevation.",
    written: ":OroPrecipCorrect {method}",
    text: "Precipitation measured at a gauge is adjusted for the elevation difference between the gauge and the HRU. With the simple lapse method it changes by PRECIP_LAPSE (mm/d per km, a global parameter of the .rvp) per kilometre, only on days with precipitation and never below zero.",
    default: "OROCORR_NONE.",
    choices: [
      { name: "OROCORR_NONE", isDefault: true, note: "Gauge precipitation is used as it is." },
      { name: "OROCORR_SIMPLELAPSE", note: "A constant change with elevation.", inputs: ["PRECIP_LAPSE"] },
      { name: "OROCORR_HBV", note: "The HBV precipitation correction." },
      { name: "OROCORR_UBCWM", note: "The UBC watershed model's precipitation correction." },
      { name: "OROCORR_UBCWM2", note: "A variant of the UBC watershed model's correction." },
    ],
    related: ["operation-orotempcorrect", "forcing-precip"],
  },
  {
    command: ":Alias",
    summary: "A second name for a store, usable on process lines.",
    written: ":Alias {name} {store}",
    text: "After :Alias PRODUCT_STORE SOIL[0], process lines may write PRODUCT_STORE wherever SOIL[0] is meant. It changes nothing in the model; it makes emulations of other models (GR4J, HBV) readable. Write it before the processes that use the name.",
    related: ["operation-hydrologicprocesses", "state-soil"],
  },
  {
    command: ":HydrologicProcesses",
    summary: "Opens the list of hydrologic processes, one per line, closed by :EndHydrologicProcesses.",
    written: ":HydrologicProcesses",
    text: "Each line of the list names a process, its algorithm, the store the water leaves and the store it enters (a few processes take one store or extra values). With the ordered-series method Raven applies them in the order written every time step. A line starting with :--> right after a process adds a condition to it, e.g. :-->Conditional HRU_TYPE IS_NOT GLACIER.",
    related: ["operation-endhydrologicprocesses", "guide-process-algorithm", "operation-method"],
  },
  {
    command: ":EndHydrologicProcesses",
    summary: "Closes the list of hydrologic processes.",
    written: ":EndHydrologicProcesses",
    text: "Ends the list that :HydrologicProcesses opened; the options that follow are read as model options again.",
    related: ["operation-hydrologicprocesses"],
  },
  {
    command: ":BenchmarkingMode",
    summary: "Output that compares byte for byte between runs and builds.",
    written: ":BenchmarkingMode",
    text: "Raven leaves its version, build date and the time of writing out of the output files' headers and writes vanishingly small numbers as zero, so two runs of the same model give identical files. At the end of the run it also reports the HRU time steps computed per second.",
    related: ["operation-silentmode"],
  },
  {
    command: ":SilentMode",
    summary: "No progress messages on the screen while Raven runs.",
    written: ":SilentMode",
    text: "Raven writes nothing but errors to its console output; warnings still go to Raven_errors.txt. Useful for calibration and batch runs, where thousands of runs would otherwise fill the logs.",
    related: ["operation-benchmarkingmode", "operation-runname"],
  },
  {
    command: ":WriteForcingFunctions",
    summary: "Writes ForcingFunctions.csv with the forcings of every time step.",
    written: ":WriteForcingFunctions",
    text: "Raven adds ForcingFunctions.csv to the output: the forcings it actually used each time step (precipitation split into rain and snow, temperatures after orographic correction, PET, radiation and so on), averaged over the watershed. The way to check that the gauge data reach the model as intended.",
    related: ["forcing-precip", "forcing-pet", "operation-orotempcorrect"],
  },
  {
    command: ":EvaluationMetrics",
    summary: "Fit metrics written to Diagnostics.csv for every observed series.",
    written: ":EvaluationMetrics {metric} {metric} …",
    text: "Raven compares each observation series of the .rvt with the simulated series and writes the listed metrics to Diagnostics.csv. The command must come after :SoilModel. A name Raven does not know is skipped with a warning. Without the command no Diagnostics.csv is written.",
    choices: [
      { name: "NASH_SUTCLIFFE", note: "Nash–Sutcliffe efficiency; also written NSE." },
      { name: "RMSE", note: "Root mean square error." },
      { name: "PCT_BIAS", note: "Percent bias of the simulated volume." },
      { name: "ABSERR", note: "Mean absolute error." },
      { name: "KLING_GUPTA", note: "Kling–Gupta efficiency; also written KGE." },
      { name: "LOG_NASH", note: "Nash–Sutcliffe efficiency of the logarithms, weighting low flows." },
      { name: "R2", note: "Coefficient of determination." },
      { name: "TMVOL", note: "Total mean volume error." },
    ],
    related: ["operation-soilmodel"],
  },
];

const RVI_PROCESSES: (RviCommand & { type: string })[] = [
  {
    type: "SnowTempEvolve",
    command: ":SnowTempEvolve",
    summary: "Snow temperature evolution: the snowpack's temperature follows the air temperature.",
    written: ":SnowTempEvolve SNOTEMP_NEWTONS SNOW_TEMP",
    text: "Moves SNOW_TEMP toward the average air temperature each time step at a rate of AIRSNOW_COEFF (a global parameter, per day) times their difference, never above 0 °C. It moves no water; snow balance algorithms such as SNOBAL_CEMA_NIEGE use the snow temperature. Written with the algorithm and the one store it updates.",
    choices: [{ name: "SNOTEMP_NEWTONS", note: "Newton's law of cooling toward the air temperature.", inputs: ["AIRSNOW_COEFF", "TEMP_AVE"] }],
    related: ["state-snow-temp", "process-snowbalance"],
  },
  {
    type: "OpenWaterEvaporation",
    command: ":OpenWaterEvaporation",
    summary: "Open water evaporation from ponded water, depressions or surface water to the atmosphere.",
    written: ":OpenWaterEvaporation {algorithm} {PONDED_WATER | DEPRESSION | SURFACE_WATER} ATMOSPHERE",
    text: "Evaporates water from an open-water store at the open-water PET rate (OW_PET) times the land use's OW_PET_CORR, less what other processes already evaporated in the step, and never more than the store holds. The destination must be ATMOSPHERE. Masked glacier HRUs and HRUs linked to a reservoir are skipped.",
    choices: [
      { name: "OPEN_WATER_EVAP", note: "The full open-water rate from the store.", inputs: ["OW_PET", "OW_PET_CORR"] },
      {
        name: "OPEN_WATER_RIPARIAN",
        note: "The rate times the HRU's stream fraction; meant for SURFACE_WATER.",
        inputs: ["OW_PET", "OW_PET_CORR", "STREAM_FRACTION"],
      },
      {
        name: "OPEN_WATER_UWFS",
        note: "Evaporation from depressions by the fraction of area they cover, also updating the depression deficit.",
        inputs: ["OW_PET", "OW_PET_CORR", "MAX_DEP_AREA_FRAC"],
      },
    ],
    related: ["process-evaporation", "forcing-ow-pet", "state-ponded-water"],
  },
  {
    type: "Flush",
    command: ":Flush",
    summary: "Moves all the water of one store into another every time step.",
    written: ":Flush RAVEN_DEFAULT {from} {to} {fraction}",
    text: "Empties the source store into the destination within each time step. An optional fifth value moves only that fraction (0 to 1), or FRACT_BY_SUBBASIN takes the fraction from the subbasin. Emulations of other models use it to pass water between the stores that stand for their reservoirs.",
    choices: [{ name: "RAVEN_DEFAULT", note: "The only algorithm: a complete (or fractional) transfer." }],
    related: ["process-split", "operation-alias"],
  },
  {
    type: "Split",
    command: ":Split",
    summary: "Divides all the water of one store between two others by a fixed fraction.",
    written: ":Split RAVEN_DEFAULT {from} {to 1} {to 2} {fraction}",
    text: "Empties the source store each time step, sending the given fraction (0 to 1) to the first destination and the rest to the second. GR4J emulations use it to send 90 % of the routed water through one unit hydrograph and 10 % through the other.",
    choices: [{ name: "RAVEN_DEFAULT", note: "The only algorithm.", inputs: ["split fraction"] }],
    related: ["process-flush", "process-convolve"],
  },
  {
    type: "Convolve",
    command: ":Convolve",
    summary: "Delays water through a unit hydrograph held in a convolution store.",
    written: ":Convolve {algorithm} CONVOLUTION[i] {to}",
    text: "Water entering the convolution store leaves it toward the destination spread over time by a unit hydrograph. Each :Convolve line adds its own convolution store, numbered in the order of the lines (CONVOLUTION[0], CONVOLUTION[1], …). The unit hydrograph's parameters are land-use parameters of the .rvp.",
    choices: [
      { name: "CONVOL_GR4J_1", note: "GR4J's first unit hydrograph, spread over GR4J_X4 days.", inputs: ["GR4J_X4"] },
      { name: "CONVOL_GR4J_2", note: "GR4J's second unit hydrograph, spread over twice GR4J_X4 days.", inputs: ["GR4J_X4"] },
      { name: "CONVOL_GAMMA", note: "A gamma-shaped unit hydrograph.", inputs: ["GAMMA_SHAPE", "GAMMA_SCALE"] },
      { name: "CONVOL_GAMMA_2", note: "A second gamma-shaped unit hydrograph with its own parameters.", inputs: ["GAMMA_SHAPE2", "GAMMA_SCALE2"] },
    ],
    related: ["state-convolution", "process-split"],
  },
];

function commandBody(c: RviCommand, choicesTitle: string): WikiSection[] {
  const body: WikiSection[] = [
    { type: "paragraph", text: c.text },
    { type: "kv", rows: [{ label: "Written as", value: c.written }, ...(c.default ? [{ label: "Default", value: c.default }] : [])] },
  ];
  if (c.choices?.length) {
    body.push(
      { type: "heading", text: choicesTitle },
      {
        type: "option-list",
        items: c.choices.map((o) => ({
          title: o.name,
          ...(o.isDefault ? { meta: "Default" } : {}),
          description: `${o.note} ${o.inputs?.length ? `Needs: ${o.inputs.join(", ")}.` : "No extra required parameters."}`,
        })),
      },
    );
  }
  if (c.related?.length) body.push({ type: "related", ids: c.related });
  return body;
}

/** The entries of the .rvi's commands that the catalogue's tables leave out. */
export function rviCommandEntries(): WikiEntry[] {
  const processes = RVI_PROCESSES.map((c) =>
    entry(`process-${slug(c.type)}`, c.type, "processes", c.summary, [c.command, c.type, "process"], commandBody(c, "Algorithms")),
  );
  const options = RVI_OPTIONS.map((c) =>
    entry(`operation-${slug(c.command)}`, c.command, "operations", c.summary, [c.command, "operation"], commandBody(c, "Available algorithms")),
  );
  return [...processes, ...options];
}

// ---- every .rvi command Raven 4.12 reads ------------------------------------
// The command names Raven 4.12's .rvi reader accepts, by the part of the file
// they belong to, so that every command of a real model has an entry; the
// commands described above keep their own entries.

type ParserGroup = "reading" | "option" | "system" | "process" | "transport" | "energy" | "management" | "groundwater";

const RAVEN_RVI_COMMANDS = `
reading|:End :IfModeEquals :EndIfModeEquals :RedirectToFile
option|:JulianStartDay :JulianStartYear :Duration :Method :NumericalMethod :TimeStep :StartDate :EndDate :Routing :SoilModel :EndPause :Calendar :Evaporation :OW_Evaporation :CatchmentRouting :CatchmentRoute :OroPETCorrect :RainSnowMethod :RainSnowFraction :CloudCoverMethod :LWRadiationMethod :SWRadiationMethod :MonthlyInterpolationMethod :RelativeHumidityMethod :InterpolationMethod :Interpolation :MetGaugeInterpolation :WindspeedMethod :AirPressureMethod :PrecipIceptFract :OroTempCorrect :OroPrecipCorrect :LWIncomingMethod :PotentialMeltMethod :SubdailyMethod :SubDailyMethod :SWCanopyCorrect :SWCloudCorrect :LakeStorage :MultilayerSnow :RetainUBCWMBugs :BlendedPETWeights :RechargeMethod :NetSWRadMethod :DirectEvaporation :BlendedPotMeltWeights :SnowCoverDepletion :EnsembleMode :SuppressCompetitiveET :SnowSuppressesPET :AllowSoilOverfill :DebugMode :BenchmarkingMode :OutputInterval :PavicsMode :DeltaresFEWSMode :WriteEnsimFormat :WriteNetcdfFormat :WriteNetCDFFormat :NoisyMode :SilentMode :QuietMode :RunName :PeriodStartingFormatOff :OutputDirectory :OutputDump :MajorOutputInterval :SnapshotHydrograph :SuppressWarnings :SuppressOutput :DontWriteWatershedStorage :EvaluationMetrics :EvaluationTime :EvaluationPeriod :SuppressOutputICs :WaterYearStartMonth :CreateRVPTemplate :Mode :DefineHRUGroup :DefineHRUGroups :DisableHRUGroup :AggregateDiagnostic :OutputConstituentMass :NetCDFAttribute :AssimilationStartTime :AssimilateStreamflow :AssimilateReservoirStage :AssimilationMethod :TimeZone :Alias :CustomOutput :CustomOutputInterval :CustomTable :CallExternalScript :ReadLiveFile :RandomSeed :UseStopFile :FEWSRunInfoFile :ChunkSize :FEWSStateInfoFile :FEWSParamInfoFile :FEWSBasinStateInfoFile :TimeOfConcentrationMethod :StateOverrideEndTime :NetCDFUseBasinFullname :UncertaintyAnalysis :WriteGroundwaterHeads :WriteGroundwaterFlows :rvg_Filename :rvh_Filename :rvp_Filename :rvt_Filename :rvc_Filename :rvl_Filename :rve_Filename :rvm_Filename :WriteMassBalanceFile :WriteForcingFunctions :WriteEnergyStorage :WriteReservoirMBFile :WriteSubBasinFile :WriteSubbasinFile :WriteDemandFile :WriteChannelInfo :WriteExhaustiveMB :WriteHRUGroupMBFile :WriteInterpolationWeights :HRUStorageOutput :WriteHRUStorageOutput :WriteSimpleOutput :WriteWaterLevels :WriteMassLoadings :WriteLocalFlows :WriteNetReservoirInflows :WriteSubBasinAutoRVH
system|:HyporheicLayer :AggregatedVariable
process|:HydrologicProcesses :HydrologicalProcesses :Baseflow :CanopyEvaporation :CanopyDrip :Infiltration :Percolation :Snowmelt :SnowMelt :SoilEvaporation :SnowBalance :Sublimation :OpenWaterEvaporation :Precipitation :Interflow :SnowRefreeze :Refreeze :Flush :CapillaryRise :LakeEvaporation :SnowSqueeze :GlacialMelt :GlacierMelt :GlacierRelease :CanopySnowEvaporation :CanopySnowEvap :CanopySublimation :Overflow :-->Overflow :SnowAlbedoEvolve :CropHeatUnitEvolve :Abstraction :GlacierInfiltration :Split :Convolve :SnowTempEvolve :DepressionOverflow :ExchangeFlow :LateralFlush :Seepage :Recharge :BlowingSnow :LakeRelease :SoilBalance :LateralEquilibrate :LakeFreeze :LateralDivert :SnowRedistribute :GlacierIceFlow :FirnEvolution :-->RedirectFlow :ProcessGroup :EndProcessGroup :-->Conditional :EndHydrologicProcesses :EndHydrologicalProcesses
transport|:Transport :FixedConcentration :FixedTemperature :MassInflux :GeochemicalProcesses :EndGeochemicalProcesses :Decay :Advection :Transformation :Equilibrium :FixedConcentrationReservoirs
energy|:HeatConduction :EnergyProcesses :EndEnergyProcesses :SurfaceEnergyExchange
management|:ReservoirDemandAllocation :ReservoirOverflowMode :ApplyManagementOptimization
groundwater|:ModelType :Drain
`;

const GROUP_TEXT: Record<ParserGroup, { category: CategoryId; summary: string }> = {
  reading: { category: "operations", summary: "A directive on how Raven reads its input files." },
  option: { category: "operations", summary: "A model, run or output option of the .rvi." },
  system: { category: "operations", summary: "A state-variable option of the .rvi that adds stores to the model." },
  process: { category: "processes", summary: "A line of the :HydrologicProcesses block: a hydrologic process, or a marker of the block." },
  transport: { category: "processes", summary: "A transport command of the .rvi: constituents carried by the water and their processes." },
  energy: { category: "processes", summary: "An energy balance process of the .rvi." },
  management: { category: "operations", summary: "A water management option of the .rvi." },
  groundwater: { category: "operations", summary: "A groundwater model option of the .rvi." },
};

/** What the commands real models use most do, where the group's summary says too little. */
const COMMAND_TEXT: Record<string, string> = {
  ":CustomOutput":
    "Writes one extra output file: a statistic (AVERAGE, MAXIMUM, MINIMUM, RANGE …) of one variable over each DAILY, MONTHLY, YEARLY, WATER_YEARLY or CONTINUOUS period, BY_HRU, BY_BASIN, BY_HRU_GROUP or for the ENTIRE_WATERSHED. Written :CustomOutput {period} {statistic} {variable} {aggregation}.",
  ":OW_Evaporation":
    "The method of potential evapotranspiration over open water (OW_PET), chosen from the same methods as :Evaporation; open-water and lake evaporation use it.",
  ":InterpolationMethod":
    "Another name of :Interpolation: how forcings of the gauges are spread over the HRUs (INTERP_NEAREST_NEIGHBOR, INTERP_AVERAGE_ALL, INTERP_INVERSE_DISTANCE, INTERP_FROM_FILE …).",
  ":MonthlyInterpolationMethod":
    "How values given per month (monthly temperatures, PET or LAI normals) become daily values: MONTHINT_UNIFORM, MONTHINT_LINEAR_FOM, MONTHINT_LINEAR_21 or MONTHINT_LINEAR_MID.",
  ":SWCanopyCorrect":
    "The correction of incoming shortwave radiation for the vegetation canopy (SW_CANOPY_CORR_NONE, SW_CANOPY_CORR_STATIC, SW_CANOPY_CORR_DYNAMIC, SW_CANOPY_CORR_UBCWM).",
  ":PrecipIceptFract":
    "How the fraction of precipitation caught by the canopy is found (PRECIP_ICEPT_USER takes it from the vegetation parameters; PRECIP_ICEPT_LAI, PRECIP_ICEPT_EXPLAI, PRECIP_ICEPT_HEDSTROM … from the leaf area).",
  ":WriteMassBalanceFile": "Also writes the water moved by each process in each time step (the mass balance file).",
  ":LateralEquilibrate":
    "A process that moves water between the HRUs of a group so that one store holds the same depth in each of them. Written :LateralEquilibrate RAVEN_DEFAULT {HRU group} {store} {mixing rate}.",
  ":Abstraction":
    "A process that holds back part of the ponded water in depression storage before it can run off (ABST_PERCENTAGE, ABST_FILL, ABST_SCS, ABST_PDMROF …).",
  ":CapillaryRise": "A process that moves water upward from a deeper soil or groundwater store to a shallower one (CRISE_HBV, CRISE_CONSTANT …).",
  ":LakeEvaporation": "A process that evaporates water from a lake store to the atmosphere at the open-water rate (LAKE_EVAP_BASIC …).",
  ":-->Overflow":
    "A process attached to the one above it: water over a store's capacity spills into another store. Written :-->Overflow RAVEN_DEFAULT {from} {to}.",
  ":-->RedirectFlow": "Sends the flow that the process above sends to one store to another store instead. Written :-->RedirectFlow {store} {new store}.",
  ":-->Conditional": "Lets the process above act only where a condition holds, e.g. :-->Conditional HRU_TYPE IS GLACIER.",
};

/** An entry for each command Raven 4.12 reads that `known` (bare titles) does not have yet. */
function parserCommandEntries(known: ReadonlySet<string>): WikiEntry[] {
  const out: WikiEntry[] = [];
  const seen = new Set(known);
  for (const [group, names] of rows(RAVEN_RVI_COMMANDS) as [ParserGroup, string][]) {
    const g = GROUP_TEXT[group];
    for (const command of names.split(" ")) {
      const bare = command.replace(/^:/, "").toLowerCase();
      if (seen.has(bare)) continue;
      seen.add(bare);
      const text = COMMAND_TEXT[command] ?? g.summary;
      out.push(
        entry(
          `command-${slug(command)}`,
          command,
          g.category,
          firstSentence(text),
          [command, group === "process" ? "process" : "operation", "Raven 4.12"],
          [
            { type: "paragraph", text },
            { type: "kv", rows: [{ label: "Read by", value: "Raven 4.12, in the .rvi" }] },
          ],
        ),
      );
    }
  }
  return out;
}

let catalogue: WikiEntry[] | null = null;

/** Every entry, built on first use and reused afterwards. */
export function wikiCatalogue(): WikiEntry[] {
  if (!catalogue) {
    const described = [
      ...GUIDES,
      ...TEMPLATES,
      ...processEntries(),
      ...rviCommandEntries().filter((e) => e.category === "processes"),
      ...stateEntries(),
      ...otherEntries(),
    ];
    catalogue = [...described, ...parserCommandEntries(new Set(described.map((e) => e.title.replace(/^:/, "").replace(/\s+/g, "").toLowerCase())))];
  }
  return catalogue;
}

export function filterEntries(entries: readonly WikiEntry[], search: string, category: CategoryId | "all"): WikiEntry[] {
  const q = search.trim().toLowerCase();
  return entries.filter(
    (e) => (category === "all" || e.category === category) && (!q || [e.title, e.summary, e.id, ...e.tags].join(" ").toLowerCase().includes(q)),
  );
}

/** The entry to show: the named one, else the first listed, else the first guide, else the first entry. */
export function shownEntry(entries: readonly WikiEntry[], listed: readonly WikiEntry[], id: string | null): WikiEntry | undefined {
  return (id ? entries.find((e) => e.id === id) : undefined) ?? listed[0] ?? entries.find((e) => e.category === "guides") ?? entries[0];
}
