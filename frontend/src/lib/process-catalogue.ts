// Raven's hydrologic processes as the interface offers them: each type with its
// algorithms, default connection and allowed source and destination stores.

export interface CatalogueParameter {
  name: string;
  label: string;
  default: number;
  min: number;
  max: number;
  step: number;
  unit: string;
  required: boolean;
  help: string;
}

export interface CatalogueAlgorithm {
  value: string;
  label: string;
  description: string;
  parameters?: CatalogueParameter[];
}

export interface CatalogueProcess {
  type: string;
  label: string;
  description: string;
  algorithms: CatalogueAlgorithm[];
  defaultFrom: string;
  defaultTo: string;
  allowedFrom: string[];
  allowedTo: string[];
}

const p = (name: string, label: string, def: number, min: number, max: number, required: boolean, help: string): CatalogueParameter => ({
  name,
  label,
  default: def,
  min,
  max,
  step: 0.1,
  unit: "°C",
  required,
  help,
});

const algos = (list: [string, string, CatalogueParameter[]?][]): CatalogueAlgorithm[] =>
  list.map(([value, description, parameters]) => ({ value, label: value === "PRECIP_RAVEN" ? "PRECIP_RAVEN (Standard)" : value, description, ...(parameters ? { parameters } : {}) }));

export const PROCESS_CATALOGUE: CatalogueProcess[] = [
  {
    type: "Precipitation",
    label: "Precipitation",
    description: "Partitions precipitation into rain and snow",
    algorithms: algos([
      [
        "PRECIP_RAVEN",
        "Standard precipitation partitioning",
        [
          p("rain_snow_temp", "Rain/Snow Temperature Threshold", 0, -10, 10, true, "Temperature threshold for rain vs snow. Below this temperature, precipitation falls as snow."),
          p("rain_snow_delta", "Rain/Snow Transition Range", 2, 0, 10, false, "Temperature range over which precipitation transitions from all snow to all rain."),
        ],
      ],
      ["RAINSNOW_DATA", "Use rain/snow from data file"],
      [
        "RAINSNOW_DINGMAN",
        "Dingman rain/snow partitioning",
        [p("temp_snow", "Snow temperature", -2, -10, 5, true, "Temperature below which all precipitation is snow."), p("temp_rain", "Rain temperature", 2, -5, 10, true, "Temperature above which all precipitation is rain.")],
      ],
      [
        "RAINSNOW_HBV",
        "HBV rain/snow partitioning",
        [p("tt", "Threshold Temperature (TT)", 0, -5, 5, true, "HBV threshold temperature parameter."), p("ttint", "Temperature Interval (TTINT)", 2, 0, 5, true, "HBV temperature interval for mixed precipitation.")],
      ],
      ["RAINSNOW_THRESHOLD", "Temperature threshold method", [p("threshold_temp", "Threshold temperature", 0, -10, 10, true, "Simple threshold temperature. Below = snow, above = rain.")]],
    ]),
    defaultFrom: "ATMOS_PRECIP",
    defaultTo: "PONDED_WATER",
    allowedFrom: ["ATMOS_PRECIP", "ATMOSPHERE"],
    allowedTo: ["PONDED_WATER", "CANOPY", "CANOPY_SNOW", "SNOW"],
  },
  {
    type: "SnowBalance",
    label: "Snow balance",
    description: "Handles snowmelt and sublimation",
    algorithms: algos([
      ["SNOBAL_CRHM", "CRHM snow balance"],
      ["SNOBAL_SIMPLE_MELT", "Simple degree-day melt"],
      ["SNOBAL_HBV", "HBV snow routine"],
      ["SNOBAL_GAWSER", "GAWSER snow balance"],
      ["SNOBAL_UBCWM", "UBC Watershed Model snow"],
      ["SNOBAL_HMETS", "HMETS snow balance"],
    ]),
    defaultFrom: "SNOW",
    defaultTo: "PONDED_WATER",
    allowedFrom: ["SNOW", "SNOW_LIQ"],
    allowedTo: ["PONDED_WATER", "ATMOSPHERE", "SNOW_LIQ"],
  },
  {
    type: "Infiltration",
    label: "Infiltration",
    description: "Water infiltration into soil",
    algorithms: algos([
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
    allowedFrom: ["PONDED_WATER", "SURFACE_WATER", "DEPRESSION"],
    allowedTo: ["SOIL[0]", "SOIL[1]", "GROUNDWATER"],
  },
  {
    type: "Percolation",
    label: "Percolation",
    description: "Downward movement between soil layers",
    algorithms: algos([
      ["PERC_LINEAR", "Linear percolation"],
      ["PERC_POWER_LAW", "Power law percolation"],
      ["PERC_PRMS", "PRMS percolation"],
      ["PERC_GAWSER", "GAWSER percolation"],
      ["PERC_CONSTANT", "Constant rate percolation"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SOIL[1]",
    allowedFrom: ["SOIL[0]", "SOIL[1]", "SOIL[2]"],
    allowedTo: ["SOIL[1]", "SOIL[2]", "GROUNDWATER"],
  },
  {
    type: "Baseflow",
    label: "Baseflow",
    description: "Groundwater discharge to stream",
    algorithms: algos([
      ["BASE_LINEAR", "Linear baseflow"],
      ["BASE_POWER_LAW", "Power law baseflow"],
      ["BASE_VIC", "VIC baseflow"],
      ["BASE_TOPMODEL", "TOPMODEL baseflow"],
      ["BASE_THRESH_POWER", "Threshold power law"],
      ["BASE_THRESH_STOR", "Threshold storage"],
    ]),
    defaultFrom: "SOIL[1]",
    defaultTo: "SURFACE_WATER",
    allowedFrom: ["SOIL[1]", "SOIL[2]", "GROUNDWATER"],
    allowedTo: ["SURFACE_WATER", "CONVOLUTION[0]", "CONVOLUTION[1]"],
  },
  {
    type: "Overflow",
    label: "Overflow",
    description: "Overflow when storage exceeds capacity",
    algorithms: algos([
      ["OVERFLOW_RAVEN", "Raven overflow (capacity-based)"],
      ["OVERFLOW_LINEAR", "Linear overflow"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SURFACE_WATER",
    allowedFrom: ["SOIL[0]", "DEPRESSION", "WETLAND"],
    allowedTo: ["SURFACE_WATER", "PONDED_WATER", "CONVOLUTION[0]"],
  },
  {
    type: "Evaporation",
    label: "Open water evaporation",
    description: "Evaporation from open water surfaces",
    algorithms: algos([
      ["OPEN_WATER_EVAP", "Open water evaporation"],
      ["LAKE_EVAP", "Lake evaporation"],
      ["PET_PENMAN_MONTEITH", "Penman-Monteith PET"],
      ["PET_PRIESTLEY_TAYLOR", "Priestley-Taylor PET"],
      ["PET_HARGREAVES", "Hargreaves PET"],
    ]),
    defaultFrom: "PONDED_WATER",
    defaultTo: "ATMOSPHERE",
    allowedFrom: ["PONDED_WATER", "SURFACE_WATER", "LAKE_STORAGE", "DEPRESSION"],
    allowedTo: ["ATMOSPHERE"],
  },
  {
    type: "SoilEvaporation",
    label: "Soil evaporation",
    description: "Evaporation from soil layers",
    algorithms: algos([
      ["SOILEVAP_HBV", "HBV soil evaporation"],
      ["SOILEVAP_VIC", "VIC soil evaporation"],
      ["SOILEVAP_SEQUEN", "Sequential soil evaporation"],
      ["SOILEVAP_ROOT", "Root-weighted soil evaporation"],
      ["SOILEVAP_TOPMODEL", "TOPMODEL soil evaporation"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "ATMOSPHERE",
    allowedFrom: ["SOIL[0]", "SOIL[1]", "SOIL[2]"],
    allowedTo: ["ATMOSPHERE"],
  },
  {
    type: "Interflow",
    label: "Interflow",
    description: "Lateral subsurface flow",
    algorithms: algos([
      ["INTERFLOW_PRMS", "PRMS interflow"],
      ["INTERFLOW_LINEAR", "Linear interflow"],
    ]),
    defaultFrom: "SOIL[0]",
    defaultTo: "SURFACE_WATER",
    allowedFrom: ["SOIL[0]", "SOIL[1]"],
    allowedTo: ["SURFACE_WATER", "CONVOLUTION[0]"],
  },
  {
    type: "CanopyEvaporation",
    label: "Canopy evaporation",
    description: "Evaporation of intercepted water from canopy",
    algorithms: algos([
      ["CANEVP_ALL", "All intercepted water evaporates"],
      ["CANEVP_MAXIMUM", "Maximum rate evaporation"],
      ["CANEVP_RUTTER", "Rutter model"],
    ]),
    defaultFrom: "CANOPY",
    defaultTo: "ATMOSPHERE",
    allowedFrom: ["CANOPY", "CANOPY_SNOW"],
    allowedTo: ["ATMOSPHERE"],
  },
  {
    type: "CanopyDrip",
    label: "Canopy drip",
    description: "Drip of water from canopy to ground",
    algorithms: algos([
      ["CANDRIP_RUTTER", "Rutter canopy drip"],
      ["CANDRIP_SLOWDRAIN", "Slow drainage model"],
    ]),
    defaultFrom: "CANOPY",
    defaultTo: "PONDED_WATER",
    allowedFrom: ["CANOPY", "CANOPY_SNOW"],
    allowedTo: ["PONDED_WATER", "SNOW"],
  },
  {
    type: "Sublimation",
    label: "Snow sublimation",
    description: "Direct snow sublimation to atmosphere",
    algorithms: algos([
      ["SUBLIM_SVERDRUP", "Sverdrup sublimation"],
      ["SUBLIM_KUZMIN", "Kuzmin sublimation"],
      ["SUBLIM_PBSM", "Prairie Blowing Snow Model"],
    ]),
    defaultFrom: "SNOW",
    defaultTo: "ATMOSPHERE",
    allowedFrom: ["SNOW", "CANOPY_SNOW"],
    allowedTo: ["ATMOSPHERE"],
  },
  {
    type: "SnowRefreeze",
    label: "Snow refreeze",
    description: "Refreezing of liquid water in snowpack",
    algorithms: algos([
      ["FREEZE_DEGREE_DAY", "Degree-day refreeze"],
      ["FREEZE_POTMELT", "Potential melt-based refreeze"],
    ]),
    defaultFrom: "SNOW_LIQ",
    defaultTo: "SNOW",
    allowedFrom: ["SNOW_LIQ"],
    allowedTo: ["SNOW"],
  },
];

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
