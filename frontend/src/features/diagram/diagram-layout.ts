// Positions of the diagram's nodes: a layered layout from elkjs with the
// columns (inputs, land surface, soil and groundwater, routing and output) as
// fixed partitions in reading order.
import ELK from "elkjs/lib/elk.bundled.js";
import { COLUMNS, type ConceptualGraph } from "@/lib/conceptual-graph";
import { SPACING_FACTORS, type Spacing } from "@/lib/diagram-appearance";

export const NODE_WIDTH = 208;
export const NODE_HEIGHT = 76;
const MARGIN = 32;
const TOP = 36;

export interface PositionedNode {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

const elk = new ELK();

export async function layoutConceptualGraph(graph: ConceptualGraph, direction: "LR" | "TB", spacing: Spacing): Promise<PositionedNode[]> {
  const f = SPACING_FACTORS[spacing];
  const nodeSep = Math.max(8, Math.round(72 * f));
  const rankSep = Math.max(12, Math.round(168 * f));
  const ids = new Set(graph.nodes.map((n) => n.id));
  const result = await elk.layout({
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
  return (result.children ?? []).map((c) => ({ id: c.id, x: c.x ?? 0, y: c.y ?? 0, width: c.width ?? NODE_WIDTH, height: c.height ?? NODE_HEIGHT }));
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
