// Calibration: setting up, following and applying calibrations with Ostrich.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
