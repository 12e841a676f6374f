// What every page of a project shares, outermost first: the model files, the
// run workflow, the sensitivity job and the run launcher, with the keys of a
// project's pages.
import type * as React from "react";
import { SensitivityJobProvider } from "@/features/sensitivity";
import { ModelFilesWorkspaceProvider } from "./model-files";
import { RunLauncherProvider } from "./run-launcher";
import { ProjectRunProvider } from "./run-workflow";
import { WorkspaceKeys } from "./workspace-keys";

export function WorkspaceProviders({ projectId, children }: { projectId: string; children?: React.ReactNode }) {
  return (
    <ModelFilesWorkspaceProvider projectId={projectId}>
      <ProjectRunProvider projectId={projectId}>
        <SensitivityJobProvider projectId={projectId}>
          <RunLauncherProvider projectId={projectId}>
            <WorkspaceKeys />
            {children}
          </RunLauncherProvider>
        </SensitivityJobProvider>
      </ProjectRunProvider>
    </ModelFilesWorkspaceProvider>
  );
}
