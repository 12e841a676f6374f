// Reference entries of forcings, model operations, HRU types and subbasin parameters.
import { entry, firstSentence, rows, slug, type WikiEntry } from "./reference-entry";
import { rviCommandEntries } from "./rvi-command-entries";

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

export function otherEntries(): WikiEntry[] {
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
