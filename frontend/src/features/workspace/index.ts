// Workspace: a project's columns, its files and results panels, the console,
// the command menu, the run launcher and the keys of a project's pages.
export { CommandMenu } from "./command-menu";
export { ProjectFilesPanel } from "./files-panel";
export { ModelFilesWorkspaceProvider, useModelFilesWorkspace } from "./model-files";
export { ResultsPanel } from "./results-panel";
export { RunConsole } from "./run-console";
export { LauncherFooter, RunLauncherProvider, useOptionalRunLauncher, useRunLauncher } from "./run-launcher";
export { ProjectRunProvider, useProjectRun } from "./run-workflow";
export { WorkspaceProviders } from "./workspace-providers";
