// The Engine pages of the Settings dialog: the Raven and Ostrich executables
// (found or not, test, save, browse, how to install) and the System page with
// the health of the engine and of the local service. Every button acts at once.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { ExternalLink, FolderSearch, RefreshCw } from "lucide-react";
import * as React from "react";
import { describeApiError, monitoringQueries, settingsApi, settingsQueries, type JsonObject, type SettingsResponse } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Alert, AlertDescription, AlertTitle } from "@/components/ui/alert";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Spinner } from "@/components/ui/spinner";
import { TruncatedText } from "@/components/ui/truncated-text";
import { desktopApi } from "@/lib/desktop";
import { capitalise, healthTone, installSteps } from "@/lib/settings-values";
import { isPlainObject } from "@/lib/storage";
import { useSettingsEdit } from "./settings-context";
import { SettingRow, SettingsSection } from "@/components/settings-layout";

interface PathField {
  value: string;
  set: (value: string) => void;
  /** The save went through: the field follows the settings again. */
  saved: () => void;
}

const obj = (v: unknown): JsonObject => (isPlainObject(v) ? v : {});
const str = (v: unknown) => (typeof v === "string" ? v : "");

function useRefreshSettings() {
  const queryClient = useQueryClient();
  return () => queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
}

const TEXTS = {
  raven: {
    name: "Raven",
    description: "The hydrologic model engine.",
    hint: "Test checks the file is a working Raven executable. A locally built Linux binary needs no wrapper script.",
  },
  ostrich: {
    name: "Ostrich",
    description: "Optional. Adds the Ostrich DDS, SCE-UA and PSO searches to calibration. Quillmoor writes all of Ostrich's input files for you.",
    hint: "Use the serial Ostrich program, not OstrichMPI: Ostrich.exe in the zip's Windows folder, or Ostrich in Linux/openmpi/<version> on Linux. Test runs it once in an empty folder.",
  },
} as const;

export function ExecutablePage({ tool, field }: { tool: "raven" | "ostrich"; field: PathField }) {
  const { settings } = useSettingsEdit();
  const notify = useNotify();
  const refresh = useRefreshSettings();
  const t = TEXTS[tool];
  const block = settings?.[tool];
  const help = block?.download_info ?? null;
  const available = block?.available === true;
  const bridge = desktopApi();
  const browsable = bridge != null;
  const placeholder = help?.expected_location || (bridge?.platform === "win32" ? `C:\\path\\to\\${t.name}.exe` : `/path/to/${t.name}`);

  const test = useMutation({
    mutationFn: (path: string) => (tool === "raven" ? settingsApi.testRaven(path) : settingsApi.testOstrich(path)),
    onSuccess: (answer) => {
      const message = answer.message || undefined;
      if (tool === "raven") {
        if (answer.success) notify.success("Raven executable verified", message);
        else notify.error("Raven executable test failed", message);
        void refresh();
      } else if (answer.success) notify.success("Ostrich verified", message);
      else notify.error("Ostrich test failed", message);
    },
    onError: (e) => notify.error("Test failed", describeApiError(e)),
  });

  const save = useMutation({
    mutationFn: (path: string | null) => (tool === "raven" ? settingsApi.updateRaven(path ?? "") : settingsApi.updateOstrich(path)),
    onSuccess: (_answer, path) => {
      if (tool === "raven") notify.success("Raven path saved", "Executable path saved");
      else if (path === null) notify.success("Ostrich path cleared", "Quillmoor will look for Ostrich automatically");
      else notify.success("Ostrich path saved", "Calibration can now use the Ostrich searches");
      field.saved();
      void refresh();
    },
    onError: (e) => notify.error(tool === "raven" ? "Failed to save Raven path" : "Failed to save Ostrich path", describeApiError(e)),
  });

  const onTest = () => {
    if (field.value.trim() === "") {
      notify.error("Path required", "Please enter a path to test");
      return;
    }
    test.mutate(field.value);
  };

  const onBrowse = async () => {
    const pick = desktopApi()?.selectExecutableFile;
    if (!pick) {
      notify.error("Not available", "File browser is only available in the desktop app");
      return;
    }
    try {
      const path = await desktopApi()!.selectExecutableFile();
      if (path) field.set(path);
    } catch (e) {
      notify.error("File picker failed", e instanceof Error ? e.message : "Unknown error");
    }
  };

  const status = [block?.version ? `Version ${block.version}` : "", block?.message ?? "", available && block?.detected === true ? "found automatically" : ""]
    .filter((s) => s !== "")
    .join(" · ");
  const canClear = tool === "ostrich" && available && block?.detected !== true && (block?.path ?? "") !== "";
  const steps = installSteps(help?.instructions);
  const id = `${tool}-path`;

  return (
    <SettingsSection title={t.name} description={t.description}>
      <SettingRow label="Status" description={status || undefined}>
        <Badge variant={available ? "success" : "neutral"} data-testid={`${tool}-status`}>
          {available ? "Found" : "Not found"}
        </Badge>
      </SettingRow>
      <div className="flex flex-col gap-2 px-3 py-2.5">
        <label htmlFor={id} className="text-sm font-medium">
          Executable path
        </label>
        <div className="flex flex-wrap items-center gap-2">
          <Input
            id={id}
            className="min-w-64 flex-1 font-mono text-xs"
            placeholder={placeholder}
            value={field.value}
            onChange={(e) => field.set(e.target.value)}
          />
          {browsable && (
            <Button variant="outline" size="sm" onClick={() => void onBrowse()}>
              <FolderSearch />
              Browse
            </Button>
          )}
          <Button variant="outline" size="sm" disabled={test.isPending} onClick={onTest}>
            {test.isPending && <Spinner />}
            Test
          </Button>
          <Button
            size="sm"
            disabled={field.value.trim() === "" || save.isPending}
            onClick={() => save.mutate(tool === "raven" ? field.value : field.value.trim())}
          >
            Save
          </Button>
          {canClear && (
            <Button variant="ghost" size="sm" disabled={save.isPending} onClick={() => save.mutate(null)}>
              Clear
            </Button>
          )}
        </div>
        <p className="text-xs text-muted-foreground">{t.hint}</p>
      </div>
      {help && !available && (
        <div className="flex flex-col gap-2 px-3 py-2.5">
          <div className="text-sm font-medium">Install {t.name}</div>
          {steps.length > 0 && (
            <ol className="ml-5 list-decimal text-sm text-muted-foreground">
              {steps.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ol>
          )}
          {help.url !== "" && (
            <a
              href={help.url}
              target="_blank"
              rel="noopener noreferrer"
              className="inline-flex items-center gap-1 self-start text-sm text-primary hover:underline"
            >
              {t.name} website
              <ExternalLink className="size-3.5" />
            </a>
          )}
        </div>
      )}
    </SettingsSection>
  );
}

const TONE_BADGE = { success: "success", warning: "warning", danger: "danger" } as const;

/**
 * The memory figure and the error count of a monitoring status when it
 * carries them, and the plain note for those it does not (the service keeps
 * neither, and writes its log to standard output only).
 */
export function systemFigures(status: JsonObject): { memory?: number; errors?: number; note?: string } {
  const m = obj(status.system).memory_percent;
  const e = obj(status.metrics).errors;
  const memory = typeof m === "number" && Number.isFinite(m) ? m : undefined;
  const errors = typeof e === "number" && Number.isFinite(e) ? e : undefined;
  const missing = [memory === undefined && "memory use", errors === undefined && "error count"].filter(Boolean);
  const note = missing.length
    ? `The service reports no ${missing.join(" or ")}, so there is nothing to show for ${missing.length === 1 ? "it" : "them"}. Its log goes to standard output.`
    : undefined;
  return { ...(memory !== undefined ? { memory } : {}), ...(errors !== undefined ? { errors } : {}), ...(note ? { note } : {}) };
}

export function SystemPage() {
  const { settings } = useSettingsEdit();
  const queryClient = useQueryClient();
  const status = useQuery(monitoringQueries.status());
  const logs = useQuery(monitoringQueries.logs(8));
  const system = settings?.system;
  const raven = settings?.raven;
  const critical = system?.summary.critical_failed ?? [];
  const warnings = system?.summary.warning_failed ?? [];
  const overall = system?.status ?? "";
  const monitor = status.data ?? null;
  // The status names no memory figure or error count: their rows are shown
  // only when a status carries them, and the page says so plainly otherwise.
  const extra: JsonObject = monitor ? obj(monitor) : {};
  const { memory, errors, note } = systemFigures(extra);
  const entries = Array.isArray(logs.data?.logs) ? logs.data.logs : [];
  const refreshAll = () => {
    void queryClient.invalidateQueries({ queryKey: settingsQueries.all() });
    void status.refetch();
    void logs.refetch();
  };
  return (
    <div className="flex flex-col gap-5">
      <SettingsSection
        title="System"
        description="Health and diagnostics"
        actions={
          <Button variant="ghost" size="xs" onClick={refreshAll}>
            <RefreshCw />
            Refresh
          </Button>
        }
      >
        <SettingRow label="Overall" description={`${system?.summary.healthy ?? 0} of ${system?.summary.total ?? 0} checks passing.`}>
          <Badge variant={TONE_BADGE[healthTone(overall)]}>{capitalise(overall)}</Badge>
        </SettingRow>
        {monitor && (
          <>
            <SettingRow label="API health">
              <Badge variant={TONE_BADGE[healthTone(monitor.health || "unknown")]}>{capitalise(str(monitor.health) || "unknown")}</Badge>
            </SettingRow>
            {memory !== undefined && (
              <SettingRow label="Memory">
                <span className="text-sm tabular-nums">{`${Math.round(memory)}%`}</span>
              </SettingRow>
            )}
            {errors !== undefined && (
              <SettingRow label="API errors">
                <span className="text-sm tabular-nums">{errors}</span>
              </SettingRow>
            )}
            {note && (
              <p className="text-xs text-muted-foreground" data-testid="system-figures-note">
                {note}
              </p>
            )}
          </>
        )}
      </SettingsSection>
      {critical.length > 0 && (
        <Alert variant="destructive">
          <AlertTitle>Critical issues</AlertTitle>
          <AlertDescription>
            <ul className="list-disc pl-4">
              {critical.map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
      {warnings.length > 0 && (
        <Alert variant="warning">
          <AlertTitle>Warnings</AlertTitle>
          <AlertDescription>
            <ul className="list-disc pl-4">
              {warnings.map((c) => (
                <li key={c}>{c}</li>
              ))}
            </ul>
          </AlertDescription>
        </Alert>
      )}
      <SettingsSection title="Raven path" description="The configured path and the executable actually in use.">
        <SettingRow label="Raven configured">
          <TruncatedText variant="mono" className="max-w-80 font-mono text-xs" value={raven?.configured_path ?? ""} fallback="Not set" />
        </SettingRow>
        <SettingRow label="Raven active">
          <TruncatedText variant="mono" className="max-w-80 font-mono text-xs" value={raven?.path ?? ""} fallback="Not found" />
        </SettingRow>
      </SettingsSection>
      {entries.length > 0 && (
        <SettingsSection
          title="Recent logs"
          panel
          actions={
            <Button variant="ghost" size="xs" onClick={() => void logs.refetch()}>
              <RefreshCw />
              Refresh
            </Button>
          }
        >
          <div className="flex flex-col gap-0.5 font-mono text-xs">
            {entries.map((e, i) => (
              <div key={i}>{`[${str(e.level) || "info"}] ${str(e.message)}`}</div>
            ))}
          </div>
        </SettingsSection>
      )}
    </div>
  );
}

export function useEnginePathFields(settings: SettingsResponse | undefined, globalDirty: boolean) {
  const raven = settings?.raven;
  const ostrich = settings?.ostrich;
  const [ravenPath, setRavenPath] = React.useState("");
  const [ravenEdited, setRavenEdited] = React.useState(false);
  const [ostrichPath, setOstrichPath] = React.useState("");
  const [ostrichEdited, setOstrichEdited] = React.useState(false);
  const ravenConfigured = raven?.configured_path ?? "";
  const ostrichConfigured = ostrich?.configured_path ?? "";
  // The fields follow the settings until the user types in them; a tested but
  // unsaved Raven path so stays in its field to be saved.
  React.useEffect(() => {
    if (!ravenEdited && !globalDirty && ravenConfigured !== "") setRavenPath(ravenConfigured);
  }, [ravenConfigured, ravenEdited, globalDirty, settings]);
  React.useEffect(() => {
    if (!ostrichEdited) setOstrichPath(ostrichConfigured);
  }, [ostrichConfigured, ostrichEdited, settings]);
  const ravenField: PathField = {
    value: ravenPath,
    set: (v) => {
      setRavenPath(v);
      setRavenEdited(true);
    },
    saved: () => setRavenEdited(false),
  };
  const ostrichField: PathField = {
    value: ostrichPath,
    set: (v) => {
      setOstrichPath(v);
      setOstrichEdited(true);
    },
    saved: () => setOstrichEdited(false),
  };
  return { ravenField, ostrichField };
}
