import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { modelQueries } from ".";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the model-file list of a project", () => {
  it("reads the model's own texts only, not the forcing nor the hundred observation files its .rvt redirects to", async () => {
    const obs = Array.from({ length: 100 }, (_, i) => `data_obs/flow_${i + 1}.rvt`);
    const listed = ["model.rvi", "model.rvp", "model.rvh", "model.rvt", "forcing.rvt", "res/lower_reservoir.rvh", ...obs, "logo.png"];
    const texts: Record<string, string> = {
      "model.rvi": ":StartDate 2000-01-01 00:00:00\n",
      "model.rvt": ":RedirectToFile forcing.rvt\n" + obs.map((o) => `:RedirectToFile ${o}\n`).join(""),
      "forcing.rvt": ":MultiData\n:EndMultiData\n",
    };
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      const path = decodeURIComponent(new URL(url).pathname);
      asked.push(path);
      const file = path.replace("/api/models/p1/files/", "");
      const body =
        path === "/api/models/p1/files"
          ? listed.map((filename) => ({ filename, size: 10, modified_at: "2026-01-01T00:00:00Z" }))
          : path === "/api/projects/p1"
            ? { id: "p1", name: "basin", primary_rvi: "model.rvi" }
            : { filename: file, content: texts[file] ?? "" };
      return new Response(JSON.stringify(body), { status: 200 });
    });
    const files = await new QueryClient().fetchQuery(modelQueries.files("p1"));
    const read = asked.filter((p) => p.startsWith("/api/models/p1/files/")).map((p) => p.slice("/api/models/p1/files/".length));
    expect(read.sort()).toEqual(["model.rvh", "model.rvi", "model.rvp", "model.rvt"]);
    expect(files.map((f) => f.filename)).toEqual(listed);
    const byName = new Map(files.map((f) => [f.filename, f]));
    expect(byName.get("model.rvt")?.content).toBe(texts["model.rvt"]);
    expect(byName.get("model.rvp")).toMatchObject({ content: "", deferred: false });
    expect(byName.get("data_obs/flow_7.rvt")).toMatchObject({ deferred: true });
    expect("content" in byName.get("data_obs/flow_7.rvt")!).toBe(false);
    expect(byName.get("res/lower_reservoir.rvh")?.deferred).toBe(true);
    expect(byName.get("logo.png")).toMatchObject({ loadError: "Binary files are not loaded as model text" });
  });
});
