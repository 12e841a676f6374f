import { AlertCircle, Home, RefreshCw } from "lucide-react";
import * as React from "react";
import { Alert, AlertDescription, AlertTitle } from "./ui/alert";
import { Button } from "./ui/button";
import { Card } from "./ui/card";

interface State {
  hasError: boolean;
  error: unknown;
  errorInfo: React.ErrorInfo | null;
}

const MODULE_LOAD_FAILURES = ["Failed to fetch dynamically imported module", "Importing a module script failed"];

function isModuleLoadFailure(error: unknown): boolean {
  const message = error instanceof Error ? error.message : typeof error === "string" ? error : "";
  return MODULE_LOAD_FAILURES.some((m) => message.includes(m));
}

function errorMessage(error: unknown): string | null {
  if (error == null) return null;
  if (error instanceof Error) return error.message;
  return String(error);
}

export class AppErrorBoundary extends React.Component<{ children?: React.ReactNode }, State> {
  state: State = { hasError: false, error: null, errorInfo: null };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, errorInfo: React.ErrorInfo) {
    console.error("Uncaught error:", error, errorInfo.componentStack);
    this.setState({ errorInfo });
  }

  private tryAgain = () => {
    if (isModuleLoadFailure(this.state.error)) {
      window.location.reload();
      return;
    }
    this.setState({ hasError: false, error: null, errorInfo: null });
  };

  render() {
    if (!this.state.hasError) return this.props.children;
    const message = errorMessage(this.state.error);
    return (
      <div className="flex min-h-full w-full items-center justify-center bg-muted p-4" data-testid="error-boundary">
        <Card className="w-full max-w-lg p-4 text-center">
          <Alert variant="destructive" className="border-0 bg-transparent p-0 text-left dark:bg-transparent [&>svg]:top-0 [&>svg]:left-0">
            <AlertCircle className="size-5" />
            <AlertTitle>Something went wrong</AlertTitle>
            <AlertDescription>An unexpected error occurred. You can try refreshing the page or go back to the home page.</AlertDescription>
          </Alert>
          {message !== null && (
            <pre className="mt-3 rounded-md bg-muted p-2 text-left font-mono text-xs break-all whitespace-pre-wrap text-destructive">{message}</pre>
          )}
          <div className="mt-4 flex justify-center gap-2">
            <Button size="sm" onClick={this.tryAgain}>
              <RefreshCw />
              Try again
            </Button>
            <Button size="sm" variant="outline" onClick={() => window.location.assign("/")}>
              <Home />
              Go home
            </Button>
          </div>
        </Card>
      </div>
    );
  }
}
