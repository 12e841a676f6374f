// The analysis panel kit: the frame, inputs and downloads that the analysis
// views share. Its pure helpers live in lib/analysis-kit.
export { AnalysisPanel, AutoRunContext, downloadCsv, downloadJson, SummaryList, useCsvDelimiter, type AnalysisPanelProps } from "./analysis-panel";
export { KitSection } from "./kit-section";
export { CustomValuesInput, NamedTextInput, OptionsNote, ResultRows } from "./inputs";
export {
  csvDelimiter,
  flattenForCsv,
  intervalFromResult,
  isRavenBlank,
  pairValues,
  histogramBins,
  isSignificant,
  parseCustomValues,
  resultCsv,
  selectedPair,
  seriesFromSelection,
  type DataSelection,
  type Interval,
  type PairValues,
  type Series,
} from "@/lib/analysis-kit";
