// The Diagnostics view: notices from the output integrity report, checks of
// the last run's output and of the model files.
import { useMutation } from "@tanstack/react-query";
import { AlertCircle, AlertTriangle, ChevronDown, ChevronRight, CircleCheck, CircleDashed, CircleX, Info } from "lucide-react";
import * as React from "react";
import { describeApiError, diagnosticsApi, type ModelValidation, type RunDiagnosis } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { cn } from "@/lib/cn";
import { counted, integrityNotices, lastRunDescription, lastRunRows, splitTag, type CheckRow, type CheckState, type Notice } from "./results-view";
import { FilePreviewDialog } from "./files-view";
import { useResults } from "./results-state";

const STATE_ICON: Record<CheckState, { icon: typeof CircleCheck; label: string; className: string }> = {
  ok: { icon: CircleCheck, label: "Passed", className: "text-success" },
  warn: { icon: AlertTriangle, label: "Warning", className: "text-warning" },
  bad: { icon: CircleX, label: "Failed", className: "text-destructive" },
  neutral: { icon: CircleDashed, label: "Not checked", className: "text-muted-foreground" },
};

const TAG_COLOUR: Record<string, string> = {
  error: "text-destructive",
  warning: "text-warning",
  advisory: "text-info",
  info: "text-info",
  debug: "text-muted-foreground",
  unknown: "text-muted-foreground",
};

function StateRow({ row, action }: { row: CheckRow; action?: React.ReactNode }) {
  const s = STATE_ICON[row.state];
  const Icon = s.icon;
  return (
    <li className="flex items-start gap-2.5 py-2" data-testid="check-row" data-state={row.state}>
      <Icon className={cn("mt-0.5 size-4 shrink-0", s.className)} aria-label={s.label} role="img" />
      <div className="min-w-0 flex-1">
        <div className="text-sm">{row.title}</div>
        {row.detail && <div className="text-xs text-muted-foreground">{row.detail}</div>}
      </div>
      {action}
    </li>
  );
}

const SEVERITY_ICON: Record<string, typeof Info> = { error: AlertCircle, warning: AlertTriangle, info: Info };

function NoticeRow({ notice, onDismiss, onView }: { notice: Notice; onDismiss: () => void; onView: (file: string) => void }) {
  const [open, setOpen] = React.useState(notice.severity === "error");
  const Icon = SEVERITY_ICON[notice.severity] ?? Info;
  return (
    <li className="flex flex-col gap-1 py-2" data-testid="notice">
      <div className="flex items-start gap-2">
        <Icon
          className={cn(
            "mt-0.5 size-4 shrink-0",
            notice.severity === "error" ? "text-destructive" : notice.severity === "warning" ? "text-warning" : "text-info",
          )}
        />
        {notice.preview.length > 0 && (
          <button type="button" aria-expanded={open} aria-label="Details" onClick={() => setOpen(!open)} className="mt-0.5 text-muted-foreground">
            {open ? <ChevronDown className="size-4" /> : <ChevronRight className="size-4" />}
          </button>
        )}
        <span className="min-w-0 flex-1 text-sm">{notice.message}</span>
        {notice.file && (
          <Button size="xs" variant="outline" onClick={() => onView(notice.file!)}>
            View log
          </Button>
        )}
        <Button size="xs" variant="ghost" onClick={onDismiss}>
          Dismiss
        </Button>
      </div>
      {open && (
        <ul className="ml-12 flex flex-col gap-0.5 font-mono text-xs">
          {notice.preview.map((p, i) => {
            const t = splitTag(p.message);
            return (
              <li key={i}>
                {t.tag && <span className={TAG_COLOUR[p.severity ?? "unknown"] ?? TAG_COLOUR.unknown}>{t.tag}</span>}
                {t.tag ? ` ${t.rest}` : t.rest}
              </li>
            );
          })}
        </ul>
      )}
    </li>
  );
}

function ModelFiles({ report }: { report: ModelValidation }) {
  const [showNotes, setShowNotes] = React.useState(false);
  const { errors, warnings, info, summary } = report;
  const rows: CheckRow[] = [
    ...errors.map((e, i) => ({ e, state: "bad" as const, id: `e${i}` })),
    ...warnings.map((e, i) => ({ e, state: "warn" as const, id: `w${i}` })),
    ...(showNotes ? info.map((e, i) => ({ e, state: "neutral" as const, id: `i${i}` })) : []),
  ].map(({ e, state, id }) => ({
    id,
    state,
    title: e.message,
    detail:
      [e.category, e.file ? `${e.file}${e.line != null ? `:${e.line}` : ""}` : undefined, e.suggestion].filter((x) => x != null && x !== "").join(" · ") ||
      undefined,
  }));
  const notes = summary.info;
  return (
    <Card className="flex flex-col gap-2 p-4" data-testid="model-files-checks">
      <div className="flex items-start justify-between gap-2">
        <div>
          <h2 className="text-sm font-medium">Model files</h2>
          <p className="text-sm text-muted-foreground">
            {counted(summary.errors, "error")} · {counted(summary.warnings, "warning")} · {counted(notes, "note")}
          </p>
        </div>
        {info.length > 0 && (
          <Button size="xs" variant="ghost" onClick={() => setShowNotes(!showNotes)}>
            {showNotes ? "Hide notes" : `Show ${counted(notes, "note")}`}
          </Button>
        )}
      </div>
      <ul className="divide-y">
        {rows.length === 0 && !(errors.length || warnings.length) ? (
          <StateRow row={{ id: "none", state: "ok", title: "No problems found in the model files" }} />
        ) : (
          rows.map((row) => <StateRow key={row.id} row={row} />)
        )}
      </ul>
    </Card>
  );
}

export function DiagnosticsView() {
  const r = useResults();
  const [viewing, setViewing] = React.useState<string | null>(null);
  const [dismissed, setDismissed] = React.useState<Set<string>>(new Set());
  const notices = React.useMemo(() => integrityNotices(r.integrityQ.data), [r.integrityQ.data]);
  const noticeKey = notices.map((n) => n.id).join("\n");
  React.useEffect(() => setDismissed(new Set()), [noticeKey, r.projectId]);

  const checks = useMutation({
    mutationFn: async () => {
      const validation = await diagnosticsApi.validateModel(r.projectId, false);
      let diagnosis: RunDiagnosis | undefined;
      try {
        diagnosis = await diagnosticsApi.diagnose(r.projectId);
      } catch {
        diagnosis = undefined;
      }
      return { validation, diagnosis };
    },
  });
  const run = checks.mutate;
  React.useEffect(() => run(), [run, r.projectId]);

  const ravenFile = r.integrityQ.data?.raven_errors_file ?? undefined;
  const shown = notices.filter((n) => !dismissed.has(n.id));
  const diagnosis = checks.data?.diagnosis;
  const rows = diagnosis ? lastRunRows(diagnosis) : [];
  return (
    <div className="flex flex-col gap-3" data-testid="diagnostics-view">
      {shown.length > 0 && (
        <Card className="px-4 py-1">
          <ul className="divide-y">
            {shown.map((n) => (
              <NoticeRow key={n.id} notice={n} onView={setViewing} onDismiss={() => setDismissed((d) => new Set(d).add(n.id))} />
            ))}
          </ul>
        </Card>
      )}
      {checks.isPending && !checks.data ? (
        <p className="text-sm text-muted-foreground">Running checks…</p>
      ) : checks.isError ? (
        <ErrorAlert
          title="Could not run the checks"
          description={describeApiError(checks.error)}
          action={
            <Button size="sm" variant="outline" onClick={() => run()}>
              Retry
            </Button>
          }
        />
      ) : checks.data ? (
        <>
          <Card className="flex flex-col gap-2 p-4" data-testid="last-run-checks">
            <div className="flex items-start justify-between gap-2">
              <div>
                <h2 className="text-sm font-medium">Last run</h2>
                {diagnosis && <p className="text-sm text-muted-foreground">{lastRunDescription(rows)}</p>}
              </div>
              <Button size="xs" variant="outline" onClick={() => run()} disabled={checks.isPending}>
                Refresh
              </Button>
            </div>
            <ul className="divide-y">
              {diagnosis ? (
                rows.map((row) => (
                  <StateRow
                    key={row.id}
                    row={row}
                    action={
                      row.id === "raven" && ravenFile ? (
                        <Button size="xs" variant="outline" onClick={() => setViewing(ravenFile)}>
                          View log
                        </Button>
                      ) : undefined
                    }
                  />
                ))
              ) : (
                <StateRow
                  row={{ id: "none", state: "neutral", title: "No run to check yet", detail: "Run the model, then come back for checks on its output." }}
                />
              )}
            </ul>
          </Card>
          <ModelFiles report={checks.data.validation} />
        </>
      ) : null}
      <FilePreviewDialog projectId={r.projectId} filename={viewing} onClose={() => setViewing(null)} />
    </div>
  );
}
