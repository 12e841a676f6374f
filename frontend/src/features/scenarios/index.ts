// Scenarios: the new-scenario dialog, batches, the scenario list and the
// comparison, spread and stress-test views. The run launcher's form is
// exported here; the scenarios page is loaded on demand by the routes.
export { ScenarioRunForm } from "./batch-panel";
