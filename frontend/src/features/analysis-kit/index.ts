// The analysis panel kit: the frame, inputs and downloads that the analysis
// views share. Its pure helpers live in lib/analysis-kit.
export { AnalysisPanel, AutoRunContext, downloadCsv, downloadJson, SummaryList, useCsvDelimiter, type AnalysisPanelProps } from "./analysis-panel";
export { CustomValuesInput, NamedTextInput, OptionsNote, ResultSummary } from "./inputs";
export {
  csvDelimiterChar,
  histogramBins,
  isSignificant,
  parseCustomValues,
  readInterval,
  resultCsv,
  selectedPair,
  seriesFromSelection,
  type DataSelection,
  type Interval,
  type Series,
} from "@/lib/analysis-kit";
