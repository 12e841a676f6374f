// Data import: the import wizard, data previews, quality and attaching data to the model.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
