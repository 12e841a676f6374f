// Reference entries of the catalogue's hydrologic processes and their algorithms.
import { ALGORITHM_PARAMETERS, PROCESS_CATALOGUE } from "@/lib/process-catalogue";
import { entry, firstSentence, slug, type WikiEntry, type WikiSection } from "./reference-entry";
import { storageNote } from "./state-entries";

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

const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function processEntries(): WikiEntry[] {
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
