import { describe, expect, it } from "vitest";
import { conceptualNodeDetails, deriveConceptualGraph, storeColumn } from "./conceptual-graph";
import { STARTER_FILE_TEMPLATES } from "@/lib/model-starters";
import { readRvtView } from "@/lib/model-text";

const starter = STARTER_FILE_TEMPLATES.filter((t) => ["rvi", "rvp", "rvh", "rvt"].includes(t.key)).map((t) => ({ filename: t.filename, content: t.content }));
const withRvi = (rvi: string, others = starter.filter((f) => !f.filename.endsWith(".rvi"))) => [{ filename: "model.rvi", content: rvi }, ...others];
const block = (...lines: string[]) => [":HydrologicProcesses", ...lines, ":EndHydrologicProcesses"].join("\n");

describe("deriveConceptualGraph", () => {
  it("draws the starter model's stores, processes and context", () => {
    const g = deriveConceptualGraph(starter, { includeContext: true });
    const byColumn = (c: string) => g.nodes.filter((n) => n.column === c).map((n) => n.id);
    expect(byColumn("inputs")).toEqual(expect.arrayContaining(["storage:ATMOS_PRECIP", "input:forcing-gauges"]));
    expect(byColumn("landSurface")).toEqual(expect.arrayContaining(["storage:SNOW", "storage:PONDED_WATER", "watershed:structure", "class:surface-classes"]));
    expect(byColumn("soilGroundwater")).toEqual(expect.arrayContaining(["storage:SOIL[0]", "storage:SOIL[1]", "storage:MULTIPLE", "class:soil-profiles"]));
    expect(byColumn("routingOutput")).toEqual(expect.arrayContaining(["storage:SURFACE_WATER", "output:hydrograph"]));
    expect(g.nodes.find((n) => n.id === "watershed:structure")?.detail).toMatch(/^\d+ subbasins?, \d+ HRUs?$/);
    const labels = g.edges.map((e) => `${e.source}>${e.target}:${e.label}`);
    expect(labels).toEqual(expect.arrayContaining(["storage:SOIL[1]>storage:SURFACE_WATER:Baseflow", "storage:SURFACE_WATER>output:hydrograph:Output"]));
    expect(g.summary.processes).toBe(6);
  });

  it.each([
    [
      "one edge for a process type repeated between the same stores",
      block(":Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER", ":Baseflow BASE_POWER_LAW SOIL[1] SURFACE_WATER"),
      1,
    ],
    ["an edge on the several-stores node for MULTIPLE at both ends", block(":SnowBalance SNOBAL_HMETS MULTIPLE MULTIPLE"), 1],
    ["no edge for a process group line or a line of too few tokens", block(":ProcessGroup", ":Baseflow BASE_LINEAR", ":EndProcessGroup"), 0],
  ])("%s", (_, rvi, count) => {
    const g = deriveConceptualGraph(withRvi(rvi), { includeContext: false });
    expect(g.edges.filter((e) => e.kind === "processBridge")).toHaveLength(count);
  });

  it("keeps a process line of an algorithm alone as a node of its own", () => {
    const g = deriveConceptualGraph(withRvi(block(":SnowAlbedoEvolve SNOALB_UBCWM", ":Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER")), { includeContext: false });
    expect(g.nodes.find((n) => n.id === "process:SNOWALBEDOEVOLVE")).toMatchObject({ kind: "process", detail: "SnowAlbedoEvolve · SNOALB_UBCWM" });
  });

  it("reads conditions, single-store processes and aliases", () => {
    const rvi = [
      ":Alias TOP SOIL[0]",
      block(":Infiltration INF_HBV PONDED_WATER TOP", ":-->Conditional HRU_TYPE IS_NOT GLACIER", ":SnowTempEvolve SNOTEMP_NEWTONS SNOW_TEMP"),
    ].join("\n");
    const g = deriveConceptualGraph(withRvi(rvi), { includeContext: false });
    expect(g.nodes.find((n) => n.id === "storage:TOP")).toMatchObject({ column: "soilGroundwater", detail: "Alias of SOIL[0]" });
    expect(g.nodes.find((n) => n.id === "storage:SNOW_TEMP")?.detail).toBe("SnowTempEvolve · SNOTEMP_NEWTONS");
    const d = conceptualNodeDetails("process:1", withRvi(rvi), g);
    expect(d?.sections.find((s) => s.title === "Applies only where")?.bullets).toEqual(["Conditional HRU_TYPE IS_NOT GLACIER"]);
    expect(d?.summary).toBe("INF_HBV moves water from PONDED_WATER to TOP.");
  });

  it.each([
    ["Irondequoit", " :Split                    RAVEN_DEFAULT      TEMP_STORE      CONVOLUTION[0] CONVOLUTION[1] 0.9  #Split Pr"],
    ["Salmon GR4J", " :Split                    RAVEN_DEFAULT      TEMP_STORE      CONVOLUTION[0] CONVOLUTION[1] 0.9  # Split Pr\r"],
  ])("draws both destinations of the %s split as arrows of one process", (_, split) => {
    const rvi = block(
      split,
      " :Convolve                 CONVOL_GR4J_1      CONVOLUTION[0]  ROUTING_STORE  \t\t\t # Q9\r",
      " :Convolve                 CONVOL_GR4J_2      CONVOLUTION[1]  TEMP_STORE     \t\t\t # Q1\r",
    );
    const g = deriveConceptualGraph(withRvi(rvi), { includeContext: false });
    const arrows = g.edges.filter((e) => e.kind === "processBridge").map((e) => `${e.source}>${e.target}:${e.label}:${e.processId}`);
    expect(arrows).toEqual([
      "storage:CONVOLUTION[0]>storage:ROUTING_STORE:Convolve:process:2",
      "storage:CONVOLUTION[1]>storage:TEMP_STORE:Convolve:process:3",
      "storage:TEMP_STORE>storage:CONVOLUTION[0]:Split:process:1",
      "storage:TEMP_STORE>storage:CONVOLUTION[1]:Split:process:1",
    ]);
    expect(g.summary.processes).toBe(3);
    const d = conceptualNodeDetails("process:1", withRvi(rvi), g);
    expect(d?.summary).toBe("RAVEN_DEFAULT moves water from TEMP_STORE to CONVOLUTION[0] and CONVOLUTION[1].");
    expect(d?.sections[0].items?.find((i) => i.label === "To")?.value).toBe("CONVOLUTION[0], CONVOLUTION[1]");
  });

  it("counts the server's gauges when the gauges lie in a redirected file not read, and the texts' gauges otherwise", () => {
    const files = [...starter.filter((f) => !f.filename.endsWith(".rvt")), { filename: "model.rvt", content: ":RedirectToFile gauges.rvt\n" }];
    const served = [
      { name: "North", latitude: 45, longitude: -80 },
      { name: "South", latitude: 44, longitude: -80 },
    ];
    const g = deriveConceptualGraph(files, { includeContext: true, gauges: served });
    expect([g.summary.gauges, g.nodes.find((n) => n.id === "input:forcing-gauges")?.detail]).toEqual([2, "2 gauges"]);
    expect(g.warnings).not.toContain("No forcing gauges found in the RVT file.");
    // The starter's .rvt names its own gauge: that one counts, not the server's list.
    expect(deriveConceptualGraph(starter, { includeContext: true, gauges: served }).summary.gauges).toBe(deriveConceptualGraph(starter).summary.gauges);
  });

  it("warns about missing and empty files", () => {
    const g = deriveConceptualGraph([{ filename: "model.rvi", content: " " }], {});
    expect(g.warnings).toEqual([
      "RVI file is empty; add hydrologic processes to build the model flow.",
      "RVP file is missing; add model.rvp to describe parameters and classes.",
      "RVH file is missing; add model.rvh to describe watershed structure.",
      "RVT file is missing; add model.rvt to describe forcing and observations.",
    ]);
    expect(g.nodes).toEqual([]);
  });

  it("links observations reached through redirects and compares them with the hydrograph", () => {
    const files = withRvi(block(":Baseflow BASE_LINEAR SOIL[1] SURFACE_WATER"), [
      { filename: "model.rvt", content: ":Gauge G1\n :Latitude 1\n :Longitude 2\n :RedirectToFile data/met.rvt\n:EndGauge\n:RedirectToFile data/obs.rvt\n" },
      { filename: "data/met.rvt", content: ":MultiData\n2000-01-01 00:00:00 1 2\n:Parameters,PRECIP,TEMP_AVE\n:Units,mm/d,C\n1,2\n3,4\n:EndMultiData\n" },
      { filename: "data/obs.rvt", content: ":ObservationData HYDROGRAPH 7 m3/s\n2000-01-01 00:00:00 1 1\n1.0\n:EndObservationData\n" },
    ]);
    const g = deriveConceptualGraph(files, { includeContext: true });
    expect(g.edges.find((e) => e.label === "Compare")).toMatchObject({ source: "output:hydrograph", target: "output:observations" });
    const v = readRvtView("model.rvt", files[1].content, files);
    expect(v.gauges[0]).toMatchObject({ name: "G1", latitude: 1, longitude: 2, variables: ["PRECIP", "TEMP_AVE"] });
    expect(v.observations).toEqual([{ type: "HYDROGRAPH", stationId: "7", externalFile: "data/obs.rvt", rootRedirect: true }]);
  });
});

describe("storeColumn", () => {
  it.each([
    ["ATMOS_PRECIP", "inputs"],
    ["SURFACE_WATER", "routingOutput"],
    ["CANOPY_SNOW", "landSurface"],
    ["GROUNDWATER", "soilGroundwater"],
    ["CONVOLUTION[0]", "routingOutput"],
  ])("%s goes to %s", (name, column) => expect(storeColumn(name)).toBe(column));
});

describe("soil classes in the details", () => {
  const rvp = (classes: string, params: string) =>
    [
      ":SoilClasses",
      classes,
      ":EndSoilClasses",
      ":SoilParameterList",
      params,
      ":EndSoilParameterList",
      ":SoilProfiles",
      " P1, 2, TOPSOIL, 0.5, SUBSOIL, 2.0",
      ":EndSoilProfiles",
    ].join("\n");
  const files = (rvpText: string) =>
    withRvi([":Alias TopSoil SOIL[0]", block(":Infiltration INF_HBV PONDED_WATER TopSoil", ":Baseflow BASE_LINEAR SUBSOIL SURFACE_WATER")].join("\n"), [
      { filename: "model.rvp", content: rvpText },
    ]);
  const soilTable = (rvpText: string, node: string) => {
    const f = files(rvpText);
    const d = conceptualNodeDetails(node, f, deriveConceptualGraph(f, { includeContext: true }));
    return { table: d?.sections.find((s) => s.title === "Matching soil class")?.table, sourceFiles: d?.sourceFiles };
  };

  it.each([
    [
      "the class's own row, matched ignoring case, with — for a missing value",
      rvp(" TOPSOIL\n SUBSOIL", " :Parameters, POROSITY, HBV_BETA, PERC_COEFF\n :Units, none, none, 1/d\n [DEFAULT], 0.3, 1, 0.1\n TOPSOIL, 0.45, 2.0"),
      "storage:TOPSOIL",
      [
        ["POROSITY", "0.45"],
        ["HBV_BETA", "2.0"],
        ["PERC_COEFF", "—"],
      ],
    ],
    [
      "the [DEFAULT] row when the class has none",
      rvp(" TOPSOIL\n SUBSOIL", " :Parameters, POROSITY, HBV_BETA\n [DEFAULT], 0.3, 1\n TOPSOIL, 0.45, 2.0"),
      "storage:SUBSOIL",
      [
        ["POROSITY", "0.3"],
        ["HBV_BETA", "1"],
      ],
    ],
    ["— everywhere without either row", rvp(" SUBSOIL", " :Parameters, POROSITY\n TOPSOIL, 0.45"), "storage:SUBSOIL", [["POROSITY", "—"]]],
    ["a placeholder row when the file has no soil parameters", rvp(" SUBSOIL", ""), "storage:SUBSOIL", [["(no soil parameters)", "—"]]],
    [
      "the class table's attributes when there is no parameter list",
      ":SoilClasses\n :Attributes, POROSITY\n SUBSOIL, 0.4\n:EndSoilClasses",
      "storage:SUBSOIL",
      [["POROSITY", "0.4"]],
    ],
  ])("%s", (_, rvpText, node, rows) => {
    const { table, sourceFiles } = soilTable(rvpText, node);
    expect(table).toEqual({ columns: ["Parameter", "Value"], rows });
    expect(sourceFiles).toEqual(["model.rvi", "model.rvp"]);
  });

  it("shows no table for a store without a class of its name", () => {
    const { table, sourceFiles } = soilTable(rvp(" TOPSOIL", " :Parameters, POROSITY\n TOPSOIL, 0.45"), "storage:SURFACE_WATER");
    expect(table).toBeUndefined();
    expect(sourceFiles).toEqual(["model.rvi"]);
  });

  it("lists each class's summary parameters under the soil profiles", () => {
    const text = rvp(" TOPSOIL\n SUBSOIL", " :Parameters, SAT_WILT, PERC_COEFF, POROSITY\n [DEFAULT], 0.1, 0.2, 0.3\n TOPSOIL, 0.05, 0.25");
    const f = files(text);
    const d = conceptualNodeDetails("class:soil-profiles", f, deriveConceptualGraph(f, { includeContext: true }));
    expect(d?.sections.find((s) => s.title === "Soil class parameters")?.table).toEqual({
      columns: ["Class", "POROSITY", "PERC_COEFF"],
      rows: [
        ["TOPSOIL", "—", "0.25"],
        ["SUBSOIL", "0.3", "0.2"],
      ],
    });
  });
});
