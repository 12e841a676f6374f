// The Map page of a project: the watershed map across the page.
import { useParams } from "react-router";
import { WatershedMap } from "./watershed-map";

export default function MapPage() {
  const { projectId = "" } = useParams();
  return (
    <div className="mx-auto flex h-full w-full max-w-[88rem] flex-col p-3">
      <WatershedMap projectId={projectId} />
    </div>
  );
}
