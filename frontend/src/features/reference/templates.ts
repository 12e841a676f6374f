// The reference's entries of the model templates.
import { PROCESS_CATALOGUE } from "@/lib/process-catalogue";
import { MANUAL_URL, slug, type WikiEntry } from "./reference-entry";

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

export const TEMPLATES: WikiEntry[] = [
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
