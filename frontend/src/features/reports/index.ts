// Reports: generating, previewing and downloading reports.
// Nothing is built yet. Its views and their hooks go in this folder; other areas
// import them through this file.
export {};
