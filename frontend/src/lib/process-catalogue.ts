// The hydrologic processes the .rvi form offers: per process type its label,
// its algorithms and the storages water may leave and reach.

interface ProcessAlgorithm {
  value: string;
  label: string;
  description: string;
}

interface ProcessType {
  type: string;
  /** The command Raven reads for this process in the process list, when it is not `type`. */
  command?: string;
  label: string;
  description: string;
  algorithms: ProcessAlgorithm[];
  defaultFrom: string;
  defaultTo: string;
  from: string[];
  to: string[];
}

const algorithms = (list: [string, string][]): ProcessAlgorithm[] =>
  list.map(([value, description]) => ({ value, label: value === "PRECIP_RAVEN" ? "PRECIP_RAVEN (Standard)" : value, description }));

export const PROCESS_CATALOGUE: ProcessType[] = [
  {
    type: "Precipitation",
    label: "Precipitation",
    description: "Partitions precipitation into rain and snow",
    algorithms: algorithms([
      ["PRECIP_RAVEN", "Standard precipitation partitioning"],
      ["RAINSNOW_DATA", "Use rain/snow from data file"],
      ["RAINSNOW_DINGMAN", "Dingman rain/snow partitioning"],
      ["RAINSNOW_HBV", "HBV rain/snow partitioning"],
      ["RAINSNOW_THRESHOLD", "Temperature threshold method"],
    ]),
    defaultFrom: "ATMOS_PRECIP",
    defaultTo: "PONDED_WATER",
    from: ["ATMOS_PRECIP", "ATMOSPHERE"],
    to: ["PONDED_WATER", "CANOPY", "CANOPY_SNOW", "SNOW"],
  },
  {
    type: "SnowBalance",
    label: "Snow balance",
    description: "Handles snowmelt and sublimation",
    algorithms: algorithms([
      ["SNOBAL_CRHM", "CRHM snow balance"],
      ["SNOBAL_SIMPLE_MELT", "Simple degree-day melt"],
      ["SNOBAL_HBV", "HBV snow routine"],
      ["SNOBAL_GAWSER", "GAWSER snow balance"],
      ["SNOBAL_UBCWM", "UBC Watershed Model snow"],
      ["SNOBAL_HMETS", "HMETS snow balance"],
    ]),
    defaultFrom: "SNOW",
    defaultTo: "PONDED_WATER",
    from: ["SNOW", "SNOW_LIQ"],
    to: ["PONDED_WATER", "ATMOSPHERE", "SNOW_LIQ"],
  },
  {
    type: "Infiltration",
    label: "Infiltration",
    description: "Water infiltration into soil",
    algorithms: algorithms([
      ["INF_HBV", "HBV infiltration"],
      ["INF_VIC", "VIC infiltration"],
      ["INF_GREEN_AMPT", "Green-Ampt infiltration"],
      ["INF_GA_SIMPLE", "Simplified Green-Ampt"],
      ["INF_RATIONAL", "Rational method"],
      ["INF_SCS", "SCS Curve Number method"],
      ["INF_PRMS", "PRMS infiltration"],
      ["INF_HMETS", "HMETS infiltration"],
    ]),
    defaultFrom: "PONDED_WATER",
    defaultTo: "SOIL[0]",
    from: ["PONDED_WATER", "SURFACE_WATER", "DEPRESSION"],
    to: ["SOIL[0]", "SOIL[1]", "GROUNDWATER"],
  },
  {
    type: "Percolation",
    label: "Percolation",
    description: "Downward movement between soil layers",
    algorithms: algorithms([
      ["PERC_LINEAR", "Linear percolation"],
      ["PERC_POWER_LAW", "Power law percolation"],
      ["PERC_PRMS", "PRMS percolation"],
      ["PERC_GAWSER", "GAWSER percolation"],
      ["PERC_CONSTANT", "Constant rate percolation"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SOIL[1]",
    from: ["SOIL[0]", "SOIL[1]", "SOIL[2]"],
    to: ["SOIL[1]", "SOIL[2]", "GROUNDWATER"],
  },
  {
    type: "Baseflow",
    label: "Baseflow",
    description: "Groundwater discharge to stream",
    algorithms: algorithms([
      ["BASE_LINEAR", "Linear baseflow"],
      ["BASE_POWER_LAW", "Power law baseflow"],
      ["BASE_VIC", "VIC baseflow"],
      ["BASE_TOPMODEL", "TOPMODEL baseflow"],
      ["BASE_THRESH_POWER", "Threshold power law"],
      ["BASE_THRESH_STOR", "Threshold storage"],
    ]),
    defaultFrom: "SOIL[1]",
    defaultTo: "SURFACE_WATER",
    from: ["SOIL[1]", "SOIL[2]", "GROUNDWATER"],
    to: ["SURFACE_WATER", "CONVOLUTION[0]", "CONVOLUTION[1]"],
  },
  {
    type: "Overflow",
    label: "Overflow",
    description: "Overflow when storage exceeds capacity",
    algorithms: algorithms([
      ["OVERFLOW_RAVEN", "Raven overflow (capacity-based)"],
      ["OVERFLOW_LINEAR", "Linear overflow"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SURFACE_WATER",
    from: ["SOIL[0]", "DEPRESSION", "WETLAND"],
    to: ["SURFACE_WATER", "PONDED_WATER", "CONVOLUTION[0]"],
  },
  {
    type: "Evaporation",
    // Raven reads `:Evaporation` as the model's PET method, wherever it stands.
    command: "OpenWaterEvaporation",
    label: "Open water evaporation",
    description: "Evaporation from open water surfaces",
    algorithms: algorithms([
      ["OPEN_WATER_EVAP", "Open water evaporation"],
      ["LAKE_EVAP", "Lake evaporation"],
      ["PET_PENMAN_MONTEITH", "Penman-Monteith PET"],
      ["PET_PRIESTLEY_TAYLOR", "Priestley-Taylor PET"],
      ["PET_HARGREAVES", "Hargreaves PET"],
    ]),
    defaultFrom: "PONDED_WATER",
    defaultTo: "ATMOSPHERE",
    from: ["PONDED_WATER", "SURFACE_WATER", "LAKE_STORAGE", "DEPRESSION"],
    to: ["ATMOSPHERE"],
  },
  {
    type: "SoilEvaporation",
    label: "Soil evaporation",
    description: "Evaporation from soil layers",
    algorithms: algorithms([
      ["SOILEVAP_HBV", "HBV soil evaporation"],
      ["SOILEVAP_VIC", "VIC soil evaporation"],
      ["SOILEVAP_SEQUEN", "Sequential soil evaporation"],
      ["SOILEVAP_ROOT", "Root-weighted soil evaporation"],
      ["SOILEVAP_TOPMODEL", "TOPMODEL soil evaporation"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "ATMOSPHERE",
    from: ["SOIL[0]", "SOIL[1]", "SOIL[2]"],
    to: ["ATMOSPHERE"],
  },
  {
    type: "Interflow",
    label: "Interflow",
    description: "Lateral subsurface flow",
    algorithms: algorithms([
      ["INTERFLOW_PRMS", "PRMS interflow"],
      ["INTERFLOW_LINEAR", "Linear interflow"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SURFACE_WATER",
    from: ["SOIL[0]", "SOIL[1]"],
    to: ["SURFACE_WATER", "CONVOLUTION[0]"],
  },
  {
    type: "CanopyEvaporation",
    label: "Canopy evaporation",
    description: "Evaporation of intercepted water from canopy",
    algorithms: algorithms([
      ["CANEVP_ALL", "All intercepted water evaporates"],
      ["CANEVP_MAXIMUM", "Maximum rate evaporation"],
      ["CANEVP_RUTTER", "Rutter model"],
    ]),
    defaultFrom: "CANOPY",
    defaultTo: "ATMOSPHERE",
    from: ["CANOPY", "CANOPY_SNOW"],
    to: ["ATMOSPHERE"],
  },
  {
    type: "CanopyDrip",
    label: "Canopy drip",
    description: "Drip of water from canopy to ground",
    algorithms: algorithms([
      ["CANDRIP_RUTTER", "Rutter canopy drip"],
      ["CANDRIP_SLOWDRAIN", "Slow drainage model"],
    ]),
    defaultFrom: "CANOPY",
    defaultTo: "PONDED_WATER",
    from: ["CANOPY", "CANOPY_SNOW"],
    to: ["PONDED_WATER", "SNOW"],
  },
  {
    type: "Sublimation",
    label: "Snow sublimation",
    description: "Direct snow sublimation to atmosphere",
    algorithms: algorithms([
      ["SUBLIM_SVERDRUP", "Sverdrup sublimation"],
      ["SUBLIM_KUZMIN", "Kuzmin sublimation"],
      ["SUBLIM_PBSM", "Prairie Blowing Snow Model"],
    ]),
    defaultFrom: "SNOW",
    defaultTo: "ATMOSPHERE",
    from: ["SNOW", "CANOPY_SNOW"],
    to: ["ATMOSPHERE"],
  },
  {
    type: "SnowRefreeze",
    label: "Snow refreeze",
    description: "Refreezing of liquid water in snowpack",
    algorithms: algorithms([
      ["FREEZE_DEGREE_DAY", "Degree-day refreeze"],
      ["FREEZE_POTMELT", "Potential melt-based refreeze"],
    ]),
    defaultFrom: "SNOW_LIQ",
    defaultTo: "SNOW",
    from: ["SNOW_LIQ"],
    to: ["SNOW"],
  },
];

/** The storages offered for a process type outside the catalogue. */
export const STORAGE_COMPARTMENTS = [
  "ATMOSPHERE",
  "ATMOS_PRECIP",
  "PONDED_WATER",
  "SURFACE_WATER",
  "SOIL[0]",
  "SOIL[1]",
  "SOIL[2]",
  "GROUNDWATER",
  "SNOW",
  "SNOW_LIQ",
  "CANOPY",
  "CANOPY_SNOW",
  "GLACIER",
  "GLACIER_ICE",
  "DEPRESSION",
  "WETLAND",
  "LAKE_STORAGE",
  "CONVOLUTION[0]",
  "CONVOLUTION[1]",
];

/** The catalogue entry of a process command word (its type or its Raven command). */
export const processType = (word: string): ProcessType | undefined => PROCESS_CATALOGUE.find((p) => p.type === word || p.command === word);

/** The word a process line of this type is written with. */
export const processCommand = (t: ProcessType): string => t.command ?? t.type;

/** A number the form offers for an algorithm, in °C with steps of 0.1. */
interface AlgorithmParameter {
  name: string;
  label: string;
  defaultValue: number;
  min: number;
  max: number;
  required: boolean;
  help: string;
}

export const ALGORITHM_PARAMETERS: Record<string, AlgorithmParameter[]> = {
  PRECIP_RAVEN: [
    {
      name: "rain_snow_temp",
      label: "Rain/Snow Temperature Threshold",
      defaultValue: 0,
      min: -10,
      max: 10,
      required: true,
      help: "Temperature threshold for rain vs snow. Below this temperature, precipitation falls as snow.",
    },
    {
      name: "rain_snow_delta",
      label: "Rain/Snow Transition Range",
      defaultValue: 2,
      min: 0,
      max: 10,
      required: false,
      help: "Temperature range over which precipitation transitions from all snow to all rain.",
    },
  ],
  RAINSNOW_DINGMAN: [
    {
      name: "temp_snow",
      label: "Snow temperature",
      defaultValue: -2,
      min: -10,
      max: 5,
      required: true,
      help: "Temperature below which all precipitation is snow.",
    },
    {
      name: "temp_rain",
      label: "Rain temperature",
      defaultValue: 2,
      min: -5,
      max: 10,
      required: true,
      help: "Temperature above which all precipitation is rain.",
    },
  ],
  RAINSNOW_HBV: [
    { name: "tt", label: "Threshold Temperature (TT)", defaultValue: 0, min: -5, max: 5, required: true, help: "HBV threshold temperature parameter." },
    {
      name: "ttint",
      label: "Temperature Interval (TTINT)",
      defaultValue: 2,
      min: 0,
      max: 5,
      required: true,
      help: "HBV temperature interval for mixed precipitation.",
    },
  ],
  RAINSNOW_THRESHOLD: [
    {
      name: "threshold_temp",
      label: "Threshold temperature",
      defaultValue: 0,
      min: -10,
      max: 10,
      required: true,
      help: "Simple threshold temperature. Below = snow, above = rain.",
    },
  ],
};

const KEEP_CAPITAL = new Set(["Raven", "Ostrich", "Gregorian", "Julian", "Oudin", "Hargreaves", "Priestley", "Taylor", "Penman", "Monteith", "Hamon", "Sobol"]);

/** A label in sentence case: later words made of one capital and small letters are lowered, names aside. */
export function sentenceCase(label: string): string {
  let first = true;
  return label.replace(/\S+/g, (word) => {
    if (first) {
      first = false;
      return word;
    }
    return /^[A-Z][a-z]+$/.test(word) && !KEEP_CAPITAL.has(word) ? word.toLowerCase() : word;
  });
}
