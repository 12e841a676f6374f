import { describe, expect, it } from "vitest";
import { parseArchived, parseLastOpened, projectDestination, projectRows, projectStatus, timeSince, type RowFilter } from "./project-list";

const base: RowFilter = { search: "", sort: "last_opened", archivedOnly: false, archived: new Set(), lastOpened: {} };
const p = (id: string, extra: Record<string, unknown> = {}) => ({ id, name: id, ...extra });

describe("projectRows", () => {
  const list = [
    p("b", { updated_at: "2026-01-02T00:00:00+00:00", workspace_path: "/models/Bow", model_type: "HBV" }),
    p("a", { updated_at: "2026-01-03T00:00:00+00:00" }),
    p("c", { created_at: "2026-01-01T00:00:00+00:00" }),
    p("d"),
  ];
  const ids = (f: Partial<RowFilter>) => projectRows(list, { ...base, ...f }).map((x) => x.id);

  it.each([
    ["last opened falls back to updated, then created, then zero", { sort: "last_opened" }, ["a", "b", "c", "d"]],
    ["a visit moves a project to the top", { sort: "last_opened", lastOpened: { c: "2027-01-01T00:00:00Z" } }, ["c", "a", "b", "d"]],
    ["last updated ignores visits", { sort: "updated", lastOpened: { c: "2027-01-01T00:00:00Z" } }, ["a", "b", "c", "d"]],
    ["name ascending", { sort: "name" }, ["a", "b", "c", "d"]],
    ["search matches path and model type, trimmed and case-blind", { search: "  bow " }, ["b"]],
    ["search on model type", { search: "hbv" }, ["b"]],
    ["archived are hidden", { archived: new Set(["a"]) }, ["b", "c", "d"]],
    ["archived-only shows only those", { archived: new Set(["a"]), archivedOnly: true }, ["a"]],
  ] as const)("%s", (_name, f, expected) => {
    expect(ids(f as Partial<RowFilter>)).toEqual(expected);
  });

  it("keeps the server order for equal keys", () => {
    expect(projectRows([p("x"), p("y"), p("z")], base).map((x) => x.id)).toEqual(["x", "y", "z"]);
  });
});

describe("timeSince", () => {
  const now = new Date("2026-05-10T12:00:00Z");
  const ago = (ms: number) => new Date(now.getTime() - ms).toISOString();
  it.each([
    [30_000, "just now"],
    [119_000, "just now"],
    [120_000, "2m ago"],
    [90 * 60_000, "1h ago"],
    [23 * 3600_000 + 59 * 60_000, "23h ago"],
    [6 * 86400_000, "6d ago"],
  ])("%i ms → %s", (ms, text) => expect(timeSince(ago(ms), now)).toBe(text));
  it.each([
    [{}, "2026-05-02"],
    [{ date_format: "DD/MM/YYYY" }, "02/05/2026"],
    [{ date_format: "MM/DD/YYYY" }, "05/02/2026"],
  ])("writes a date after a week in the date format %j", (formats, text) => expect(timeSince(ago(8 * 86400_000), now, formats)).toBe(text));
});

describe("status and destination", () => {
  it.each([
    [undefined, "Idle", "config", "Continue"],
    ["failed", "Failed", "run", "View run"],
    ["paused", "Paused", "run", "View run"],
    ["completed", "Completed", "results", "Review"],
    ["cancelled", "Cancelled", "config", "Continue"],
    ["archiving", "Archiving", "config", "Continue"],
  ])("%s", (status, label, page, action) => {
    expect(projectStatus(status).label).toBe(label);
    expect(projectDestination(status)).toEqual({ page, action });
  });
});

describe("stored sets", () => {
  it.each([
    [null, []],
    ["not json", []],
    ['{"a":1}', []],
    ['["a", 2, "b"]', ["a", "b"]],
  ])("archived %s", (raw, ids) => expect([...parseArchived(raw)]).toEqual(ids));
  it.each([
    [null, {}],
    ["[1]", {}],
    ['{"a":"2026-01-01"}', { a: "2026-01-01" }],
  ])("last opened %s", (raw, map) => expect(parseLastOpened(raw)).toEqual(map));
});
