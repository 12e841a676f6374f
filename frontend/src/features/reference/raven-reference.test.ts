import { describe, expect, it } from "vitest";
import { filterEntries, rviCommandEntries, shownEntry, slug, wikiCatalogue } from "./raven-reference";

const all = wikiCatalogue();

describe("the Raven reference catalogue", () => {
  it("holds every entry once: the catalogue's 163 by category, then the further .rvi commands", () => {
    // Beside the further .rvi commands, every other command Raven reads has an entry of its own ("command-…").
    const extra = new Set([...rviCommandEntries().map((e) => e.id), ...all.filter((e) => e.id.startsWith("command-")).map((e) => e.id)]);
    const counts: Record<string, number> = {};
    for (const e of all.filter((x) => !extra.has(x.id))) counts[e.category] = (counts[e.category] ?? 0) + 1;
    expect(counts).toEqual({
      guides: 6,
      templates: 3,
      processes: 13,
      algorithms: 54,
      "state-variables": 34,
      forcings: 23,
      operations: 4,
      "hru-types": 8,
      "subbasin-parameters": 18,
    });
    expect(new Set(all.map((e) => e.id)).size).toBe(all.length);
    expect(all.length).toBe(163 + extra.size);
    // The further entries follow the catalogue's own of their category.
    const at = (id: string) => all.findIndex((e) => e.id === id);
    expect(at("process-snowtempevolve")).toBe(at("algorithm-freeze-potmelt") + 1);
    expect(at("state-surface-water")).toBe(at("process-convolve") + 1);
    expect(at("operation-filetype")).toBe(at("operation-potentialmeltmethod") + 1);
    expect(at("hru-default")).toBe(at("operation-evaluationmetrics") + 1);
  });

  it("names only entries that exist in related sections", () => {
    const ids = new Set(all.map((e) => e.id));
    const missing = all.flatMap((e) => e.body.flatMap((s) => (s.type === "related" ? s.ids.filter((id) => !ids.has(id)) : [])));
    expect(missing).toEqual([]);
  });

  it.each([
    ["SOIL[0]", "soil-0"],
    [":Routing", "routing"],
    ["PRECIP_RAVEN", "precip-raven"],
  ])("slug of %s is %s", (name, s) => expect(slug(name)).toBe(s));

  it.each([
    [" INF_HBV ", "all", ["algorithm-inf-hbv"]],
    ["", "operations", [":Routing", ":Evaporation", ":RainSnowFraction", ":PotentialMeltMethod", ":FileType"]],
    ["zzz-nothing", "all", []],
  ] as const)("search %j in %s", (search, category, expected) => {
    const listed = filterEntries(all, search, category);
    const got =
      category === "operations"
        ? listed.slice(0, expected.length).map((e) => e.title)
        : listed.map((e) => e.id).filter((id) => expected.length === 0 || id === expected[0]);
    expect(got).toEqual(expected);
  });

  it("shows the named entry even outside the filter, else the first listed", () => {
    const forcings = filterEntries(all, "", "forcings");
    expect(shownEntry(all, forcings, "process-infiltration")?.title).toBe("Infiltration");
    expect(shownEntry(all, filterEntries(all, "", "all"), "nothing-here")?.id).toBe("guide-model-organization");
  });

  it("lists catalogue parameters of an algorithm, or says it has none", () => {
    const body = (id: string) => all.find((e) => e.id === id)!.body;
    const params = body("algorithm-precip-raven").find((s) => s.type === "parameters");
    expect(params && params.type === "parameters" ? params.items.map((i) => i.name) : []).toEqual(["rain_snow_temp", "rain_snow_delta"]);
    expect(body("algorithm-inf-hbv").some((s) => s.type === "paragraph" && s.text.startsWith("No algorithm-specific parameters"))).toBe(true);
  });
});
