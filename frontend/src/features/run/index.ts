// Run: starting a run, its pre-run checks, progress and logs.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
