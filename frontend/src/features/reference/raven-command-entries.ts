// The command names Raven 4.12's .rvi reader accepts, by the part of the file
// they belong to, so that every command of a real model has an entry; the
// commands described in rvi-command-entries.ts keep their own entries.
import { entry, firstSentence, rows, slug, type CategoryId, type WikiEntry } from "./reference-entry";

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
export function parserCommandEntries(known: ReadonlySet<string>): WikiEntry[] {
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
