// The frame that the analysis views share: options, the run row, a loading
// placeholder, and the results with their JSON and CSV downloads.
import { useQuery } from "@tanstack/react-query";
import { Download, LoaderCircle, Play } from "lucide-react";
import * as React from "react";
import { settingsQueries } from "@/api";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Skeleton } from "@/components/ui/skeleton";
import { csvDelimiter, resultCsv } from "@/lib/analysis-kit";
import { cn } from "@/lib/cn";
import { saveBlob } from "@/lib/download";
import { isPlainObject } from "@/lib/storage";
import { KitSection } from "./kit-section";

export function downloadJson(fileName: string, data: unknown) {
  saveBlob(fileName, new Blob([JSON.stringify(data, null, 2)], { type: "application/json" }));
}

export function downloadCsv(fileName: string, data: unknown, delimiter = ",") {
  saveBlob(fileName, new Blob([resultCsv(data, delimiter)], { type: "text/csv" }));
}

/** The user's own CSV delimiter, never a project's override. */
export function useCsvDelimiter(): string {
  // Read from the settings answer itself: the shared components sit below hooks/.
  const formats = useQuery(settingsQueries.current()).data?.preferences.data_formats;
  return csvDelimiter(isPlainObject(formats) ? formats.csv_delimiter : undefined);
}

/** Set to true by a view whose panels should run once by themselves. */
export const AutoRunContext = React.createContext(false);

interface AnalysisPanelProps {
  title: string;
  loading: boolean;
  canRun: boolean;
  runLabel: string;
  onRun: () => void;
  error?: string | null;
  results: unknown;
  exportBaseName: string;
  sourceBadge?: string;
  runHint?: string;
  options?: React.ReactNode;
  summary?: React.ReactNode;
  secondaryActions?: React.ReactNode;
  children?: React.ReactNode;
}

export function AnalysisPanel({
  title,
  loading,
  canRun,
  runLabel,
  onRun,
  error,
  results,
  exportBaseName,
  sourceBadge,
  runHint,
  options,
  summary,
  secondaryActions,
  children,
}: AnalysisPanelProps) {
  const autoRun = React.useContext(AutoRunContext);
  const autoRan = React.useRef(false);
  const delimiter = useCsvDelimiter();
  const hasResults = results !== null && results !== undefined;
  React.useEffect(() => {
    if (!autoRun || autoRan.current || !canRun || loading || hasResults) return;
    autoRan.current = true;
    onRun();
  }, [autoRun, canRun, loading, hasResults, onRun]);

  const note = !canRun && runHint && !error ? runHint : summary;
  return (
    <div className="flex flex-col gap-6" data-testid="analysis-panel">
      {options && (
        <KitSection label="Options">
          <div className="grid gap-x-6 md:grid-cols-2">{options}</div>
        </KitSection>
      )}
      {error && <ErrorAlert title="Analysis failed" description={error} />}
      <div className="flex items-center justify-end gap-2 px-1">
        {note != null && note !== "" && (
          <p className="mr-auto text-xs text-muted-foreground [&_a]:text-primary [&_a]:underline-offset-4 [&_a]:hover:underline">{note}</p>
        )}
        {secondaryActions}
        <Button size="sm" disabled={loading || !canRun} onClick={onRun}>
          {loading ? <LoaderCircle className="animate-spin" /> : <Play />}
          {runLabel}
        </Button>
      </div>
      {loading && !hasResults && (
        <div className="flex flex-col gap-3" aria-hidden>
          <Skeleton className="h-5 w-40" />
          <Skeleton className="h-48 w-full" />
          <div className="grid gap-3 md:grid-cols-2">
            <Skeleton className="h-16" />
            <Skeleton className="h-16" />
          </div>
        </div>
      )}
      {hasResults && (
        <KitSection
          label={title}
          description={sourceBadge}
          bare
          actions={
            <>
              <Button variant="ghost" size="xs" className="text-muted-foreground" onClick={() => downloadJson(`${exportBaseName}.json`, results)}>
                <Download />
                JSON
              </Button>
              <Button variant="ghost" size="xs" className="text-muted-foreground" onClick={() => downloadCsv(`${exportBaseName}.csv`, results, delimiter)}>
                <Download />
                CSV
              </Button>
            </>
          }
        >
          <div className="flex flex-col gap-6" data-testid="analysis-results">
            {children}
          </div>
        </KitSection>
      )}
    </div>
  );
}

export function SummaryList({ items }: { items: [string, string][] }) {
  if (items.length === 0) return null;
  return (
    <dl className="grid overflow-hidden rounded-lg border bg-card sm:grid-cols-2">
      {items.map(([label, value], i) => (
        <div key={`${label}-${i}`} className={cn("flex items-baseline gap-4 border-b border-border/70 px-3.5 py-2", i % 2 === 0 && "sm:border-r")}>
          <dt className="text-sm text-muted-foreground first-letter:uppercase">{label}</dt>
          <dd className="ml-auto min-w-0 truncate text-sm text-foreground tabular-nums" title={value}>
            {value}
          </dd>
        </div>
      ))}
    </dl>
  );
}
