// Projects: the dashboard at "/" with the project list, creating, opening and removing projects.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
