import { describe, expect, it } from "vitest";
import {
  buildCommandEntries,
  filterCommandEntries,
  groupCommandEntries,
  nextThemePreference,
  projectsByRecency,
  readLastOpened,
  type MenuInputs,
} from "./command-entries";

const PAGES = ["setup", "run", "results", "calibration", "statistics", "sensitivity", "ensemble", "wiki", "map", "layout"].map((id) => ({
  id,
  label: id === "run" ? "Run" : id,
  description: id === "run" ? "Execute and monitor model runs" : `${id} page`,
  pathSuffix: `/${id}`,
}));

const projects = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `p${i}`,
    name: `Basin ${i}`,
    model_type: "hbv",
    updated_at: `2026-01-${String(10 + i).padStart(2, "0")}T00:00:00Z`,
  }));

const inputs = (over: Partial<MenuInputs> = {}): MenuInputs => ({
  projects: projects(9),
  runStatuses: [],
  lastOpened: {},
  theme: "light",
  preference: "system",
  pages: PAGES,
  platform: "Linux",
  ...over,
});

const countByGroup = (entries: { group: string }[]) => entries.reduce<Record<string, number>>((acc, e) => ({ ...acc, [e.group]: (acc[e.group] ?? 0) + 1 }), {});

describe("command menu list", () => {
  it.each([
    ["outside a project", {}, { Projects: 6, Actions: 7 }],
    ["in a project", { projectId: "p0" }, { Run: 5, "This project": 10, Projects: 6, Actions: 7 }],
    ["in a project with a queued run", { projectId: "p0", runStatuses: ["completed", "queued"] }, { Run: 6, "This project": 10, Projects: 6, Actions: 7 }],
  ])("with no query %s", (_, over, expected) => {
    expect(countByGroup(filterCommandEntries(buildCommandEntries(inputs(over)), ""))).toEqual(expected);
  });

  it("never lists the current project and a blank query keeps six projects", () => {
    const entries = buildCommandEntries(inputs({ projectId: "p3" }));
    expect(entries.map((e) => e.id)).not.toContain("project:p3");
    expect(filterCommandEntries(entries, "   ").filter((e) => e.group === "Projects")).toHaveLength(6);
  });

  it.each([
    // "Run model variations as a batch" and "Execute and monitor model runs" hold both words too.
    ["mod run", ["run:model", "run:scenarios", "page:run"]],
    ["execute", ["run:model", "page:run"]],
    ["  simulate   RAVEN ", ["run:model"]],
    ["actions", []],
    ["basin 7", ["project:p7"]],
    ["hbv", ["project:p8", "project:p7", "project:p6", "project:p5", "project:p4", "project:p3", "project:p2", "project:p1", "project:p0"]],
  ])("the query %j finds %j", (query, ids) => {
    const found = filterCommandEntries(buildCommandEntries(inputs({ projectId: "px" })), query).map((e) => e.id);
    expect(found).toEqual(ids);
  });

  it("finds the views of Results by name and opens each at its address", () => {
    const views = [
      { id: "hydrographs", title: "Hydrographs" },
      { id: "fit", title: "Fit" },
      { id: "files", title: "Output files" },
    ];
    const entries = buildCommandEntries({ ...inputs({ projectId: "px" }), resultsViews: views });
    const found = (q: string) => filterCommandEntries(entries, q).map((e) => [e.id, e.action]);
    expect(found("hydrographs")).toEqual([["results:hydrographs", { type: "navigate", to: "/project/px/results" }]]);
    // "fit" also finds the calibration that fits parameters.
    expect(found("fit").filter(([id]) => String(id).startsWith("results:"))).toEqual([["results:fit", { type: "navigate", to: "/project/px/results/fit" }]]);
    expect(found("kge").map(([id]) => id)).toEqual(["results:fit"]);
  });

  it("shows the first 40 matches in list order, projects included", () => {
    const entries = buildCommandEntries(inputs({ projects: projects(60) }));
    const found = filterCommandEntries(entries, "basin");
    expect(found).toHaveLength(40);
    expect(found.map((e) => e.id)).toEqual(
      entries
        .filter((e) => e.group === "Projects")
        .slice(0, 40)
        .map((e) => e.id),
    );
  });

  it("orders projects by last opened here, else by updated_at, ties in list order", () => {
    const list = [
      { id: "a", name: "A", updated_at: "2026-01-01T00:00:00Z" },
      { id: "b", name: "B", updated_at: "2026-01-01T00:00:00Z" },
      { id: "c", name: "C", updated_at: "2026-03-01T00:00:00Z" },
      { id: "d", name: "D", updated_at: "2026-02-01T00:00:00Z" },
    ];
    const opened = readLastOpened(JSON.stringify({ a: "2026-05-01T10:00:00.000Z", b: "2026-05-01T11:00:00.000Z", x: 3 }));
    expect(projectsByRecency(list, opened).map((p) => p.id)).toEqual(["b", "a", "c", "d"]);
    expect(projectsByRecency(list, readLastOpened("not json")).map((p) => p.id)).toEqual(["c", "d", "a", "b"]);
    expect(readLastOpened("[1]")).toEqual({});
  });

  it("names the theme actions after the current mode and cycles system, light, dark", () => {
    const titles = (over: Partial<MenuInputs>) =>
      buildCommandEntries(inputs(over))
        .filter((e) => e.id.startsWith("action:"))
        .map((e) => e.title);
    expect(titles({ theme: "dark", preference: "dark" })).toContain("Switch to light mode");
    expect(titles({ theme: "light", preference: "light" })).toEqual(expect.arrayContaining(["Switch to dark mode", "Change appearance (now light)"]));
    expect(["system", "light", "dark"].map((p) => nextThemePreference(p as "system"))).toEqual(["light", "dark", "system"]);
  });

  it("groups rows in list order and keeps each row's flat position", () => {
    const found = filterCommandEntries(buildCommandEntries(inputs({ projectId: "p0" })), "");
    const groups = groupCommandEntries(found);
    expect(groups.map((g) => g.group)).toEqual(["Run", "This project", "Projects", "Actions"]);
    expect(groups.flatMap((g) => g.entries.map((e) => e.index))).toEqual(found.map((_, i) => i));
  });
});
