import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderToStaticMarkup } from "react-dom/server";
import { MemoryRouter, Route, Routes } from "react-router";
import { describe, expect, it, vi } from "vitest";
import { modelQueries, projectQueries } from "@/api";
import { TooltipProvider } from "@/components/ui/tooltip";
import { ModelFilesWorkspaceProvider } from "@/hooks/model-files";
import { SettingsDialogContext } from "@/hooks/settings-dialog";
import { ProjectRunProvider } from "@/hooks/run-workflow";
import { validateModelFiles } from "@/lib/model-text";
import ModelLayout from "./model-layout";

// Every readiness check of the model's files, counted.
vi.mock("@/lib/model-text", async (importOriginal) => {
  const actual = await importOriginal<typeof import("@/lib/model-text")>();
  return { ...actual, validateModelFiles: vi.fn(actual.validateModelFiles) };
});

const TEXTS: Record<string, string> = {
  "m.rvi":
    ":StartDate 2000-01-01 00:00:00\n:Duration 10\n:HydrologicProcesses\n  :Precipitation PRECIP_RAVEN ATMOS_PRECIP PONDED_WATER\n:EndHydrologicProcesses\n",
  "m.rvh": ":SubBasins\n:EndSubBasins\n",
};

function layoutPage() {
  const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
  client.setQueryData(projectQueries.detail("p1").queryKey, { id: "p1", name: "m", primary_rvi: "m.rvi" } as never);
  client.setQueryData(
    modelQueries.files("p1").queryKey,
    Object.entries(TEXTS).map(([filename, content]) => ({ filename, content, size: content.length })),
  );
  return renderToStaticMarkup(
    <QueryClientProvider client={client}>
      <SettingsDialogContext.Provider value={{ isOpen: false, openSettings: () => {}, closeSettings: () => {} }}>
        <TooltipProvider>
          <MemoryRouter initialEntries={["/project/p1/layout"]}>
            <Routes>
              <Route
                path="/project/:projectId/layout"
                element={
                  <ModelFilesWorkspaceProvider projectId="p1">
                    <ProjectRunProvider projectId="p1">
                      <ModelLayout />
                    </ProjectRunProvider>
                  </ModelFilesWorkspaceProvider>
                }
              />
            </Routes>
          </MemoryRouter>
        </TooltipProvider>
      </SettingsDialogContext.Provider>
    </QueryClientProvider>,
  );
}

describe("the layout page's readiness check", () => {
  it("runs once for the run workflow and the diagram together", () => {
    vi.mocked(validateModelFiles).mockClear();
    const html = layoutPage();
    expect(html).toContain("Model layout");
    expect(vi.mocked(validateModelFiles)).toHaveBeenCalledTimes(1);
  });
});
