// Results: hydrographs, fit, output files, diagnostics and the reports built
// from them. Other areas import its views through this file.
export { default as ResultsPage } from "./results-page";
