// Calibration: the Calibration page (loaded on demand by the routes), the run
// launcher's setup form, and the form rows and parameter picker that the
// sensitivity setup shares.
export { CalibrationLaunchPanel, CalibrationSetupForm, Field, FormSection, type FooterSlot } from "./setup-form";
export { ParameterPicker, type ParameterToggle } from "./parameter-picker";
