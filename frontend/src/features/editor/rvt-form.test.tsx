import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { renderToStaticMarkup } from "react-dom/server";
import { MemoryRouter } from "react-router";
import { describe, expect, it } from "vitest";
import { TooltipProvider } from "@/components/ui/tooltip";
import tb0Rvt from "../../../../tests/data/shapes/tb0-forcing/raven-gr4j-salmon.rvt?raw";
import { RvtVisualForm } from "./rvt-form";
import { parityOf } from "./visual-forms";

const render = (text: string) =>
  renderToStaticMarkup(
    <QueryClientProvider client={new QueryClient()}>
      <TooltipProvider>
        <MemoryRouter>
          <RvtVisualForm text={text} readOnly={false} projectId="p1" onChange={() => {}} onFlush={() => {}} />
        </MemoryRouter>
      </TooltipProvider>
    </QueryClientProvider>,
  );

describe("the .rvt form of a model whose forcing is a .tb0", () => {
  it("shows the series as read from the linked files, not as an empty table to fill", () => {
    const html = render(tb0Rvt);
    expect(html).toContain('data-testid="redirected-series"');
    expect(html).toContain("data obs/Salmon forcing.tb0");
    expect(html).toContain("data_obs/Salmon-River-Near-Prince-George_Qobs_daily.rvt");
    expect(html).not.toContain("No data points");
    // Its gauge names the .tb0 as its data file, with a link to open it.
    expect(html).toContain(`/project/p1/file/${encodeURIComponent("data obs/Salmon forcing.tb0")}`);
    // The form writes only the values changed, so the link stays as written.
    expect(parityOf("rvt", tb0Rvt).canWrite).toBe(true);
  });
});
