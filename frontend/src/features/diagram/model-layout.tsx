// The Model layout page: the project's conceptual diagram across the page.
import { useParams } from "react-router";
import { EmptyState, noProjectState } from "@/components/ui/empty-state";
import { ConceptualModelViewer } from "./conceptual-diagram";

export default function ModelLayout() {
  const { projectId = "" } = useParams();
  if (!projectId) return <EmptyState {...noProjectState("view its diagram")} />;
  return (
    <div className="mx-auto flex h-full w-full max-w-[88rem] flex-col">
      <ConceptualModelViewer projectId={projectId} />
    </div>
  );
}
