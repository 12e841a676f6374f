// Data import: the import wizard and the data file page. Other areas import
// them through this file.
export { DataImportWizard } from "./import-wizard";
