// Statistics: frequency, trend and uncertainty analyses of the series.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
