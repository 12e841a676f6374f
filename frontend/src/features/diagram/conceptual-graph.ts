// The conceptual graph of a model: its stores as nodes, every hydrologic
// process of the .rvi as an edge from the store it drains to the store it
// fills, and context nodes for forcing, watershed, classes, observations and
// the hydrograph output. Derived from the files' text; nothing is written.
import { findModelFile, findPrimaryRvt } from "@/lib/model-kinds";
import {
  cell,
  readModelRvh,
  readRviProcesses,
  readRvpModel,
  readRvtView,
  type RviProcess,
  type RvhModel,
  type RvpModel,
  type RvtView,
  type Table,
  type TextFile,
} from "@/lib/model-text";

export type NodeKind = "input" | "storage" | "process" | "watershed" | "class" | "output";
type Column = "inputs" | "landSurface" | "soilGroundwater" | "routingOutput";
export const COLUMNS: Column[] = ["inputs", "landSurface", "soilGroundwater", "routingOutput"];
export const NODE_KINDS: NodeKind[] = ["input", "storage", "process", "watershed", "class", "output"];

export const KIND_NAMES: Record<NodeKind, { node: string; legend: string; badge: string }> = {
  input: { node: "Forcing", legend: "Forcing data", badge: "Forcing input" },
  storage: { node: "State", legend: "State variable", badge: "State variable" },
  process: { node: "Process", legend: "Process", badge: "Process" },
  watershed: { node: "Watershed", legend: "Watershed", badge: "Watershed" },
  class: { node: "Class", legend: "Parameter class", badge: "Parameter class" },
  output: { node: "Output", legend: "Output", badge: "Model output" },
};

export interface GraphNode {
  id: string;
  label: string;
  kind: NodeKind;
  column: Column;
  detail?: string;
}

type EdgeKind = "processBridge" | "context" | "output";

interface GraphEdge {
  id: string;
  source: string;
  target: string;
  label: string;
  kind: EdgeKind;
  processId?: string;
}

interface GraphSummary {
  processes: number;
  storages: number;
  subbasins: number;
  hrus: number;
  soilClasses: number;
  vegetationClasses: number;
  landUseClasses: number;
  soilProfiles: number;
  gauges: number;
  observations: number;
}

export interface ConceptualGraph {
  nodes: GraphNode[];
  edges: GraphEdge[];
  processes: RviProcess[];
  summary: GraphSummary;
  warnings: string[];
  meta: { primaryRvi: string | null; rvi?: string; rvp?: string; rvh?: string; rvt?: string };
}

interface GraphOptions {
  includeContext?: boolean;
  primaryRvi?: string | null;
  projectName?: string | null;
  /** The gauges as the server reads them, for a model whose gauges lie in files the texts given do not hold. */
  gauges?: readonly { name: string; latitude: number | null; longitude: number | null }[];
}

const MULTIPLE_NODE = "storage:MULTIPLE";
const CONTEXT_IDS = ["input:forcing-gauges", "output:observations", "watershed:structure", "class:soil-profiles", "class:surface-classes", "output:hydrograph"];
const isContextNode = (id: string) => CONTEXT_IDS.includes(id);

export function storeColumn(name: string): Column {
  const n = name.toUpperCase();
  const has = (...words: string[]) => words.some((w) => n.includes(w));
  if (has("ATMOS", "PRECIP", "TEMP", "FORC")) return "inputs";
  if (has("SURFACE_WATER", "CHANNEL", "STREAM", "REACH", "RUNOFF", "OUTLET", "RESERVOIR")) return "routingOutput";
  if (has("CANOPY", "SNOW", "PONDED", "SURFACE", "GLACIER", "WETLAND", "LAKE")) return "landSurface";
  if (has("SOIL", "GROUNDWATER", "AQUIFER", "DEPRESSION")) return "soilGroundwater";
  return "routingOutput";
}

const plural = (n: number, one: string, many = `${one}s`) => `${n} ${n === 1 ? one : many}`;

interface ModelParts {
  rvi?: TextFile;
  rvp?: TextFile;
  rvh?: TextFile;
  rvt?: TextFile;
  read: ReturnType<typeof readRviProcesses>;
  rvpModel: RvpModel;
  rvhModel: RvhModel;
  rvtView: RvtView;
}

function readParts(files: readonly TextFile[], opts: GraphOptions): ModelParts {
  const pick = (ext: string) => findModelFile(files, ext, { primaryRvi: opts.primaryRvi, projectName: opts.projectName });
  const rvi = pick(".rvi");
  const rvp = pick(".rvp");
  const rvh = pick(".rvh");
  const rvt = findPrimaryRvt(files, opts.projectName, opts.primaryRvi);
  const text = (f?: TextFile) => f?.content ?? "";
  return {
    rvi,
    rvp,
    rvh,
    rvt,
    read: readRviProcesses(text(rvi)),
    rvpModel: readRvpModel(text(rvp)),
    rvhModel: readModelRvh(files, { primaryRvi: opts.primaryRvi, projectName: opts.projectName }),
    rvtView: withGauges(rvt && text(rvt).trim() ? readRvtView(rvt.filename, text(rvt), files) : { gauges: [], observations: [], inlineRows: 0 }, opts.gauges),
  };
}

/** The view with the server's gauges when the texts given name none of them. */
function withGauges(view: RvtView, gauges: GraphOptions["gauges"]): RvtView {
  if (view.gauges.length > 0 || !gauges?.length) return view;
  return {
    ...view,
    gauges: gauges.map((g) => ({ name: g.name, latitude: g.latitude, longitude: g.longitude, elevation: null, externalFile: "", variables: [], source: "" })),
  };
}

const MISSING: [string, string, string][] = [
  ["rvi", "RVI file is missing; add model.rvi to define hydrologic processes.", "RVI file is empty; add hydrologic processes to build the model flow."],
  ["rvp", "RVP file is missing; add model.rvp to describe parameters and classes.", "RVP file is empty; add parameters and class definitions."],
  ["rvh", "RVH file is missing; add model.rvh to describe watershed structure.", "RVH file is empty; add subbasins and HRUs."],
  ["rvt", "RVT file is missing; add model.rvt to describe forcing and observations.", "RVT file is empty; add forcing gauges and observations."],
];

const storeNodeId = (name: string) => (name.toUpperCase() === "MULTIPLE" ? MULTIPLE_NODE : `storage:${name.toUpperCase()}`);

export function deriveConceptualGraph(files: readonly TextFile[], opts: GraphOptions = {}): ConceptualGraph {
  const parts = readParts(files, opts);
  const { read, rvpModel, rvhModel, rvtView } = parts;
  const warnings: string[] = [];
  for (const [key, missing, empty] of MISSING) {
    const file = parts[key as "rvi"];
    if (!file) warnings.push(missing);
    else if (!(file.content ?? "").trim()) warnings.push(empty);
  }
  if (parts.rvi && (parts.rvi.content ?? "").trim() && read.processes.length === 0) warnings.push("No hydrologic processes found in the RVI file.");

  const nodes = new Map<string, GraphNode>();
  const edges = new Map<string, GraphEdge>();
  const addEdge = (e: Omit<GraphEdge, "id">) => {
    const id = `${e.source}->${e.target}:${e.label}`;
    if (!edges.has(id)) edges.set(id, { id, ...e });
  };
  const singleStore = new Map<string, string[]>();
  for (const p of read.storeProcesses)
    singleStore.set(p.store.toUpperCase(), [...(singleStore.get(p.store.toUpperCase()) ?? []), `${p.type} · ${p.algorithm}`]);
  const addStore = (name: string) => {
    const id = storeNodeId(name);
    if (nodes.has(id)) return id;
    if (id === MULTIPLE_NODE) {
      nodes.set(id, { id, label: "Several stores", kind: "storage", column: "soilGroundwater", detail: "MULTIPLE in the .rvi" });
      return id;
    }
    // An alias is placed by the store it stands for.
    const target = read.aliases[name.toUpperCase()];
    const column = storeColumn(target ?? name);
    const details = [target ? `Alias of ${target}` : "", ...(singleStore.get(name.toUpperCase()) ?? [])].filter(Boolean);
    nodes.set(id, { id, label: name, kind: column === "inputs" ? "input" : "storage", column, ...(details.length ? { detail: details.join("; ") } : {}) });
    return id;
  };
  for (const p of read.processes) {
    const from = addStore(p.from);
    for (const name of [p.to, ...(p.to2 ? [p.to2] : [])]) {
      // MULTIPLE to MULTIPLE (a snow balance among several stores) is drawn on the "Several stores" node itself.
      const to = addStore(name);
      addEdge({ source: from, target: to, label: p.type, kind: "processBridge", processId: p.id });
    }
  }
  for (const p of read.storeProcesses) addStore(p.store);
  // A process line of an algorithm alone (`:SnowAlbedoEvolve SNOALB_UBCWM`) names no store: it stands as a node of its own.
  for (const p of read.modelProcesses) {
    const id = `process:${p.type.toUpperCase()}`;
    if (!nodes.has(id)) nodes.set(id, { id, label: p.type, kind: "process", column: "landSurface", detail: `${p.type} · ${p.algorithm}` });
  }

  if (parts.rvt && (parts.rvt.content ?? "").trim()) {
    if (rvtView.gauges.length === 0) warnings.push("No forcing gauges found in the RVT file.");
    if (rvtView.observations.length + (rvtView.unreadRedirects ?? 0) === 0) warnings.push("No observation series found in the RVT file.");
  }
  const subbasins = rvhModel.subbasins.length;
  const hrus = rvhModel.hrus.length;
  const vegetation = rvpModel.vegetationClasses.rows.length;
  const landUse = rvpModel.landUseClasses.rows.length;

  if (opts.includeContext !== false) {
    const ctx = (id: string, label: string, kind: NodeKind, column: Column, detail: string) => nodes.set(id, { id, label, kind, column, detail });
    if (rvtView.gauges.length) ctx("input:forcing-gauges", "Forcing gauges", "input", "inputs", plural(rvtView.gauges.length, "gauge"));
    if (rvtView.observations.length) ctx("output:observations", "Observed flow", "output", "routingOutput", `${rvtView.observations.length} series`);
    else if (rvtView.unreadRedirects)
      ctx("output:observations", "Observed flow", "output", "routingOutput", plural(rvtView.unreadRedirects, "redirected file"));
    if (hrus || subbasins)
      ctx("watershed:structure", "Watershed structure", "watershed", "landSurface", `${plural(subbasins, "subbasin")}, ${plural(hrus, "HRU")}`);
    else if (parts.rvh && (parts.rvh.content ?? "").trim()) warnings.push("RVH file found, but no subbasins or HRUs were parsed.");
    if (rvpModel.soilProfiles.length) ctx("class:soil-profiles", "Soil profiles", "class", "soilGroundwater", plural(rvpModel.soilProfiles.length, "profile"));
    if (vegetation || landUse) ctx("class:surface-classes", "Land surface classes", "class", "landSurface", `${vegetation} vegetation, ${landUse} land-use`);

    const firstOf = (column: Column, except?: string) =>
      sortNodes([...nodes.values()]).find(
        (n) => n.column === column && (n.kind === "storage" || n.kind === "input") && !isContextNode(n.id) && n.id !== except,
      );
    const link = (source: string, column: Column, label: string) => {
      const target = nodes.has(source) ? firstOf(column, source) : undefined;
      if (target) addEdge({ source, target: target.id, label, kind: "context" });
    };
    link("input:forcing-gauges", "inputs", "Forcing");
    link("watershed:structure", "landSurface", "HRU context");
    link("class:surface-classes", "landSurface", "Classes");
    link("class:soil-profiles", "soilGroundwater", "Soil context");

    const routing = [...nodes.values()].filter((n) => n.column === "routingOutput");
    if (routing.length) {
      const flowing = routing.filter((n) => (n.kind === "storage" || n.kind === "input") && !isContextNode(n.id));
      ctx("output:hydrograph", "Hydrograph output", "output", "routingOutput", "Model discharge and diagnostics");
      for (const n of flowing) addEdge({ source: n.id, target: "output:hydrograph", label: "Output", kind: "output" });
      if (nodes.has("output:observations")) addEdge({ source: "output:hydrograph", target: "output:observations", label: "Compare", kind: "output" });
    }
  }

  const sorted = sortNodes([...nodes.values()]);
  return {
    nodes: sorted,
    edges: [...edges.values()].sort((a, b) => cmp(`${a.source}|${a.target}|${a.label}`, `${b.source}|${b.target}|${b.label}`)),
    processes: read.processes,
    summary: {
      processes: read.processes.length,
      storages: sorted.filter((n) => (n.kind === "storage" || n.kind === "input") && !isContextNode(n.id)).length,
      subbasins,
      hrus,
      soilClasses: rvpModel.soilClasses.length,
      vegetationClasses: vegetation,
      landUseClasses: landUse,
      soilProfiles: rvpModel.soilProfiles.length,
      gauges: rvtView.gauges.length,
      observations: rvtView.observations.length,
    },
    warnings,
    meta: { primaryRvi: opts.primaryRvi ?? null, rvi: parts.rvi?.filename, rvp: parts.rvp?.filename, rvh: parts.rvh?.filename, rvt: parts.rvt?.filename },
  };
}

const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

function sortNodes(nodes: GraphNode[]): GraphNode[] {
  return nodes.sort((a, b) => COLUMNS.indexOf(a.column) - COLUMNS.indexOf(b.column) || cmp(a.kind, b.kind) || cmp(a.label, b.label));
}

// ---- Details of a selected node or process ----

interface DetailSection {
  title: string;
  items?: { label: string; value: string }[];
  table?: { columns: string[]; rows: string[][] };
  bullets?: string[];
}

export interface NodeDetails {
  nodeId: string;
  title: string;
  kind: NodeKind;
  sourceFiles: string[];
  summary: string;
  sections: DetailSection[];
}

const shown = (store: string) => (store.toUpperCase() === "MULTIPLE" ? "several stores" : store);
const fmt = (n: number | null) => (n === null ? "—" : String(Math.round(n * 1000) / 1000));

function processDetails(processId: string, graph: ConceptualGraph): NodeDetails | null {
  const p = graph.processes.find((x) => x.id === processId);
  if (!p) return null;
  const to = p.to2 ? `${p.to}, ${p.to2}` : p.to;
  const sections: DetailSection[] = [
    {
      title: "Transfer",
      items: [
        { label: "From", value: p.from },
        { label: "To", value: to },
        { label: "Algorithm", value: p.algorithm },
      ],
    },
  ];
  if (p.conditions.length) sections.push({ title: "Applies only where", bullets: p.conditions });
  return {
    nodeId: p.id,
    title: p.type,
    kind: "process",
    sourceFiles: [graph.meta.rvi ?? "model.rvi"],
    summary: `${p.algorithm} moves water from ${shown(p.from)} to ${p.to2 ? `${shown(p.to)} and ${shown(p.to2)}` : shown(p.to)}.`,
    sections,
  };
}

export function conceptualNodeDetails(nodeId: string, files: readonly TextFile[], graph: ConceptualGraph, opts: GraphOptions = {}): NodeDetails | null {
  if (nodeId.startsWith("process:")) return processDetails(nodeId, graph);
  const node = graph.nodes.find((n) => n.id === nodeId);
  if (!node) return null;
  const parts = readParts(files, opts);
  const base = { nodeId, title: node.label, kind: node.kind };
  const rvi = graph.meta.rvi ?? "model.rvi";
  switch (nodeId) {
    case "input:forcing-gauges": {
      const g = parts.rvtView.gauges;
      return {
        ...base,
        sourceFiles: [graph.meta.rvt ?? "model.rvt"],
        summary: `${plural(g.length, "forcing gauge")} linked from RVT.`,
        sections: [
          {
            title: "Meteorological gauges",
            table: {
              columns: ["Gauge", "Location", "Variables", "Source"],
              rows: g.map((x) => [
                x.name || "—",
                `${fmt(x.latitude)}, ${fmt(x.longitude)}`,
                x.variables.join(", ") || "default",
                x.externalFile || "inline :Data",
              ]),
            },
          },
          ...(parts.rvtView.inlineRows ? [{ title: "Inline forcing", items: [{ label: "Data rows", value: String(parts.rvtView.inlineRows) }] }] : []),
        ],
      };
    }
    case "output:observations": {
      const o = parts.rvtView.observations;
      return {
        ...base,
        sourceFiles: [graph.meta.rvt ?? "model.rvt"],
        summary: `${o.length} observation series for calibration or validation.`,
        sections: [
          {
            title: "Observation series",
            table: { columns: ["Type", "Station", "Source"], rows: o.map((x) => [x.type, x.stationId, x.externalFile || "inline data"]) },
          },
        ],
      };
    }
    case "watershed:structure": {
      const { subbasins, hrus } = parts.rvhModel;
      return {
        ...base,
        sourceFiles: [graph.meta.rvh ?? "model.rvh"],
        summary: node.detail ?? "",
        sections: [
          {
            title: "Structure counts",
            items: [
              { label: "Subbasins", value: String(subbasins.length) },
              { label: "HRUs", value: String(hrus.length) },
            ],
          },
          {
            title: "Subbasins",
            table: { columns: ["ID", "Name", "Downstream", "Gauged"], rows: subbasins.map((s) => [s.id, s.name, s.downstreamId, s.gauged ? "Yes" : "No"]) },
          },
          {
            title: "HRUs",
            table: {
              columns: ["ID", "Area (km²)", "Elev (m)", "Land use", "Vegetation", "Soil profile"],
              rows: hrus.map((h) => [h.id, fmt(h.area), fmt(h.elevation), h.landUse, h.vegetation, h.soilProfile]),
            },
          },
        ],
      };
    }
    case "class:soil-profiles": {
      const m = parts.rvpModel;
      const params = m.soilParameters;
      const preferred = SOIL_SUMMARY_COLUMNS.filter((c) => params.columns.some((x) => x.toUpperCase() === c)).slice(0, 5);
      const columns = preferred.length ? preferred : params.columns.slice(0, 5);
      const classes = m.soilClasses.length ? m.soilClasses : params.rows.map((r) => r.name).filter((n) => !isDefaultRow(n));
      return {
        ...base,
        sourceFiles: [graph.meta.rvp ?? "model.rvp"],
        summary: node.detail ?? "",
        sections: [
          {
            title: "Soil profiles",
            table: {
              columns: ["Profile", "Layers"],
              rows: m.soilProfiles.map((p) => [p.name, p.layers.map((l) => `${l.soilClass} (${l.thickness} m)`).join(", ")]),
            },
          },
          {
            title: "Soil class parameters",
            table: {
              columns: ["Class", ...columns],
              rows: classes.map((name) => {
                const row = soilRowOf(params, name);
                return [name, ...columns.map((c) => shownValue(row && cell(params, row, c)))];
              }),
            },
          },
        ],
      };
    }
    case "class:surface-classes": {
      const m = parts.rvpModel;
      const table = (t: typeof m.vegetationClasses) => ({
        columns: ["Class", ...t.columns.slice(0, 4)],
        rows: t.rows.map((r) => [r.name, ...t.columns.slice(0, 4).map((_, i) => r.values[i] ?? "—")]),
      });
      return {
        ...base,
        sourceFiles: [graph.meta.rvp ?? "model.rvp"],
        summary: node.detail ?? "",
        sections: [
          { title: "Vegetation classes", table: table(m.vegetationClasses) },
          { title: "Land-use classes", table: table(m.landUseClasses) },
        ],
      };
    }
    case "output:hydrograph": {
      const incoming = graph.edges.filter((e) => e.target === nodeId);
      const compared = graph.edges.some((e) => e.label === "Compare");
      return {
        ...base,
        sourceFiles: [rvi, ...(compared && graph.meta.rvt ? [graph.meta.rvt] : [])],
        summary: "Simulated discharge and routing diagnostics from the model run.",
        sections: [
          { title: "Contributing states", bullets: incoming.map((e) => `${labelOf(graph, e.source)} (${e.label})`) },
          ...(compared ? [{ title: "Evaluation", items: [{ label: "Observations linked", value: "Compare simulated hydrograph to RVT observations" }] }] : []),
        ],
      };
    }
  }
  if (node.kind === "storage" || node.kind === "input") {
    const name = node.label.toUpperCase();
    const isMultiple = nodeId === MULTIPLE_NODE;
    const match = (store: string) => (isMultiple ? store.toUpperCase() === "MULTIPLE" : store.toUpperCase() === name);
    const incoming = graph.processes.filter((p) => match(p.to)).map((p) => `${p.type} · ${p.algorithm} (${p.from})`);
    const outgoing = graph.processes.filter((p) => match(p.from)).map((p) => `${p.type} · ${p.algorithm} → ${p.to}`);
    const own = parts.read.storeProcesses.filter((p) => p.store.toUpperCase() === name).map((p) => `${p.type} · ${p.algorithm}`);
    const linked = graph.edges.filter((e) => e.target === nodeId && e.kind === "context").map((e) => `${e.label || "Flow"} from ${labelOf(graph, e.source)}`);
    const sections: DetailSection[] = [];
    if (incoming.length) sections.push({ title: "Incoming processes", bullets: incoming });
    if (outgoing.length) sections.push({ title: "Outgoing processes", bullets: outgoing });
    if (own.length) sections.push({ title: "Processes on this store", bullets: own });
    if (linked.length) sections.push({ title: "Linked inputs", bullets: linked });
    const soil = isMultiple ? undefined : matchingSoilClass(parts.rvpModel, node.label);
    if (soil) sections.push({ title: "Matching soil class", table: soil });
    if (isMultiple) {
      return {
        ...base,
        title: "Several stores",
        sourceFiles: [rvi],
        summary:
          "Processes written with MULTIPLE in the .rvi move water among several stores at once; the algorithm decides which. See the Raven manual for each algorithm.",
        sections,
      };
    }
    return {
      ...base,
      sourceFiles: soil ? [rvi, graph.meta.rvp ?? "model.rvp"] : [rvi],
      summary: node.detail ?? "State variable in the hydrologic process chain.",
      sections,
    };
  }
  const inbound = graph.edges.filter((e) => e.target === nodeId).map((e) => `In: ${e.label || labelOf(graph, e.source)}`);
  const outbound = graph.edges.filter((e) => e.source === nodeId).map((e) => `Out: ${e.label || labelOf(graph, e.target)}`);
  return {
    ...base,
    sourceFiles: [],
    summary: node.detail ?? "",
    sections: inbound.length + outbound.length ? [{ title: "Connections", bullets: [...inbound, ...outbound] }] : [],
  };
}

const SOIL_SUMMARY_COLUMNS = ["POROSITY", "FIELD_CAPACITY", "HBV_BETA", "GR4J_X3", "GR4J_X2", "PERC_COEFF", "BASEFLOW_COEFF"];
const isDefaultRow = (name: string) => /^\[?default\]?$/i.test(name);
const shownValue = (value: string | undefined) => (value === undefined || value === "" ? "—" : value);

/** The parameter row of a soil class (any case), else the "[DEFAULT]" row. */
function soilRowOf(params: Table, className: string): Table["rows"][number] | undefined {
  return params.rows.find((r) => r.name.toUpperCase() === className.toUpperCase() && !isDefaultRow(r.name)) ?? params.rows.find((r) => isDefaultRow(r.name));
}

/**
 * The soil parameters of the class named like a store (any case), one row per
 * parameter column; null when the .rvp has no such class.
 */
function matchingSoilClass(rvp: RvpModel, store: string): { columns: string[]; rows: string[][] } | null {
  const name = rvp.soilClasses.find((c) => c.toUpperCase() === store.toUpperCase());
  if (name === undefined) return null;
  const params = rvp.soilParameters;
  const row = soilRowOf(params, name);
  const rows = params.columns.map((c) => [c, shownValue(row && cell(params, row, c))]);
  return { columns: ["Parameter", "Value"], rows: rows.length ? rows : [["(no soil parameters)", "—"]] };
}

const labelOf = (graph: ConceptualGraph, id: string) => graph.nodes.find((n) => n.id === id)?.label ?? id;
