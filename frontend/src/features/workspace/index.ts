// Workspace: a project's columns, its files and results panels and the console.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
