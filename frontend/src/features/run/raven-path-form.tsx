// Where the Raven executable is: a path to test and save, or to pick with the
// desktop window's file picker.
import { useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, settingsApi, settingsQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Spinner } from "@/components/ui/spinner";
import { desktopApi, isDesktopShell } from "@/lib/desktop";

const onWindows = () => typeof navigator !== "undefined" && /^win/i.test(navigator.platform || navigator.userAgent);

export function RavenPathForm({ initialPath, compact = false }: { initialPath: string | null; compact?: boolean }) {
  const queryClient = useQueryClient();
  const notify = useNotify();
  const [path, setPath] = React.useState(initialPath ?? "");
  const [busy, setBusy] = React.useState<"test" | "save" | null>(null);
  const id = React.useId();
  const trimmed = path.trim();
  const disabled = trimmed === "" || busy !== null;

  const finish = () => {
    void queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
    setBusy(null);
  };
  const test = () => {
    setBusy("test");
    settingsApi
      .testRaven(trimmed)
      .then(
        (answer) => {
          if (answer.success) notify.success("Raven connection verified", answer.version || answer.message || undefined);
          else notify.error("Raven connection failed", answer.message || undefined);
        },
        (e: unknown) => notify.error("Raven connection failed", describeApiError(e)),
      )
      .finally(finish);
  };
  const save = () => {
    setBusy("save");
    settingsApi
      .updateRaven(trimmed)
      .then(
        () => notify.success("Raven path saved", "Executable path saved"),
        (e: unknown) => notify.error("Failed to save Raven path", describeApiError(e)),
      )
      .finally(finish);
  };
  const browse = async () => {
    const picked = await desktopApi()?.selectExecutableFile();
    if (picked) setPath(picked);
  };

  return (
    <div className="flex flex-col gap-1.5" data-testid="raven-path-form">
      {!compact && <Label htmlFor={id}>Executable path</Label>}
      <div className="flex flex-wrap items-center gap-2">
        <Input
          id={id}
          aria-label={compact ? "Executable path" : undefined}
          autoFocus={compact}
          className="min-w-64 flex-1 font-mono text-xs"
          placeholder={onWindows() ? "C:\\path\\to\\Raven.exe" : "/path/to/Raven"}
          value={path}
          onChange={(e) => setPath(e.target.value)}
        />
        {isDesktopShell() && (
          <Button variant="outline" size="sm" onClick={() => void browse()}>
            Browse
          </Button>
        )}
        <Button variant="outline" size="sm" disabled={disabled} onClick={test}>
          {busy === "test" && <Spinner />}
          Test
        </Button>
        <Button size="sm" disabled={disabled} onClick={save}>
          {busy === "save" && <Spinner />}
          Save path
        </Button>
      </div>
      {!compact && <p className="text-xs text-muted-foreground">Browse to the Raven executable or paste its full path, then save.</p>}
    </div>
  );
}
