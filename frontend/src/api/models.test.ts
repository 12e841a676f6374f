import { QueryClient } from "@tanstack/react-query";
import { afterEach, describe, expect, it, vi } from "vitest";
import { modelQueries } from ".";

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the model-file list of a project", () => {
  it("reads no file's text: each text file is listed with its size and time, to be read when a view asks for it", async () => {
    const obs = Array.from({ length: 100 }, (_, i) => `data_obs/flow_${i + 1}.rvt`);
    const listed = ["model.rvi", "model.rvp", "model.rvh", "model.rvt", "forcing.rvt", "res/lower_reservoir.rvh", ...obs, "logo.png"];
    const asked: string[] = [];
    vi.stubGlobal("fetch", async (url: string) => {
      const path = decodeURIComponent(new URL(url).pathname);
      asked.push(path);
      const body = path === "/api/models/p1/files" ? listed.map((filename) => ({ filename, size: 10, modified_at: "2026-01-01T00:00:00Z" })) : {};
      return new Response(JSON.stringify(body), { status: 200 });
    });
    const files = await new QueryClient().fetchQuery(modelQueries.files("p1"));
    expect(asked).toEqual(["/api/models/p1/files"]);
    expect(files.map((f) => f.filename)).toEqual(listed);
    const byName = new Map(files.map((f) => [f.filename, f]));
    expect(byName.get("model.rvt")).toMatchObject({ size: 10, modified_at: "2026-01-01T00:00:00Z", deferred: true });
    expect("content" in byName.get("data_obs/flow_7.rvt")!).toBe(false);
    expect(byName.get("logo.png")).toMatchObject({ loadError: "Binary files are not loaded as model text" });
  });
});
