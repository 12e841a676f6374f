// Every command a model's .rvi may carry beyond the catalogue's processes and
// operations: model options (category operations) and hydrologic processes the
// visual editor does not offer (category processes). Written from what Raven
// 4.12 reads for each command.
import { entry, slug, type WikiEntry, type WikiSection } from "./reference-entry";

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
