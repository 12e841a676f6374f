import { QueryClient } from "@tanstack/react-query";
import { matchRoutes } from "react-router";
import { afterEach, describe, expect, it, vi } from "vitest";
import {
  activeProjectPage,
  dataFilePath,
  isResultsView,
  modelFilePath,
  pageManagesOwnScroll,
  projectIdFromPath,
  projectPagePath,
  resultsViewPath,
  windowTitleForPath,
  workspaceLocation,
} from "@/lib/project-pages";
import { preloadFirstPage, ROUTES } from "./RouteTable";

const matched = (path: string) => (matchRoutes(ROUTES, path) ?? []).map((m) => m.route.path ?? (m.route.index ? "(index)" : "")).join(" > ");

describe("route table", () => {
  it.each([
    ["/", "/"],
    ["/settings", "/settings"],
    ["/project/p1", "/project/:projectId > (index)"],
    ["/project/p1/", "/project/:projectId > (index)"],
    ["/project/p1/config", "/project/:projectId > config"],
    ["/project/p1/config/", "/project/:projectId > config"],
    ["/project/p1/config/editor", "/project/:projectId > config/editor"],
    ["/project/p1/file/model.rvi", "/project/:projectId > file/:filename"],
    ["/project/p1/data/x.csv", "/project/:projectId > data/:name"],
    ["/project/p1/data", "/project/:projectId > data"],
    ["/project/p1/results", "/project/:projectId > results"],
    ["/project/p1/results/anything", "/project/:projectId > results/:view"],
    ["/project/p1/results/fit/more", "/project/:projectId > *"],
    ["/project/p1/file", "/project/:projectId > *"],
    ["/project/p1/unknown", "/project/:projectId > *"],
    ["/project", "*"],
    ["/elsewhere", "*"],
  ])("%s matches %s", (path, expected) => {
    expect(matched(path)).toBe(expected);
  });

  it("decodes path parameters for the pages", () => {
    const m = matchRoutes(ROUTES, "/project/p1/file/my%20model%23.rvi");
    expect(m?.at(-1)?.params.filename).toBe("my model#.rvi");
  });
});

describe("address builders", () => {
  it("builds project, results, file and data addresses", () => {
    expect(projectPagePath("p1", "results")).toBe("/project/p1/results");
    expect(projectPagePath("p1", "nope")).toBe("/project/p1");
    expect(resultsViewPath("p1")).toBe("/project/p1/results");
    expect(resultsViewPath("p1", "hydrographs")).toBe("/project/p1/results");
    expect(resultsViewPath("p1", "fit")).toBe("/project/p1/results/fit");
    expect(modelFilePath("p1", "my model#.rvi")).toBe("/project/p1/file/my%20model%23.rvi");
    expect(dataFilePath("p1", "a/b.csv")).toBe("/project/p1/data/a%2Fb.csv");
    expect(isResultsView("reports")).toBe(true);
    expect(isResultsView("hydrograph")).toBe(false);
  });

  it.each([
    ["/project/p1/results/fit", "results"],
    ["/project/p1/config/editor", "setup"],
    ["/project/p1/config", "setup"],
    ["/project/p1/file/model.rvi", undefined],
    ["/project/p1", undefined],
    ["/project/p10/run", undefined],
    ["/elsewhere", undefined],
  ])("active page of %s is %s", (path, expected) => {
    expect(activeProjectPage(path, "p1")).toBe(expected);
  });

  it("reads the project segment verbatim", () => {
    expect(projectIdFromPath("/project/a%20b/run")).toBe("a%20b");
    expect(projectIdFromPath("/project")).toBeUndefined();
    expect(projectIdFromPath("/settings")).toBeUndefined();
  });
});

describe("window title", () => {
  it.each([
    ["/project/p1/config/editor", "Model Editor · Quillmoor"],
    ["/project/p1/config", "Model Setup · Quillmoor"],
    ["/project/p1/run", "Run · Quillmoor"],
    ["/project/p1/runs", "Projects · Quillmoor"],
    ["/project/p1/results/fit", "Results · Quillmoor"],
    ["/project/p1/ensemble", "Scenarios · Quillmoor"],
    ["/project/p1/file/model.rvi", "Projects · Quillmoor"],
    ["/", "Projects · Quillmoor"],
  ])("%s is titled %s", (path, title) => {
    expect(windowTitleForPath(path)).toBe(title);
  });
});

describe("workspace location", () => {
  it.each([
    ["/project/p1/config", { section: "Project", title: "Overview", key: "overview", overview: true }],
    ["/project/p1/config/", { section: "Project", title: "Overview", key: "overview", overview: true }],
    ["/project/p1/file/model.rvi", { section: "Files", title: "model.rvi", filename: "model.rvi", key: "file:model.rvi", overview: false }],
    ["/project/p1/file/a%20b.rvt", { section: "Files", title: "a b.rvt", filename: "a b.rvt", key: "file:a b.rvt", overview: false }],
    ["/project/p1/file/bad%E0%A4%A", { section: "Files", title: "bad%E0%A4%A", filename: "bad%E0%A4%A", key: "file:bad%E0%A4%A", overview: false }],
    ["/project/p1/data/%ZZ.csv", { section: "Data", title: "%ZZ.csv", filename: "%ZZ.csv", key: "data:%ZZ.csv", overview: false }],
    ["/project/p1/results/fit", { section: "Results", title: "Fit", key: "results:fit", overview: false }],
    ["/project/p1/results/zzz", { section: "Results", title: "Hydrographs", key: "results:hydrographs", overview: false }],
    ["/project/p1/results", { section: "Results", title: "Hydrographs", key: "results:hydrographs", overview: false }],
    ["/project/p1/run", { section: "Results", title: "Runs", key: "run", overview: false }],
    ["/project/p1/config/editor", { section: "Results", title: "Model setup", key: "setup", overview: false }],
    ["/project/p1/layout", { section: "Files", title: "Model diagram", key: "layout", overview: false }],
    ["/project/p1/map", { section: "Files", title: "Map", key: "map", overview: false }],
    ["/project/p1/wiki", { section: "Reference", title: "Raven reference", key: "wiki", overview: false }],
    ["/project/p1/calibration", { section: "Analysis", title: "Calibration", key: "calibration", overview: false }],
    ["/project/p1/sensitivity", { section: "Analysis", title: "Sensitivity", key: "sensitivity", overview: false }],
    ["/project/p1/ensemble", { section: "Analysis", title: "Scenarios", key: "ensemble", overview: false }],
    ["/project/p1/statistics", { section: "Analysis", title: "Statistics", key: "statistics", overview: false }],
    ["/project/p1/elsewhere", { section: "Results", title: "Project", key: "project", overview: false }],
  ])("%s", (path, expected) => {
    expect(workspaceLocation(path, "p1")).toEqual(expected);
  });

  it("knows the pages that manage their own scrolling", () => {
    expect(pageManagesOwnScroll("/project/p1/config/editor", "p1")).toBe(true);
    expect(pageManagesOwnScroll("/project/p1/file/x", "p1")).toBe(true);
    expect(pageManagesOwnScroll("/project/p1/map", "p1")).toBe(true);
    expect(pageManagesOwnScroll("/project/p1/config", "p1")).toBe(false);
    expect(pageManagesOwnScroll("/project/p1/run", "p1")).toBe(false);
  });
});

describe("what the first page asks for as the interface loads", () => {
  afterEach(() => vi.unstubAllGlobals());

  /** The API addresses asked for when the interface opens on `path`, in order. */
  async function asked(path: string) {
    const urls: string[] = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (url: string) => {
        urls.push(url.replace(/^https?:\/\/[^/]+/, ""));
        return new Response("[]");
      }),
    );
    preloadFirstPage(path, new QueryClient());
    await new Promise((r) => setTimeout(r, 0));
    return urls;
  }

  const results = ["hydrographs", "evaluation-periods", "metrics", "run-history?limit=10"].map((r) => `/api/results/a%20b/${r}`);
  it.each<[string, string[]]>([
    ["/", ["/api/projects"]],
    ["/project/a%20b/results", results],
    ["/project/a%20b/results/fit", results],
    ["/project/a%20b/results/files", results],
    ["/project/a%20b/results/fit/more", []],
    ["/project/a%20b/run", []],
    ["/project/a%20b", []],
    ["/settings", []],
  ])("%s: %j", async (path, expected) => {
    expect(await asked(path)).toEqual(expected);
  });
});
