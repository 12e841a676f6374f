// Editor: the model file editor with its source and visual modes. Other areas
// import it through this file.
export { ModelEditorEntry, ModelFileEditor } from "./model-config";
export { ModelSetupOverview } from "./model-setup";
export { useProjectWorkflow } from "./project-workflow";
