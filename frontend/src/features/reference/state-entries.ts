// Reference entries of Raven's state variables and storage compartments.
import { STORAGE_COMPARTMENTS } from "@/lib/process-catalogue";
import { entry, rows, slug, type WikiEntry } from "./reference-entry";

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

export const storageNote = (name: string) => STORAGE_NOTES[name] ?? `Storage / state token used on process from/to lines (${name}).`;

export function stateEntries(): WikiEntry[] {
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
