// What every page of a project shares, outermost first: the model files, the
// run workflow, the sensitivity job and the run launcher, with the keys of a
// project's pages.
import type * as React from "react";
import { SensitivityJobProvider } from "@/hooks/sensitivity-job";
import { ModelFilesWorkspaceProvider } from "@/hooks/model-files";
import { RunLauncherProvider } from "./run-launcher";
import { ProjectRunProvider } from "@/hooks/run-workflow";
import { WorkspaceKeys } from "@/features/workspace";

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
