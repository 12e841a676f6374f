// The conceptual diagram of a model: stores as cards, processes as arrows
// between them, context cards for forcing, watershed, classes and output. A
// view only: it reads the model files and writes nothing but its own look.
import {
  Background,
  BackgroundVariant,
  BaseEdge,
  EdgeLabelRenderer,
  getSmoothStepPath,
  Handle,
  MarkerType,
  MiniMap,
  Panel,
  Position,
  ReactFlow,
  ReactFlowProvider,
  useNodesInitialized,
  useReactFlow,
  type Edge,
  type EdgeProps,
  type Node,
  type NodeProps,
} from "@xyflow/react";
import "@xyflow/react/dist/style.css";
import { Maximize2, Palette, RefreshCw, RotateCcw, Workflow, X } from "lucide-react";
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { useNavigate } from "react-router";
import { modelQueries } from "@/api";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { Label } from "@/components/ui/label";
import { LoadingState } from "@/components/ui/loading-state";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Tooltip } from "@/components/ui/tooltip";
import { useSharedProjectWorkflow } from "@/hooks/project-workflow";
import { useDataFormats } from "@/hooks/preferences";
import { formatDisplayClock } from "@/lib/formats";
import { useModelFacts } from "@/hooks/model-facts";
import { useModelTexts } from "@/hooks/model-files";
import { cn } from "@/lib/cn";
import {
  KIND_NAMES,
  NODE_KINDS,
  conceptualNodeDetails,
  deriveConceptualGraph,
  type ConceptualGraph,
  type GraphNode,
  type NodeDetails,
  type NodeKind,
} from "./conceptual-graph";
import {
  DEFAULT_DIAGRAM_APPEARANCE,
  DIAGRAM_APPEARANCE_KEY,
  DIAGRAM_COLOR_PRESETS,
  FONT_SIZES,
  SHAPE_STYLES,
  cornerRadius,
  diagramPositionsKey,
  kindLook,
  readDiagramAppearance,
  readPositions,
  setKindOverride,
  withAlpha,
  type DiagramAppearance,
  type FontSize,
  type KindAppearance,
  type KindLook,
  type ShapeStyle,
} from "./diagram-appearance";
import { findRedirected, gaugeViewFiles, modelRvhFiles, withRedirected } from "@/lib/model-text";
import { findPrimaryRvt } from "@/lib/model-kinds";
import { storageGetJson, storageRemove, storageSet } from "@/lib/storage";
import { DiagramColorField } from "@/components/color-field";
import { chooseHandles, layoutConceptualGraph, type PositionedNode, type Side } from "./diagram-layout";
import { boxAt, labelSize, pathPoints, placeLabel, placeLabels, type Box } from "./edge-labels";

const SIDES: Side[] = ["top", "right", "bottom", "left"];
const POSITION: Record<Side, Position> = { top: Position.Top, right: Position.Right, bottom: Position.Bottom, left: Position.Left };

/** Where an arrow leaves or enters a card: the middle of a side, at the outer edge of its 6px handle. */
function handlePoint(card: Box, side: Side) {
  const { x, y, width: w, height: h } = card;
  return { top: { x: x + w / 2, y: y - 3 }, right: { x: x + w + 3, y: y + h / 2 }, bottom: { x: x + w / 2, y: y + h + 3 }, left: { x: x - 3, y: y + h / 2 } }[
    side
  ];
}

interface CardData extends Record<string, unknown> {
  node: GraphNode;
  look: KindLook;
  accent: string;
  showLegend: boolean;
  width: number;
  height: number;
}

function accentOf(kind: NodeKind, a: DiagramAppearance) {
  return kindLook(kind, a).accent;
}

function ConceptCard({ data, selected }: NodeProps<Node<CardData>>) {
  const { node, look, accent, showLegend, width, height } = data;
  const { quiet } = look;
  const sizes = FONT_SIZES[look.fontSize];
  const tint = { input: 0.08, watershed: 0.08, process: 0.06 }[node.kind as string] ?? 0.07;
  const font = look.fontColor;
  return (
    <div
      data-testid="diagram-node"
      data-node-id={node.id}
      data-kind={node.kind}
      className={cn(
        "flex h-full flex-col justify-center gap-0.5 border bg-card px-3 text-card-foreground shadow-xs",
        node.kind === "class" && "py-1.5",
        selected && "ring-2 ring-ring",
      )}
      style={{
        width,
        minHeight: height,
        borderRadius: cornerRadius(look.shapeStyle, node.kind, width, height),
        borderColor: withAlpha(accent, quiet ? (node.kind === "process" ? 0.4 : 0.36) : 0.42),
        backgroundImage: `linear-gradient(${withAlpha(accent, tint)}, ${withAlpha(accent, tint)})`,
        color: font,
      }}
    >
      {SIDES.map((s) => (
        <React.Fragment key={s}>
          <Handle type="source" id={`s-${s}`} position={POSITION[s]} className="!size-1.5 !border-0 !bg-transparent" isConnectable={false} />
          <Handle type="target" id={`t-${s}`} position={POSITION[s]} className="!size-1.5 !border-0 !bg-transparent" isConnectable={false} />
        </React.Fragment>
      ))}
      <div className="flex items-center gap-1.5">
        <span className="size-2 shrink-0 rounded-full" style={{ background: quiet ? withAlpha(accent, 0.74) : accent }} />
        {!showLegend && (
          <span className="uppercase tracking-wide opacity-70" style={{ fontSize: sizes.badge, color: font ? withAlpha(font, 0.72) : undefined }}>
            {KIND_NAMES[node.kind].node}
          </span>
        )}
      </div>
      <div className="truncate font-medium" style={{ fontSize: sizes.title }} data-testid="diagram-node-label">
        {node.label}
      </div>
      {node.detail && (
        <div className="line-clamp-2 text-muted-foreground" style={{ fontSize: sizes.detail, color: font ? withAlpha(font, 0.72) : undefined }}>
          {node.detail}
        </div>
      )}
    </div>
  );
}

const NODE_TYPES = { concept: ConceptCard };

interface ArrowData extends Record<string, unknown> {
  processId?: string;
  /** The cards a label must keep clear of, and the labels placed before this one. */
  cards?: Box[];
  labels?: Box[];
}

// An arrow whose label is drawn above the cards, at a point of its own path
// where it hides no card's name.
function ConceptEdge({
  id,
  sourceX,
  sourceY,
  targetX,
  targetY,
  sourcePosition,
  targetPosition,
  label,
  style,
  markerEnd,
  interactionWidth,
  data,
}: EdgeProps<Edge<ArrowData>>) {
  const [path, midX, midY] = getSmoothStepPath({ sourceX, sourceY, targetX, targetY, sourcePosition, targetPosition });
  const text = typeof label === "string" ? label : "";
  const { x, y } = React.useMemo(
    () => (text && data?.cards ? placeLabel(pathPoints(path), labelSize(text), data.cards, data.labels) : { x: midX, y: midY }),
    [text, path, midX, midY, data?.cards, data?.labels],
  );
  return (
    <>
      <BaseEdge id={id} path={path} style={style} markerEnd={markerEnd} interactionWidth={interactionWidth} />
      {label && (
        <EdgeLabelRenderer>
          <div
            data-testid="diagram-edge-label"
            className="pointer-events-none absolute rounded-md border border-border-soft bg-card px-1.5 py-px text-[10px] leading-[14px] font-medium whitespace-nowrap text-foreground"
            style={{ transform: `translate(-50%, -50%) translate(${x}px, ${y}px)` }}
          >
            {label}
          </div>
        </EdgeLabelRenderer>
      )}
    </>
  );
}

const EDGE_TYPES = { concept: ConceptEdge };
const NO_NAMES: string[] = [];

function loadAppearance(): DiagramAppearance {
  return readDiagramAppearance(storageGetJson(DIAGRAM_APPEARANCE_KEY));
}

/** The diagram of the project's model; `embedded` inside the model editor. */
export function ConceptualModelViewer({ projectId, embedded = false }: { projectId: string; embedded?: boolean }) {
  const workflow = useSharedProjectWorkflow();
  const formats = useDataFormats(projectId);
  const store = useModelTexts();
  const navigate = useNavigate();
  const projectName = workflow.project?.name ?? "raven-model";
  const primaryRvi = workflow.project?.primary_rvi ?? null;
  // The files the diagram shows beside the model's own: the .rvh files the model redirects to, and once a
  // node's details are opened the gauges' forcing (their variables); not the observation files, whose count
  // the main .rvt gives. Until the forcing is read the gauges are the server's.
  const facts = useModelFacts(projectId);
  const [detailsFor, setDetailsFor] = React.useState<string | null>(null);
  const detailed = detailsFor === projectId;
  const askDetails = React.useCallback(() => setDetailsFor(projectId), [projectId]);
  // Once the model's own texts are read: the listed files are read through the workspace (once, shared with
  // the editor), those the list leaves out (in sub-folders) on their own.
  const textsRead = !store.isLoading;
  const { listed: listedWanted, missing } = React.useMemo(() => {
    if (!textsRead) return { listed: NO_NAMES, missing: NO_NAMES };
    const opts = { primaryRvi, projectName: workflow.project?.name ?? null };
    const rvt = findPrimaryRvt(workflow.files, opts.projectName, opts.primaryRvi);
    const wanted = [...(rvt && detailed ? gaugeViewFiles(rvt, workflow.files) : []), ...modelRvhFiles(workflow.files, opts, true).map((f) => f.filename)];
    const listed: string[] = [];
    const missing: string[] = [];
    for (const n of new Set(wanted)) {
      const f = findRedirected(workflow.files, n);
      if (!f) missing.push(n);
      else if (f.deferred === true && !listed.includes(f.filename)) listed.push(f.filename);
    }
    return { listed, missing };
  }, [textsRead, workflow.files, workflow.project?.name, primaryRvi, detailed]);
  const { requestTexts } = store;
  React.useEffect(() => requestTexts(listedWanted), [requestTexts, listedWanted]);
  const redirected = useQuery({ ...modelQueries.redirected(projectId, missing), enabled: missing.length > 0 });
  const files = React.useMemo(
    () => (redirected.data?.length ? withRedirected(workflow.files, redirected.data) : workflow.files),
    [workflow.files, redirected.data],
  );
  const gauges = facts.data?.gauges;
  const graph = React.useMemo(
    () => deriveConceptualGraph(files, { includeContext: true, primaryRvi, projectName, gauges }),
    [files, primaryRvi, projectName, gauges],
  );
  const openFile = (ext: string) => void navigate(`/project/${encodeURIComponent(projectId)}/config/editor?focus=${encodeURIComponent(ext.toLowerCase())}`);

  const status = workflow.isFilesError
    ? "Refresh failed"
    : workflow.isFilesFetching
      ? "Refreshing…"
      : workflow.filesUpdatedAt
        ? `Synced ${formatDisplayClock(new Date(workflow.filesUpdatedAt), formats)}`
        : "Waiting for files";

  if (workflow.isLoading) return <LoadingState message="Loading model diagram…" />;
  return (
    <div className={cn("flex h-full min-h-0 flex-col gap-2", embedded ? "min-h-[28rem] p-2" : "p-3")} data-testid="conceptual-diagram">
      <div className="flex items-center justify-between gap-2">
        <div className="flex items-baseline gap-2">
          <h2 className="text-base font-medium">Model layout</h2>
          <span className="text-xs text-muted-foreground" data-testid="diagram-status">
            {status}
          </span>
        </div>
        <Tooltip content="Refresh saved model files">
          <Button
            variant="ghost"
            size="icon-sm"
            aria-label="Refresh saved model files"
            disabled={workflow.isFilesFetching}
            onClick={() => void store.refreshFiles()}
          >
            <RefreshCw className={cn(workflow.isFilesFetching && "animate-spin")} />
          </Button>
        </Tooltip>
      </div>
      {graph.warnings.length > 0 && (
        <Alert variant="warning" data-testid="diagram-warnings">
          <AlertDescription>
            <ul className="list-disc pl-4">
              {graph.warnings.slice(0, 4).map((w) => (
                <li key={w}>{w}</li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
      {graph.nodes.length === 0 ? (
        <EmptyState
          icon={<Workflow />}
          title="No diagram yet"
          description="Save an RVI file with a :HydrologicProcesses block to draw the first process flow. RVP, RVH and RVT files add parameters, watershed context, forcing and observations."
          action={<Button onClick={() => openFile(".rvi")}>Open RVI editor</Button>}
        />
      ) : (
        <div className="relative min-h-[24rem] flex-1 overflow-hidden rounded-lg border bg-background">
          <ReactFlowProvider>
            <DiagramCanvas
              projectId={projectId}
              graph={graph}
              files={files}
              opts={{ primaryRvi, projectName, gauges }}
              openFile={openFile}
              onDetails={askDetails}
            />
          </ReactFlowProvider>
        </div>
      )}
    </div>
  );
}

function DiagramCanvas({
  projectId,
  graph,
  files,
  opts,
  openFile,
  onDetails,
}: {
  projectId: string;
  graph: ConceptualGraph;
  files: { filename: string; content?: string }[];
  opts: { primaryRvi: string | null; projectName: string; gauges?: readonly { name: string; latitude: number | null; longitude: number | null }[] };
  openFile: (ext: string) => void;
  /** A node's or process's details were opened: they read what the diagram has not read yet. */
  onDetails: () => void;
}) {
  const [appearance, setAppearanceState] = React.useState(loadAppearance);
  const [laid, setLaid] = React.useState<PositionedNode[] | null>(null);
  const [positions, setPositions] = React.useState(() => readPositions(storageGetJson(diagramPositionsKey(projectId))));
  const [selected, setSelected] = React.useState<string | null>(null);
  const [nodes, setNodes] = React.useState<Node<CardData>[]>([]);
  const flow = useReactFlow();
  const shape = React.useMemo(() => [...graph.nodes.map((n) => n.id), "|", ...graph.edges.map((e) => e.id)].join(","), [graph]);
  const { layoutDirection: dir, spacing } = appearance;

  const setAppearance = (patch: Partial<DiagramAppearance>) => {
    const next = { ...appearance, ...patch };
    storageSet(DIAGRAM_APPEARANCE_KEY, JSON.stringify(next));
    if (patch.layoutDirection !== undefined || patch.spacing !== undefined) {
      storageRemove(diagramPositionsKey(projectId));
      setPositions({});
    }
    setAppearanceState(next);
  };

  React.useEffect(() => {
    let live = true;
    void layoutConceptualGraph(graph, dir, spacing).then((p) => live && setLaid(p));
    return () => {
      live = false;
    };
  }, [graph, dir, spacing]);

  // A new set of nodes and edges clears the selection and rereads saved positions.
  React.useEffect(() => {
    setSelected(null);
    setPositions(readPositions(storageGetJson(diagramPositionsKey(projectId))));
  }, [shape, projectId]);

  const byId = React.useMemo(() => new Map((laid ?? []).map((p) => [p.id, p])), [laid]);
  // The layout the cards were last placed from: a card keeps where it is now
  // (a drag not yet saved) only while that layout stands; a new layout (the
  // graph grew as more files were read, or the direction changed) places
  // every card afresh, so that none is left on top of another.
  const placedFrom = React.useRef<PositionedNode[] | null>(null);
  React.useEffect(() => {
    if (!laid) return;
    const sameLayout = placedFrom.current === laid;
    placedFrom.current = laid;
    setNodes((current) => {
      const now = new Map(sameLayout ? current.map((n) => [n.id, n.position]) : []);
      return graph.nodes.map((n) => {
        const p = byId.get(n.id);
        return {
          id: n.id,
          type: "concept",
          position: positions[n.id] ?? now.get(n.id) ?? { x: p?.x ?? 0, y: p?.y ?? 0 },
          data: {
            node: n,
            look: kindLook(n.kind, appearance),
            accent: accentOf(n.kind, appearance),
            showLegend: appearance.showLegend,
            width: p?.width ?? 208,
            height: p?.height ?? 76,
          },
          // Cards lie above the arrows so that a card under a line can still be clicked.
          zIndex: n.id === selected ? 3 : 1,
          draggable: appearance.nodesDraggable,
        };
      });
    });
  }, [laid, byId, graph, positions, appearance, selected]);

  // Fit once the cards are measured, and again when the graph, direction or
  // spacing changes; while the user has not moved the view, also when the
  // canvas changes size (the page's columns settle after the first paint).
  const measured = useNodesInitialized();
  const userMoved = React.useRef(false);
  const box = React.useRef<HTMLDivElement>(null);
  const fit = React.useCallback(() => {
    userMoved.current = false;
    void flow.fitView({ padding: dir === "TB" ? "12%" : "8%" });
  }, [flow, dir]);
  React.useEffect(() => {
    if (!laid || !measured) return;
    const t = window.setTimeout(fit, 0);
    return () => window.clearTimeout(t);
  }, [laid, measured, shape, spacing, fit]);
  React.useEffect(() => {
    const el = box.current;
    if (!el || !measured) return;
    const watch = new ResizeObserver(() => {
      if (!userMoved.current) fit();
    });
    watch.observe(el);
    return () => watch.disconnect();
  }, [measured, fit]);

  const edges: Edge<ArrowData>[] = React.useMemo(() => {
    const at = new Map(nodes.map((n) => [n.id, { id: n.id, x: n.position.x, y: n.position.y, width: n.data.width, height: n.data.height }]));
    const arrows = graph.edges
      .filter((e) => e.kind !== "context" || appearance.showContextEdges)
      .flatMap((e): Edge<ArrowData>[] => {
        const a = at.get(e.source);
        const b = at.get(e.target);
        if (!a || !b) return [];
        const sides = chooseHandles(a, b);
        const process = e.kind === "processBridge";
        const showLabel = process || appearance.showEdgeLabels;
        return [
          {
            id: e.id,
            source: e.source,
            target: e.target,
            sourceHandle: `s-${sides.source}`,
            targetHandle: `t-${sides.target}`,
            type: "concept",
            label: showLabel ? e.label : undefined,
            data: { processId: e.processId },
            className: process ? "diagram-edge-process" : "diagram-edge-muted",
            zIndex: 0,
            interactionWidth: 12,
            style: process
              ? { strokeWidth: 1.35, stroke: "var(--border-strong)", opacity: 0.7 }
              : e.kind === "context"
                ? { strokeWidth: 0.75, stroke: "var(--muted-foreground)", strokeDasharray: "4 4", opacity: 0.35 }
                : { strokeWidth: 1, stroke: "var(--muted-foreground)", opacity: 0.45 },
            markerEnd:
              process || (e.kind === "output" && e.label !== "Compare")
                ? { type: MarkerType.ArrowClosed, width: 11, height: 11, color: "var(--border-strong)" }
                : undefined,
          },
        ];
      });
    // Labels are placed process arrows first (they are always labelled), each
    // clear of the cards and of the labels placed before it.
    const cards = nodes.map((n): Box => ({
      x: n.position.x,
      y: n.position.y,
      width: n.measured?.width ?? n.data.width,
      height: n.measured?.height ?? n.data.height,
    }));
    const box = new Map(nodes.map((n, i) => [n.id, cards[i]]));
    const rank = (e: Edge) => (e.className === "diagram-edge-process" ? 0 : 1);
    const order = arrows
      .filter((e) => typeof e.label === "string" && e.label)
      .sort((p, q) => rank(p) - rank(q))
      .map((e) => {
        const sourceSide = (e.sourceHandle ?? "").slice(2) as Side;
        const targetSide = (e.targetHandle ?? "").slice(2) as Side;
        const from = handlePoint(box.get(e.source) as Box, sourceSide);
        const to = handlePoint(box.get(e.target) as Box, targetSide);
        const [path] = getSmoothStepPath({
          sourceX: from.x,
          sourceY: from.y,
          sourcePosition: POSITION[sourceSide],
          targetX: to.x,
          targetY: to.y,
          targetPosition: POSITION[targetSide],
        });
        return { id: e.id, path: pathPoints(path), size: labelSize(e.label as string) };
      });
    const placed = placeLabels(order, cards);
    const boxes = order.map((o) => boxAt(placed.get(o.id) ?? { x: 0, y: 0 }, o.size));
    const before = new Map(order.map((e, i) => [e.id, boxes.slice(0, i)]));
    return arrows.map((e) => (before.has(e.id) ? { ...e, data: { ...e.data, cards, labels: before.get(e.id) } } : e));
  }, [graph, nodes, appearance.showContextEdges, appearance.showEdgeLabels]);

  const details: NodeDetails | null = selected ? conceptualNodeDetails(selected, files, graph, opts) : null;

  const reset = () => {
    storageSet(DIAGRAM_APPEARANCE_KEY, JSON.stringify(DEFAULT_DIAGRAM_APPEARANCE));
    storageRemove(diagramPositionsKey(projectId));
    setAppearanceState(DEFAULT_DIAGRAM_APPEARANCE);
    setPositions({});
    setNodes([]);
    fit();
  };

  if (!laid) return <LoadingState message="Loading model diagram…" />;
  return (
    <ReactFlow
      ref={box}
      onMoveStart={(event) => {
        if (event) userMoved.current = true;
      }}
      nodes={nodes}
      edges={edges}
      nodeTypes={NODE_TYPES}
      edgeTypes={EDGE_TYPES}
      className="conceptual-canvas"
      onNodesChange={(changes) => setNodes((ns) => changes.applyTo(ns))}
      onNodeDragStop={(_, node) => {
        const next = { ...positions, [node.id]: node.position };
        storageSet(diagramPositionsKey(projectId), JSON.stringify(next));
        setPositions(next);
      }}
      onNodeClick={(_, n) => {
        onDetails();
        setSelected(n.id);
      }}
      onEdgeClick={(_, e) => setSelected((e.data as { processId?: string } | undefined)?.processId ?? null)}
      onPaneClick={() => setSelected(null)}
      onDoubleClick={(ev) => {
        if ((ev.target as HTMLElement).classList.contains("react-flow__pane")) fit();
      }}
      zoomOnDoubleClick={false}
      minZoom={dir === "TB" ? 0.35 : 0.2}
      maxZoom={dir === "TB" ? 1.2 : 1.6}
      onlyRenderVisibleElements
      nodesConnectable={false}
      proOptions={{ hideAttribution: true }}
    >
      <Background variant={BackgroundVariant.Dots} gap={18} />
      {appearance.showMinimap && <MiniMap pannable zoomable nodeColor={(n) => (n.data as CardData).accent} />}
      <Panel position="top-right" className="flex gap-1 rounded-md border bg-card p-1 shadow-sm">
        <Tooltip content="Fit diagram to view">
          <Button variant="ghost" size="sm" onClick={fit}>
            <Maximize2 />
            Fit
          </Button>
        </Tooltip>
        <AppearancePanel appearance={appearance} onChange={setAppearance} />
        <Tooltip content="Reset layout and appearance defaults">
          <Button variant="ghost" size="sm" onClick={reset}>
            <RotateCcw />
            Reset
          </Button>
        </Tooltip>
      </Panel>
      {appearance.showLegend && (
        <Panel position="bottom-left" className="rounded-md border bg-card/95 p-2 text-xs shadow-sm" data-testid="diagram-legend">
          <div className="mb-1 font-medium">Legend</div>
          <div className="grid grid-cols-2 gap-x-3 gap-y-1">
            {NODE_KINDS.map((k) => (
              <div key={k} className="flex items-center gap-1.5">
                <span className="size-2.5 rounded-sm" style={{ background: accentOf(k, appearance) }} />
                {KIND_NAMES[k].legend}
              </div>
            ))}
          </div>
          <div className="mt-1.5 flex flex-col gap-1 text-muted-foreground">
            <LineSample label="Process flow" style="solid" strong />
            <LineSample label="Context" style="dashed" />
            <LineSample label="Output" style="solid" />
          </div>
        </Panel>
      )}
      {details && (
        <Panel position="top-right" className="!top-12 w-80 max-w-[calc(100%-2rem)]">
          <DetailsPanel details={details} onClose={() => setSelected(null)} openFile={openFile} />
        </Panel>
      )}
    </ReactFlow>
  );
}

function LineSample({ label, style, strong }: { label: string; style: "solid" | "dashed"; strong?: boolean }) {
  return (
    <div className="flex items-center gap-1.5">
      <svg width="24" height="6" aria-hidden>
        <line
          x1="0"
          y1="3"
          x2="24"
          y2="3"
          stroke={strong ? "var(--border-strong)" : "var(--muted-foreground)"}
          strokeWidth={strong ? 1.5 : 1}
          strokeDasharray={style === "dashed" ? "4 4" : undefined}
        />
      </svg>
      {label}
    </div>
  );
}

function DetailsPanel({ details, onClose, openFile }: { details: NodeDetails; onClose: () => void; openFile: (ext: string) => void }) {
  const ext = (name: string) => name.slice(name.lastIndexOf("."));
  return (
    <div className="flex max-h-[32rem] flex-col gap-2 overflow-auto rounded-lg border bg-card p-3 text-sm shadow-md" data-testid="diagram-details">
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <Badge variant="secondary">{KIND_NAMES[details.kind].badge}</Badge>
          <div className="mt-1 font-medium break-words">{details.title}</div>
        </div>
        <Button variant="ghost" size="icon-sm" aria-label="Close details" onClick={onClose}>
          <X />
        </Button>
      </div>
      {details.summary && <p className="text-muted-foreground">{details.summary}</p>}
      {details.sections.length === 0 && <p className="text-muted-foreground">No additional metadata parsed for this node yet.</p>}
      {details.sections.map((s) => (
        <section key={s.title} className="flex flex-col gap-1">
          <h3 className="text-xs font-medium text-muted-foreground uppercase">{s.title}</h3>
          {s.items && (
            <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-0.5">
              {s.items.map((i) => (
                <React.Fragment key={i.label}>
                  <dt className="text-muted-foreground">{i.label}</dt>
                  <dd className="break-words">{i.value}</dd>
                </React.Fragment>
              ))}
            </dl>
          )}
          {s.bullets && (
            <ul className="list-disc pl-4">
              {s.bullets.map((b) => (
                <li key={b}>{b}</li>
              ))}
            </ul>
          )}
          {s.table && (
            <div className="overflow-x-auto">
              <table className="w-full text-xs">
                <thead>
                  <tr>
                    {s.table.columns.map((c) => (
                      <th key={c} className="pr-2 text-left font-medium text-muted-foreground">
                        {c}
                      </th>
                    ))}
                  </tr>
                </thead>
                <tbody>
                  {s.table.rows.map((r, i) => (
                    <tr key={i}>
                      {r.map((v, j) => (
                        <td key={j} className="pr-2">
                          {v}
                        </td>
                      ))}
                    </tr>
                  ))}
                </tbody>
              </table>
            </div>
          )}
        </section>
      ))}
      {details.sourceFiles.length > 0 && (
        <section className="flex flex-col gap-1">
          <h3 className="text-xs font-medium text-muted-foreground uppercase">Source files</h3>
          <div className="flex flex-wrap gap-1">
            {details.sourceFiles.map((f) => (
              <Button key={f} variant="outline" size="sm" onClick={() => openFile(ext(f))}>
                {f}
              </Button>
            ))}
          </div>
        </section>
      )}
      {details.kind === "process" && (
        <Button size="sm" onClick={() => openFile(".rvi")}>
          Edit process in RVI
        </Button>
      )}
    </div>
  );
}

function AppearancePanel({ appearance: a, onChange }: { appearance: DiagramAppearance; onChange: (patch: Partial<DiagramAppearance>) => void }) {
  const toggles: [keyof DiagramAppearance, string][] = [
    ["nodesDraggable", "Drag to rearrange"],
    ["showEdgeLabels", "Edge labels"],
    ["showContextEdges", "Context lines"],
    ["showLegend", "Legend"],
    ["showMinimap", "Minimap"],
  ];
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="ghost" size="sm">
          <Palette />
          Style
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="w-80">
        <Tabs defaultValue="layout">
          <TabsList>
            <TabsTrigger value="layout">Layout</TabsTrigger>
            <TabsTrigger value="theme">Theme</TabsTrigger>
            <TabsTrigger value="types">Types</TabsTrigger>
            <TabsTrigger value="view">View</TabsTrigger>
          </TabsList>
          <TabsContent value="layout" className="flex flex-col gap-3 pt-2">
            <Field label="Direction">
              <SegmentedControl
                aria-label="Direction"
                value={a.layoutDirection}
                onValueChange={(v) => onChange({ layoutDirection: v as "LR" | "TB" })}
                options={[
                  { value: "TB", label: "Vertical" },
                  { value: "LR", label: "Horizontal" },
                ]}
              />
            </Field>
            <Field label="Spacing">
              <SegmentedControl
                aria-label="Spacing"
                value={a.spacing}
                onValueChange={(v) => onChange({ spacing: v as DiagramAppearance["spacing"] })}
                options={[
                  { value: "compact", label: "Compact" },
                  { value: "balanced", label: "Balanced" },
                  { value: "relaxed", label: "Relaxed" },
                ]}
              />
            </Field>
          </TabsContent>
          <TabsContent value="theme" className="flex flex-col gap-3 pt-2">
            <Field label="Node shape">
              <SimpleSelect
                aria-label="Node shape"
                value={a.shapeStyle}
                onValueChange={(v) => onChange({ shapeStyle: v as DiagramAppearance["shapeStyle"] })}
                options={SHAPE_STYLES.map((s) => ({ value: s.value, label: s.label }))}
              />
            </Field>
            <Field label="Font size">
              <SimpleSelect
                aria-label="Font size"
                value={a.fontSize}
                onValueChange={(v) => onChange({ fontSize: v as DiagramAppearance["fontSize"] })}
                options={Object.entries(FONT_SIZES).map(([value, f]) => ({ value, label: f.label }))}
              />
            </Field>
            <DiagramColorField
              id="diagram-font-color"
              label="Default font color"
              value={a.fontColor}
              onChange={(c) => onChange({ fontColor: c })}
              onReset={() => onChange({ fontColor: null })}
              showReset={a.fontColor !== null}
            />
            <Field label="Color preset">
              <div className="grid grid-cols-3 gap-1">
                {DIAGRAM_COLOR_PRESETS.map((p) => (
                  <Button
                    key={p.value}
                    variant={a.colorTheme === p.value ? "secondary" : "ghost"}
                    size="sm"
                    aria-pressed={a.colorTheme === p.value}
                    onClick={() => onChange({ colorTheme: p.value })}
                  >
                    <span className="flex">
                      {Object.values(p.colors)
                        .slice(0, 3)
                        .map((c) => (
                          <span key={c} className="-ml-0.5 size-2.5 rounded-full first:ml-0" style={{ background: c }} />
                        ))}
                    </span>
                    {p.label}
                  </Button>
                ))}
              </div>
            </Field>
          </TabsContent>
          <TabsContent value="types" className="flex flex-col gap-3 pt-2">
            <TypesTab appearance={a} onChange={onChange} />
          </TabsContent>
          <TabsContent value="view" className="flex flex-col gap-2 pt-2">
            {toggles.map(([key, label]) => (
              <label key={key} className="flex items-center justify-between gap-2 text-sm">
                {label}
                <Switch checked={a[key] as boolean} onCheckedChange={(v) => onChange({ [key]: v })} aria-label={label} />
              </label>
            ))}
          </TabsContent>
        </Tabs>
      </PopoverContent>
    </Popover>
  );
}

const INHERIT = "inherit";

/** Overrides of one node kind: shape, font size, accent and font colours. */
function TypesTab({ appearance: a, onChange }: { appearance: DiagramAppearance; onChange: (patch: Partial<DiagramAppearance>) => void }) {
  const [kind, setKind] = React.useState<NodeKind>("storage");
  const own = a.kindAppearance[kind] ?? {};
  const set = <F extends keyof KindAppearance>(field: F, value: KindAppearance[F] | null) =>
    onChange({ kindAppearance: setKindOverride(a.kindAppearance, kind, field, value) });
  return (
    <>
      <Field label="Node type">
        <SimpleSelect
          aria-label="Node type"
          value={kind}
          onValueChange={(v) => setKind(v as NodeKind)}
          options={NODE_KINDS.map((k) => ({ value: k, label: KIND_NAMES[k].legend }))}
        />
      </Field>
      <Field label="Shape override">
        <SimpleSelect
          aria-label="Shape override"
          value={own.shapeStyle ?? INHERIT}
          onValueChange={(v) => set("shapeStyle", v === INHERIT ? null : (v as ShapeStyle))}
          options={[{ value: INHERIT, label: "Inherit default" }, ...SHAPE_STYLES.map((s) => ({ value: s.value, label: s.label }))]}
        />
      </Field>
      <Field label="Font size override">
        <SimpleSelect
          aria-label="Font size override"
          value={own.fontSize ?? INHERIT}
          onValueChange={(v) => set("fontSize", v === INHERIT ? null : (v as FontSize))}
          options={[{ value: INHERIT, label: "Inherit default" }, ...Object.entries(FONT_SIZES).map(([value, f]) => ({ value, label: f.label }))]}
        />
      </Field>
      <DiagramColorField
        id={`diagram-kind-accent-${kind}`}
        label="Accent color"
        value={own.color ?? null}
        onChange={(c) => set("color", c)}
        onReset={() => set("color", null)}
        showReset={own.color !== undefined}
      />
      <DiagramColorField
        id={`diagram-kind-font-${kind}`}
        label="Font color"
        value={own.fontColor ?? null}
        onChange={(c) => set("fontColor", c)}
        onReset={() => set("fontColor", null)}
        showReset={own.fontColor !== undefined}
      />
    </>
  );
}

function Field({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="flex flex-col gap-1">
      <Label className="text-xs text-muted-foreground">{label}</Label>
      {children}
    </div>
  );
}
