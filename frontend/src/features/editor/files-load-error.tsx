// The model files' load failure with its retry, shared by the setup page and
// the file editor.
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { useModelTexts } from "@/hooks/model-files";

export function FilesLoadError() {
  const files = useModelTexts();
  return (
    <EmptyState
      title="Failed to load model files"
      description="Failed to load model files"
      action={
        <Button variant="outline" onClick={() => void files.refreshFiles()}>
          Retry
        </Button>
      }
    />
  );
}
