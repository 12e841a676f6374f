// The Output files view: the run's files with a preview dialog and
// downloads. The Diagnostics view opens the same dialog for "View log".
import { useQuery } from "@tanstack/react-query";
import { Copy, Download, FileText, LoaderCircle } from "lucide-react";
import * as React from "react";
import { describeApiError, resultsApi, resultsQueries, type OutputFileEntry } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Card } from "@/components/ui/card";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { EmptyState } from "@/components/ui/empty-state";
import { LoadingState } from "@/components/ui/loading-state";
import { Tabs, TabsContent, TabsList, TabsTrigger } from "@/components/ui/tabs";
import { previewLines, previewTable, sizeInKb, sizeText, splitLines } from "./results-view";
import { saveBlob } from "@/lib/download";
import { useResults } from "./results-state";
import { GoToRun, LoadError } from "./shared";

const DOC_EXT = new Set(["csv", "txt", "nc", "rvh", "rvi", "rvp", "rvt", "rvc"]);
const extOf = (name: string) => name.split(".").pop()?.toLowerCase() ?? "";
const grouped = new Intl.NumberFormat();

/**
 * Downloads a file of the output folder under its own name. The API wants its
 * access token on every request, which a plain link cannot send, so the file
 * is fetched and then saved from the page.
 */
async function downloadOutputFile(projectId: string, filename: string) {
  saveBlob(filename, await resultsApi.downloadOutputFile(projectId, filename));
}

function SourceLines({ content }: { content: string }) {
  const { lines, truncated } = previewLines(content);
  const width = String(lines.length).length;
  return (
    <pre className="max-h-[60vh] overflow-auto rounded-md border bg-muted/40 p-2 font-mono text-xs leading-5" data-testid="file-source">
      {lines.map((l, i) => (
        <div key={i} className="flex">
          <span className="pr-3 text-right text-muted-foreground select-none" style={{ minWidth: `${width + 1}ch` }}>
            {i + 1}
          </span>
          <span className="whitespace-pre">{l}</span>
        </div>
      ))}
      {truncated && (
        <>
          <div>&nbsp;</div>
          <div className="text-muted-foreground">… Preview truncated. Download the file for the full contents.</div>
        </>
      )}
    </pre>
  );
}

function TableLines({ content, ext }: { content: string; ext: "csv" | "tsv" }) {
  const t = previewTable(content, ext);
  if (!t) return <p className="text-sm text-muted-foreground">No tabular rows found in this file.</p>;
  return (
    <div className="flex flex-col gap-2">
      <div className="max-h-[60vh] overflow-auto rounded-md border">
        <table className="w-full text-xs" data-testid="file-table">
          <thead className="sticky top-0 bg-muted">
            <tr>
              {t.header.map((h, i) => (
                <th key={i} className="px-2 py-1 text-left font-medium whitespace-nowrap">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {t.rows.map((row, i) => (
              <tr key={i} className="border-t">
                {row.map((c, j) => (
                  <td key={j} className="px-2 py-0.5 whitespace-nowrap tabular-nums">
                    {c}
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
      {t.total > t.rows.length && (
        <p className="text-xs text-muted-foreground">
          Showing first {t.rows.length} of {t.total} rows. Download the file to inspect everything.
        </p>
      )}
    </div>
  );
}

export function FilePreviewDialog({ projectId, filename, onClose }: { projectId: string; filename: string | null; onClose: () => void }) {
  const notify = useNotify();
  const q = useQuery({ ...resultsQueries.outputFile(projectId, filename ?? ""), enabled: Boolean(filename) });
  const [tab, setTab] = React.useState("source");
  React.useEffect(() => setTab("source"), [filename]);
  const content = q.data?.content ?? "";
  const size = q.data?.size ?? new TextEncoder().encode(content).length;
  const ext = extOf(filename ?? "");
  const tabular = ext === "csv" || ext === "tsv";
  const lineCount = splitLines(content).length;
  return (
    <Dialog open={Boolean(filename)} onOpenChange={(o) => !o && onClose()}>
      <DialogContent variant="sectioned" className="max-h-[90vh] max-w-[64rem] sm:max-w-[64rem]" data-testid="file-preview">
        <DialogHeader>
          <DialogTitle className="font-mono">{filename || "Result file"}</DialogTitle>
          <DialogDescription className="sr-only">Preview and download project result file contents.</DialogDescription>
          {q.data !== undefined && (
            <p className="text-xs text-muted-foreground tabular-nums" data-testid="file-stats">
              {`${grouped.format(lineCount)} lines · ${sizeText(size)} · ${grouped.format(content.length)} characters`}
            </p>
          )}
        </DialogHeader>
        <DialogBody className="min-h-0">
          {q.isLoading ? (
            <p className="text-sm text-muted-foreground">Loading file…</p>
          ) : q.isError ? (
            <p className="text-sm text-destructive">{describeApiError(q.error)}</p>
          ) : content === "" ? (
            <p className="text-sm text-muted-foreground">(Empty file)</p>
          ) : tabular ? (
            <Tabs value={tab} onValueChange={setTab}>
              <TabsList>
                <TabsTrigger value="source">Source</TabsTrigger>
                <TabsTrigger value="table">Table</TabsTrigger>
              </TabsList>
              <TabsContent value="source">
                <SourceLines content={content} />
              </TabsContent>
              <TabsContent value="table">
                <TableLines content={content} ext={ext as "csv" | "tsv"} />
              </TabsContent>
            </Tabs>
          ) : (
            <SourceLines content={content} />
          )}
        </DialogBody>
        <DialogFooter variant="band">
          <Button variant="outline" onClick={onClose}>
            Close
          </Button>
          <Button disabled={!filename} onClick={() => filename && void downloadOutputFile(projectId, filename).catch((e) => notify.error(describeApiError(e)))}>
            <Download />
            Download
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export function FilesView() {
  const r = useResults();
  const notify = useNotify();
  const q = useQuery(resultsQueries.outputFiles(r.projectId));
  const [open, setOpen] = React.useState<string | null>(null);
  const files: OutputFileEntry[] = q.data ?? [];
  const loadingFile = useQuery({ ...resultsQueries.outputFile(r.projectId, open ?? ""), enabled: Boolean(open) });
  if (q.isLoading) return <LoadingState />;
  if (q.isError) return <LoadError subject="output files" error={q.error} />;
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid="files-view">
      <div>
        <h2 className="text-sm font-medium">Output files</h2>
        {files.length > 0 && <p className="text-sm text-muted-foreground">{files.length} files from the latest run.</p>}
      </div>
      {files.length === 0 ? (
        <EmptyState title="No output files available" description="Run the model to generate result files." action={<GoToRun projectId={r.projectId} />} />
      ) : (
        <ul className="divide-y">
          {files.map((f) => {
            const Icon = DOC_EXT.has(extOf(f.filename)) ? FileText : Download;
            const busy = open === f.filename && loadingFile.isFetching;
            return (
              <li key={f.filename} className="flex items-center gap-3 py-2" data-testid="output-file">
                <Icon className="size-4 shrink-0 text-muted-foreground" />
                <div className="min-w-0 flex-1">
                  <div className="flex items-center gap-1">
                    <span className="truncate font-mono text-sm">{f.filename}</span>
                    <Button variant="ghost" size="icon-xs" aria-label={`Copy ${f.filename}`} onClick={() => void navigator.clipboard?.writeText(f.filename)}>
                      <Copy />
                    </Button>
                  </div>
                  <div className="text-xs text-muted-foreground tabular-nums">
                    {typeof f.size === "number" ? sizeInKb(f.size) : "Size unknown"}
                    {f.modified ? ` · ${r.dateText(f.modified.slice(0, 10))}` : ""}
                  </div>
                </div>
                <Button variant="outline" size="xs" onClick={() => setOpen(f.filename)}>
                  {busy && <LoaderCircle className="animate-spin" />}
                  View
                </Button>
                <Button
                  variant="ghost"
                  size="icon-xs"
                  aria-label={`Download ${f.filename}`}
                  onClick={() => void downloadOutputFile(r.projectId, f.filename).catch((e) => notify.error(describeApiError(e)))}
                >
                  <Download />
                </Button>
              </li>
            );
          })}
        </ul>
      )}
      <FilePreviewDialog projectId={r.projectId} filename={open} onClose={() => setOpen(null)} />
    </Card>
  );
}
