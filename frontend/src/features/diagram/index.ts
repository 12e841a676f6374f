// Diagram: the interactive conceptual diagram of the model (the Model layout page).
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
