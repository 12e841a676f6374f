// Positions of the diagram's nodes. elkjs lays the graph out in layers with the
// columns (inputs, land surface, soil and groundwater, routing and output) as
// partitions in reading order; its order of the nodes, which keeps crossings
// few, is then kept while each column is stacked at its own place, so the
// diagram stays four columns wide however long the process chain is.
// elkjs runs in a worker of its own: neither loading it nor laying a graph out
// holds up the page.
import ElkConstructor, { type ELK, type ElkNode } from "elkjs/lib/elk-api.js";
import elkWorkerUrl from "elkjs/lib/elk-worker.min.js?url";
import { COLUMNS, type ConceptualGraph } from "./conceptual-graph";
import { SPACING_FACTORS, type Spacing } from "./diagram-appearance";

const NODE_WIDTH = 208;
const NODE_HEIGHT = 76;
const MARGIN = 32;
const TOP = 36;

export interface PositionedNode {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

let inWorker: ELK | null | undefined;
// Settles when the worker cannot run (its script did not load or it failed).
let workerFailed: Promise<void> = new Promise(() => {});
let onPage: Promise<ELK> | undefined;

// Where no worker runs, elkjs is loaded on the page's thread, and only then.
function layoutHere(graph: ElkNode): Promise<ElkNode> {
  onPage ??= import("elkjs/lib/elk.bundled.js").then((m) => new m.default());
  return onPage.then((elk) => elk.layout(graph));
}

function layoutGraph(graph: ElkNode): Promise<ElkNode> {
  if (inWorker === undefined) {
    inWorker = null;
    if (typeof Worker !== "undefined")
      try {
        const worker = new Worker(elkWorkerUrl);
        workerFailed = new Promise((resolve) =>
          worker.addEventListener("error", () => {
            worker.terminate();
            inWorker = null;
            resolve();
          }),
        );
        inWorker = new ElkConstructor({ workerFactory: () => worker });
      } catch {
        inWorker = null;
      }
  }
  if (!inWorker) return layoutHere(graph);
  return Promise.race([inWorker.layout(graph), workerFailed.then(() => layoutHere(graph))]);
}

const TOP_CONTEXT = ["input:forcing-gauges", "watershed:structure", "class:surface-classes", "class:soil-profiles"];
const BOTTOM_CONTEXT = ["output:hydrograph", "output:observations"];

export async function layoutConceptualGraph(graph: ConceptualGraph, direction: "LR" | "TB", spacing: Spacing): Promise<PositionedNode[]> {
  const f = SPACING_FACTORS[spacing];
  const nodeSep = Math.max(8, Math.round(72 * f));
  const rankSep = Math.max(12, Math.round(168 * f));
  const ids = new Set(graph.nodes.map((n) => n.id));
  const result = await layoutGraph({
    id: "root",
    layoutOptions: {
      "elk.algorithm": "layered",
      "elk.direction": direction === "LR" ? "RIGHT" : "DOWN",
      "elk.partitioning.activate": "true",
      "elk.spacing.nodeNode": String(nodeSep),
      "elk.layered.spacing.nodeNodeBetweenLayers": String(rankSep),
      "elk.layered.spacing.edgeNodeBetweenLayers": String(Math.round(rankSep / 4)),
      "elk.layered.nodePlacement.strategy": "NETWORK_SIMPLEX",
      "elk.padding": `[top=${MARGIN + TOP},left=${MARGIN},bottom=${MARGIN},right=${MARGIN}]`,
    },
    children: graph.nodes.map((n) => ({
      id: n.id,
      width: NODE_WIDTH,
      height: NODE_HEIGHT,
      layoutOptions: { "elk.partitioning.partition": String(COLUMNS.indexOf(n.column)) },
    })),
    edges: graph.edges
      .filter((e) => ids.has(e.source) && ids.has(e.target) && e.source !== e.target)
      .map((e) => ({ id: e.id, sources: [e.source], targets: [e.target] })),
  });
  const placed = new Map((result.children ?? []).map((c) => [c.id, c]));
  const out: PositionedNode[] = [];
  const extent = (n: number, gap: number) => n * (direction === "LR" ? NODE_HEIGHT : NODE_WIDTH) + Math.max(0, n - 1) * gap;
  const gapOf = (n: number) => (n <= 4 ? nodeSep : Math.round(nodeSep * (n <= 6 ? Math.min(1.8, 1 + (n - 4) * 0.12) : Math.min(2.4, 1 + (n - 4) * 0.16))));
  const longest = Math.max(...COLUMNS.map((col) => graph.nodes.filter((n) => n.column === col).length).map((n) => extent(n, gapOf(n))));
  COLUMNS.forEach((column, c) => {
    // Context cards keep fixed places: forcing, watershed and classes on top,
    // the hydrograph output and the observations at the bottom.
    const band = (id: string) => (TOP_CONTEXT.includes(id) ? -1 : BOTTOM_CONTEXT.includes(id) ? 1 : 0);
    const fixed = (id: string) => [...TOP_CONTEXT, ...BOTTOM_CONTEXT].indexOf(id);
    const members = graph.nodes
      .filter((n) => n.column === column)
      .map((n) => ({ id: n.id, at: placed.get(n.id) }))
      .sort(
        (a, b) =>
          band(a.id) - band(b.id) ||
          fixed(a.id) - fixed(b.id) ||
          (direction === "LR"
            ? (a.at?.y ?? 0) - (b.at?.y ?? 0) || (a.at?.x ?? 0) - (b.at?.x ?? 0)
            : (a.at?.x ?? 0) - (b.at?.x ?? 0) || (a.at?.y ?? 0) - (b.at?.y ?? 0)),
      );
    const n = members.length;
    const gap = gapOf(n);
    // Shorter columns are centred on the longest.
    const offset = (longest - extent(n, gap)) / 2;
    members.forEach((m, slot) => {
      const pos =
        direction === "LR"
          ? { x: MARGIN + c * (NODE_WIDTH + rankSep), y: TOP + MARGIN + offset + slot * (NODE_HEIGHT + gap) }
          : { x: MARGIN + offset + slot * (NODE_WIDTH + gap), y: TOP + MARGIN + TOP + c * (NODE_HEIGHT + rankSep) };
      out.push({ id: m.id, ...pos, width: NODE_WIDTH, height: NODE_HEIGHT });
    });
  });
  return out;
}

export type Side = "top" | "right" | "bottom" | "left";

/** Which sides of two boxes an edge between them leaves and enters. */
export function chooseHandles(a: PositionedNode, b: PositionedNode): { source: Side; target: Side } {
  const dx = b.x + b.width / 2 - (a.x + a.width / 2);
  const dy = b.y + b.height / 2 - (a.y + a.height / 2);
  const vertical = Math.abs(dx) < 0.55 * Math.max(a.width, b.width) || Math.abs(dy) > 1.1 * Math.abs(dx);
  if (vertical) return dy > 0 ? { source: "bottom", target: "top" } : { source: "top", target: "bottom" };
  return dx > 0 ? { source: "right", target: "left" } : { source: "left", target: "right" };
}
