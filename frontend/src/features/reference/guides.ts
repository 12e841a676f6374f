// The reference's guides: how Raven organizes a model and how to work with it here.
import { CATALOG_VERSION, MANUAL_URL, type WikiEntry, type WikiSection } from "./reference-entry";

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

export const GUIDES: WikiEntry[] = [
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
