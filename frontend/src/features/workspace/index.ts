// Workspace: a project's files and results panels, the console, the command
// menu and the keys of a project's pages. The columns that hold them, with the
// providers and the run launcher, are laid out in layout/.
export { CommandMenu } from "./command-menu";
export { ProjectFilesPanel, type FilesPanelChrome } from "./files-panel";
export { ResultsPanel } from "./results-panel";
export { RunConsole } from "./run-console";
export { WorkspaceKeys } from "./workspace-keys";
