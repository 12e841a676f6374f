// The analysis panel kit: the frame, inputs and downloads that the analysis
// views share. Its pure helpers live in lib/analysis-kit.
export { AnalysisPanel, AutoRunContext, downloadCsv, downloadJson, SummaryList, useCsvDelimiter } from "./analysis-panel";
export { KitSection } from "./kit-section";
export { CustomValuesInput, NamedTextInput, OptionsNote, ResultRows } from "./inputs";
export { intervalFromResult, pairValues, histogramBins, parseCustomValues, seriesFromSelection, type PairValues, type Series } from "@/lib/analysis-kit";
