// The Reports view: a preset, a title, the sections and the output options on
// the left with the saved reports; the live preview on the right.
import { keepPreviousData, useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Download, FileText, Trash2 } from "lucide-react";
import * as React from "react";
import { describeApiError, isApiRequestError, reportingApi, reportingQueries, sensitivityQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { tellFailure } from "@/components/feedback/tell-failure";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Checkbox } from "@/components/ui/checkbox";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { readStoredJob } from "@/lib/sensitivity";
import {
  formatLabel,
  generateRequest,
  includedSections,
  INITIAL_REPORT_CHOICES,
  previewRequest,
  REPORT_FORMATS,
  REPORT_PRESETS,
  REPORT_SECTION_IDS,
  reportChoicesReducer,
  reportNameParts,
  reportSensitivity,
  savedReportLine,
  savedReportsDescription,
  sectionAvailable,
  type ReportFormatId,
  type ReportPresetId,
  type ReportPreviewAnswer,
  type SavedReport,
} from "@/lib/report-view";
import { useAppearance } from "@/theme/AppearanceProvider";
import { reportChartColors } from "@/theme/chart-palette";
import { ReportPreview } from "./report-preview";
import { useDataFormats } from "@/hooks/preferences";

const CUSTOM = "custom";

/** The user's text of a failure, or the view's own when the failure has none. */
const errorText = (error: unknown, fallback: string) => describeApiError(error) || fallback;
// A download is read as raw bytes, so the server's detail is not read: the text is the client's own.
const downloadErrorText = (error: unknown) => (isApiRequestError(error) ? error.message : describeApiError(error)) || "Could not download the report.";

function Panel({
  title,
  description,
  actions,
  children,
  testId,
}: {
  title: string;
  description?: React.ReactNode;
  actions?: React.ReactNode;
  children: React.ReactNode;
  testId?: string;
}) {
  return (
    <Card data-testid={testId}>
      <div className="flex items-start justify-between gap-3 border-b px-4 py-2.5">
        <div className="min-w-0">
          <h2 className="text-sm font-medium">{title}</h2>
          {description && <p className="text-xs text-muted-foreground">{description}</p>}
        </div>
        {actions && <div className="flex shrink-0 gap-1">{actions}</div>}
      </div>
      <div className="p-4">{children}</div>
    </Card>
  );
}

function SwitchRow({
  id,
  label,
  description,
  checked,
  onChange,
}: {
  id: string;
  label: string;
  description?: string;
  checked: boolean;
  onChange: (on: boolean) => void;
}) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div className="min-w-0">
        <Label htmlFor={id}>{label}</Label>
        {description && <p className="text-xs text-muted-foreground">{description}</p>}
      </div>
      <Switch id={id} checked={checked} onCheckedChange={onChange} />
    </div>
  );
}

/** A saved report's name, cut before its unique part when too long; the whole name as tooltip. */
function ReportName({ filename }: { filename: string }) {
  const { head, tail } = reportNameParts(filename);
  return (
    <Tooltip content={<span className="block max-w-96 break-words whitespace-normal">{filename}</span>} delayDuration={250}>
      <span className="flex min-w-0 text-sm font-medium" data-testid="saved-report-name">
        <span className="truncate">{head}</span>
        <span className="shrink-0">{tail}</span>
      </span>
    </Tooltip>
  );
}

function SavedReports({ projectId }: { projectId: string }) {
  const notify = useNotify();
  const formats = useDataFormats(projectId);
  const listQ = useQuery(reportingQueries.list(projectId));
  const [busy, setBusy] = React.useState<string | null>(null);
  const { error, errorUpdatedAt, refetch } = listQ;

  React.useEffect(() => {
    if (error) notify.error("Failed to load reports", errorText(error, "Could not list project reports."));
  }, [error, errorUpdatedAt, notify]);

  const reports: SavedReport[] = !listQ.isError && Array.isArray(listQ.data?.reports) ? listQ.data.reports : [];

  const download = async (name: string) => {
    setBusy(name);
    try {
      await reportingApi.download(name);
    } catch (e) {
      notify.error("Download failed", downloadErrorText(e));
    } finally {
      setBusy(null);
    }
  };
  const remove = async (name: string) => {
    setBusy(name);
    try {
      await reportingApi.delete(name);
    } catch (e) {
      notify.error("Delete failed", errorText(e, "Could not delete the report."));
    } finally {
      await refetch();
      setBusy(null);
    }
  };

  return (
    <Panel title="Saved reports" description={listQ.isPending ? undefined : savedReportsDescription(reports.length)} testId="saved-reports">
      {listQ.isPending ? (
        <p className="flex items-center gap-2 text-sm text-muted-foreground">
          <Spinner className="size-4" />
          Loading…
        </p>
      ) : reports.length === 0 ? null : (
        <ul className="-my-2 divide-y">
          {reports.map((r) => (
            <li key={r.filename} className="flex items-center gap-2 py-2" data-testid="saved-report">
              <div className="min-w-0 flex-1">
                <ReportName filename={r.filename} />
                <p className="text-xs text-muted-foreground tabular-nums">{savedReportLine(r, formats)}</p>
              </div>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={`Download ${r.filename}`}
                disabled={busy === r.filename}
                onClick={() => void download(r.filename)}
              >
                {busy === r.filename ? <Spinner className="size-4" /> : <Download />}
              </Button>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={`Delete ${r.filename}`}
                disabled={busy === r.filename}
                className="hover:text-destructive hover:[--control-icon-color:var(--destructive)]"
                onClick={() => void remove(r.filename)}
              >
                <Trash2 />
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Panel>
  );
}

export function ReportsView({ projectId }: { projectId: string }) {
  const notify = useNotify();
  const { settings, lightTheme } = useAppearance();
  const [choices, dispatch] = React.useReducer(reportChoicesReducer, INITIAL_REPORT_CHOICES);
  const [format, setFormat] = React.useState<ReportFormatId>("pdf");
  const [includeCharts, setIncludeCharts] = React.useState(true);
  const [includeTables, setIncludeTables] = React.useState(true);

  const chartColors = React.useMemo(() => reportChartColors(settings, lightTheme.accent), [settings, lightTheme.accent]);
  const storedJob = React.useMemo(() => readStoredJob(projectId), [projectId]);
  const latestSensitivity = useQuery(sensitivityQueries.latest(projectId));
  const sensitivity = React.useMemo(() => reportSensitivity(storedJob, latestSensitivity.data), [storedJob, latestSensitivity.data]);
  const request = React.useMemo(
    () => previewRequest(projectId, choices.sections, { includeCharts, includeTables, chartColors }, sensitivity),
    [projectId, choices.sections, includeCharts, includeTables, chartColors, sensitivity],
  );
  const previewQ = useQuery({ ...reportingQueries.preview(request), placeholderData: keepPreviousData });
  // The last document stays on screen through a failed request too.
  const [last, setLast] = React.useState<ReportPreviewAnswer | undefined>(undefined);
  const fresh = previewQ.isPlaceholderData ? undefined : previewQ.data;
  React.useEffect(() => {
    if (fresh) setLast(fresh);
  }, [fresh]);
  const answer = previewQ.data ?? last;
  const info = Array.isArray(answer?.sections) ? answer.sections : undefined;
  const included = includedSections(choices.sections, info);

  const queryClient = useQueryClient();
  const create = useMutation({
    mutationFn: () => reportingApi.generate(generateRequest(request, included, choices.title, format, choices.preset)),
    onSuccess: async (saved) => {
      notify.success("Report saved", saved.filename);
      await queryClient.invalidateQueries({ queryKey: reportingQueries.list(projectId).queryKey });
      await tellFailure(reportingApi.download(saved.filename), notify, "Report not downloaded");
    },
    onError: (e) => notify.error("Report not created", errorText(e, "Could not generate the report.")),
  });

  const formatInfo = REPORT_FORMATS.find((f) => f.value === format);
  const presetOptions = [
    ...REPORT_PRESETS.map((p) => ({ value: p.id, label: p.label })),
    ...(choices.preset === null ? [{ value: CUSTOM, label: "Custom" }] : []),
  ];

  return (
    <div className="grid items-start gap-3 lg:grid-cols-[19rem_minmax(0,1fr)] xl:grid-cols-[21rem_minmax(0,1fr)]" data-testid="reports-view">
      <div className="flex flex-col gap-3">
        <Card className="flex flex-col gap-3 p-4">
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="report-preset">Start from</Label>
            <SimpleSelect
              id="report-preset"
              value={choices.preset ?? CUSTOM}
              onValueChange={(v) => v !== CUSTOM && dispatch({ type: "preset", preset: v as ReportPresetId })}
              options={presetOptions}
            />
          </div>
          <div className="flex flex-col gap-1.5">
            <Label htmlFor="report-title">Title</Label>
            <Input id="report-title" value={choices.title} onChange={(e) => dispatch({ type: "title", title: e.target.value })} />
          </div>
        </Card>

        <Panel
          title="Sections"
          description={`${included.length} of ${REPORT_SECTION_IDS.length} included.`}
          testId="report-sections"
          actions={
            <>
              <Button variant="ghost" size="xs" onClick={() => dispatch({ type: "all" })}>
                All
              </Button>
              <Button variant="ghost" size="xs" onClick={() => dispatch({ type: "none" })}>
                None
              </Button>
            </>
          }
        >
          <ul className="flex flex-col gap-2.5">
            {REPORT_SECTION_IDS.map((id) => {
              const entry = info?.find((s) => s.id === id);
              const available = sectionAvailable(info, id);
              const boxId = `report-section-${id}`;
              return (
                <li
                  key={id}
                  className={cn("flex items-start gap-2.5", !available && "text-muted-foreground")}
                  data-testid="report-section-row"
                  data-section={id}
                  data-available={available}
                >
                  <Checkbox
                    id={boxId}
                    className="mt-0.5"
                    disabled={!available}
                    checked={available && choices.sections.includes(id)}
                    onCheckedChange={(on) => dispatch({ type: "toggle", section: id, on: on === true })}
                  />
                  <div className="min-w-0">
                    <Label htmlFor={boxId} className={cn(!available && "text-muted-foreground")}>
                      {entry?.label ?? id}
                    </Label>
                    <p className="text-xs text-muted-foreground" data-testid="report-section-note">
                      {available ? entry?.description : entry?.reason}
                    </p>
                  </div>
                </li>
              );
            })}
          </ul>
        </Panel>

        <Panel title="Output">
          <div className="flex flex-col gap-3">
            <div className="flex items-center justify-between gap-3">
              <div className="min-w-0">
                <Label htmlFor="report-format">Format</Label>
                <p className="text-xs text-muted-foreground">{formatInfo?.description}</p>
              </div>
              <SimpleSelect
                id="report-format"
                className="w-36"
                value={format}
                onValueChange={(v) => setFormat(v as ReportFormatId)}
                options={REPORT_FORMATS.map((f) => ({ value: f.value, label: f.label }))}
              />
            </div>
            <SwitchRow id="report-charts" label="Charts" checked={includeCharts} onChange={setIncludeCharts} />
            <SwitchRow
              id="report-tables"
              label="Detail tables"
              description="Processes, parameters and score tables."
              checked={includeTables}
              onChange={setIncludeTables}
            />
          </div>
        </Panel>

        <Button onClick={() => create.mutate()} disabled={create.isPending || included.length === 0} data-testid="report-create">
          {create.isPending ? (
            <>
              <Spinner className="size-4" />
              Creating…
            </>
          ) : (
            <>
              <FileText />
              {`Create ${formatLabel(format)}`}
            </>
          )}
        </Button>

        <SavedReports projectId={projectId} />
      </div>

      <ReportPreview
        title={choices.title}
        document={answer?.document}
        updating={previewQ.isFetching && answer !== undefined}
        error={previewQ.isError ? errorText(previewQ.error, "") : undefined}
        palette={chartColors}
      />
    </div>
  );
}
