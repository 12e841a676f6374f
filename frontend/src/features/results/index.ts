// Results: hydrographs, fit, output files, diagnostics and the results panel.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
