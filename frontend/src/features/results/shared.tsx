// What several Results views show alike: the way to the Run page and
// the load-error line.
import { Link } from "react-router";
import { describeApiError } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";

export function GoToRun({ projectId }: { projectId: string }) {
  return (
    <Button asChild variant="outline" size="sm">
      <Link to={`/project/${projectId}/run`}>Go to Run</Link>
    </Button>
  );
}

/** "Could not load …: message" in place of the data it names. */
export function LoadError({ subject, error }: { subject: string; error: unknown }) {
  const message = error instanceof Error && error.message ? describeApiError(error) : "An error occurred";
  return <ErrorAlert title={`Could not load ${subject}: ${message}`} />;
}
