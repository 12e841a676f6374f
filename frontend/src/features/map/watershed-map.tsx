// The watershed map of a project: the model's HRUs, subbasins, routing, gauges
// and observation sites as the server reads them, and the model folder's shape
// files, drawn by the map canvas. A popup's details that only the model's texts
// give are read once the first popup opens.
import { useQuery } from "@tanstack/react-query";
import { MapIcon } from "lucide-react";
import * as React from "react";
import { useNavigate } from "react-router";
import { describeApiError, projectQueries } from "@/api";
import { Button } from "@/components/ui/button";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { useModelFacts } from "@/hooks/model-facts";
import { useModelFilesWorkspace } from "@/hooks/model-files";
import { buildMapLayers, featureDetails, isShapeFile, mapModelOfFacts, mapModelOfTexts, type MapLayer } from "@/lib/map-layers";
import { findPrimaryRvt } from "@/lib/model-kinds";
import { gaugeFiles, modelRvhFiles } from "@/lib/model-text";
import { MapCanvas } from "./map-canvas";

/** The map of a project's watershed; `embedded` inside the model editor. */
export function WatershedMap({ projectId, embedded = false }: { projectId: string; embedded?: boolean }) {
  const navigate = useNavigate();
  // The subbasins, HRUs and gauges as the server reads them; the texts only of the shape files the map draws.
  const facts = useModelFacts(projectId);
  const store = useModelFilesWorkspace();
  const project = useQuery({ ...projectQueries.detail(projectId), enabled: Boolean(projectId) });
  const name = project.data?.name ?? null;
  const primaryRvi = project.data?.primary_rvi ?? null;
  const listed = store.effectiveFiles;
  const { requestTexts, requestModelTexts, isTextPending } = store;
  const shapes = listed.filter((f) => isShapeFile(f.filename));
  const shapeKey = shapes.map((f) => `${f.filename}:${f.deferred ? "-" : (f.content?.length ?? "x")}`).join("|");
  const shapeFiles = React.useMemo(() => shapes, [shapeKey]); // eslint-disable-line react-hooks/exhaustive-deps
  // What only the texts say (elevations, a gauge's forcing file and its series) is read once the first popup
  // opens; a gauge's forcing file when its popup opens.
  const [asked, setAsked] = React.useState<{ projectId: string; gauges: readonly string[] } | null>(null);
  const details = asked?.projectId === projectId;
  const gauges = details ? asked.gauges : NO_GAUGES;
  const askDetails = React.useCallback(
    (layer: MapLayer, props: Record<string, unknown>) =>
      setAsked((a) => {
        const known = a?.projectId === projectId ? a.gauges : NO_GAUGES;
        const gauge = layer.id === "meteo_gauges" && typeof props.name === "string" && !known.includes(props.name) ? props.name : null;
        if (a?.projectId === projectId && gauge === null) return a;
        return { projectId, gauges: gauge === null ? known : [...known, gauge] };
      }),
    [projectId],
  );
  const wanted = React.useMemo(
    () => (details ? mapTexts(listed, { projectName: name, primaryRvi }, gauges) : shapeFiles.map((f) => f.filename)),
    [details, listed, shapeFiles, name, primaryRvi, gauges],
  );
  React.useEffect(() => requestTexts(wanted), [requestTexts, wanted]);
  React.useEffect(() => {
    if (details) requestModelTexts();
  }, [details, requestModelTexts]);
  const detailsPending = details && (!store.modelTextsWanted || store.modelTextsPending || wanted.some((n) => isTextPending(n)));
  const detailFiles = details && !detailsPending ? listed : undefined;
  const pending = store.isLoading || project.isLoading || facts.isLoading || shapeFiles.some((f) => isTextPending(f.filename));
  const model = React.useMemo(() => mapModelOfFacts(facts.data), [facts.data]);
  const layers = React.useMemo(() => (pending ? [] : buildMapLayers(model, shapeFiles)), [pending, model, shapeFiles]);
  const textModel = React.useMemo(() => (detailFiles ? mapModelOfTexts(detailFiles, name, primaryRvi) : undefined), [detailFiles, name, primaryRvi]);
  const textDetails = React.useMemo(() => (textModel ? featureDetails(buildMapLayers(textModel, [])) : undefined), [textModel]);
  if (!projectId) {
    return <EmptyState {...noProjectState("use the map")} action={<Button onClick={() => void navigate("/")}>Back to projects</Button>} />;
  }
  if (store.isError) return <EmptyState title="Could not load map inputs" description={describeApiError(store.error)} />;
  if (pending) return <LoadingState message="Loading map layers…" />;
  if (layers.length === 0) {
    return (
      <EmptyState
        icon={<MapIcon />}
        title="No map layers"
        description="No watershed, HRU, or routing geometry found for this project."
        action={<Button onClick={() => void navigate(`/project/${encodeURIComponent(projectId)}/config`)}>Open model setup</Button>}
      />
    );
  }
  return (
    <MapCanvas
      projectId={projectId}
      layers={layers}
      subbasins={(textModel ?? model).subbasins}
      files={detailFiles ?? shapeFiles}
      details={{ of: textDetails, loading: detailsPending, ask: askDetails }}
      embedded={embedded}
    />
  );
}

const NO_GAUGES: readonly string[] = [];

/** The texts a popup's details read: shape files, the model's .rvh files and main .rvt, and the forcing files of the gauges named. */
function mapTexts(
  files: readonly { filename: string; content?: string }[],
  model: { projectName: string | null; primaryRvi: string | null },
  gauges: readonly string[],
): string[] {
  const rvt = findPrimaryRvt(files, model.projectName, model.primaryRvi);
  return [
    ...files.filter((f) => isShapeFile(f.filename)).map((f) => f.filename),
    ...modelRvhFiles(files, model, true).map((f) => f.filename),
    ...(rvt ? [rvt.filename, ...(gauges.length ? gaugeFiles(rvt, files, gauges) : [])] : []),
  ];
}
