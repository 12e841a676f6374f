// Scenarios: scenario batches, comparisons, spread and stress tests.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
