// Sensitivity: screening which parameters most influence the fit. The run
// launcher's setup; the Sensitivity page is loaded on demand by the routes, and
// the job that every page of a project shares lives in hooks/sensitivity-job.
export { SensitivityLaunchPanel } from "./setup-panel";
