// Editor: the model setup page and the source and visual editors of the model files.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
