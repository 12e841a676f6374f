// Editor: the model file editor with its source and visual modes. Other areas
// import it through this file.
// The file editor's pages are loaded on demand (the route table imports
// "./model-config" itself); the setup page comes with the interface.
export { ModelSetupOverview } from "./model-setup";
