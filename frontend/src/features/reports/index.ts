// Reports: building, previewing, creating and managing a project's reports.
// Other areas import its views through this file.
export { ReportsView } from "./reports-view";
