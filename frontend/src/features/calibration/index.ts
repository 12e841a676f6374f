// Calibration: the Calibration page (loaded on demand by the routes) and the
// run launcher's setup form.
export { CalibrationLaunchPanel } from "./setup-form";
