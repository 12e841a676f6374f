// Results: hydrographs, fit, output files, diagnostics and the results panel.
// Other areas import its views through this file.
export { default as ResultsPage } from "./results-page";
