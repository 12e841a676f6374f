// Sensitivity: screening which parameters most influence the fit. The job
// provider that every page of a project shares, and the run launcher's setup;
// the Sensitivity page is loaded on demand by the routes.
export { SensitivityJobProvider, useOptionalSensitivityJob, useSensitivityJob, type SensitivityJobApi } from "./job-provider";
export { SensitivityLaunchPanel } from "./setup-panel";
