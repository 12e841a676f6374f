import { ArrowLeft, Home } from "lucide-react";
import { useNavigate } from "react-router";
import { Button } from "@/components/ui/button";
import { EmptyState } from "@/components/ui/empty-state";
import { LayoutContainer } from "@/components/page";

export default function NotFound() {
  const navigate = useNavigate();
  return (
    <LayoutContainer width="wide" size="compact">
      <EmptyState
        title="Page not found"
        description="That URL does not match a Quillmoor screen. Check the address or return to the dashboard."
        action={
          <div className="flex flex-wrap justify-center gap-2">
            <Button size="sm" variant="outline" onClick={() => navigate(-1)}>
              <ArrowLeft />
              Go back
            </Button>
            <Button size="sm" onClick={() => navigate("/")}>
              <Home />
              Dashboard
            </Button>
          </div>
        }
      />
    </LayoutContainer>
  );
}
