// The page of one data file: what the catalogue knows about it, its first
// rows as the server reads them, and attaching it to the model.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { Link2 } from "lucide-react";
import * as React from "react";
import { useNavigate, useParams } from "react-router";
import { dataApi, dataQueries, describeApiError, modelQueries, projectQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { ErrorAlert } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Modal } from "@/components/ui/dialog";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { LayoutContainer, PageHeader } from "@/components/page";
import {
  attachRoleLabel,
  catalogEntry,
  cellText,
  editorLinkAfterAttach,
  formatFileSize,
  initialAttachRole,
  previewColumns,
  semanticTypeLabel,
  type CatalogEntry,
} from "./data-file-texts";

const ROLE_OPTIONS = [
  { value: "forcing", label: "Meteorological forcing (gauge)" },
  { value: "observation", label: "Observed streamflow / reservoir (observation station)" },
] as const;

/** The main .rvt of the project: named after its main configuration, else model.rvt. */
function useMainRvt(projectId: string): string {
  const project = useQuery(projectQueries.detail(projectId));
  const rvi = project.data?.primary_rvi;
  return typeof rvi === "string" && /\.rvi$/i.test(rvi) ? `${rvi.slice(0, -4)}.rvt` : "model.rvt";
}

export function AttachDatasetDialog({
  projectId,
  name,
  entry,
  open,
  onOpenChange,
}: {
  projectId: string;
  name: string;
  entry: CatalogEntry | undefined;
  open: boolean;
  onOpenChange: (open: boolean) => void;
}) {
  // The role is set once, from the catalogue as it stands when the dialog is made.
  const [role, setRole] = React.useState<string>(() => initialAttachRole(entry));
  const queryClient = useQueryClient();
  const navigate = useNavigate();
  const notify = useNotify();
  const mainRvt = useMainRvt(projectId);
  const attach = useMutation({
    mutationFn: () => dataApi.attachToModel(projectId, { source_file: name, role }),
    retry: false,
    onSuccess: (answer) => {
      for (const q of [dataQueries.files(projectId), dataQueries.catalog(projectId), modelQueries.files(projectId)])
        void queryClient.invalidateQueries({ queryKey: q.queryKey });
      notify.success("Dataset attached to model", answer.message);
      onOpenChange(false);
      void navigate(editorLinkAfterAttach(projectId, answer, mainRvt));
    },
    onError: (e) => notify.error("Could not attach dataset", describeApiError(e)),
  });
  return (
    <Modal
      open={open}
      onClose={() => onOpenChange(false)}
      title="Attach dataset to model"
      size="md"
      footer={
        <>
          <Button variant="ghost" onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          <Button disabled={attach.isPending} onClick={() => attach.mutate()}>
            Attach and configure RVT
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <p className="text-sm text-muted-foreground">
          Copy or convert <span className="text-foreground">{name}</span> into the Raven model input folder, then open{" "}
          <span className="text-foreground">{mainRvt}</span> to wire it to a gauge or observation station.
        </p>
        <div className="flex flex-col gap-2">
          <Label htmlFor="attach-role">Use as</Label>
          <SimpleSelect id="attach-role" aria-label="Use as" value={role} onValueChange={setRole} options={ROLE_OPTIONS} />
        </div>
      </div>
    </Modal>
  );
}

function FactRow({ label, children }: { label: string; children: React.ReactNode }) {
  return (
    <div className="grid grid-cols-[12rem_1fr] gap-3 py-2 text-sm">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="min-w-0">{children}</dd>
    </div>
  );
}

export default function DataFileView() {
  const { projectId = "", name = "" } = useParams();
  const catalog = useQuery({ ...dataQueries.catalog(projectId), enabled: projectId !== "" });
  const preview = useQuery({
    ...dataQueries.preview(projectId, name, 25),
    enabled: projectId !== "" && name !== "",
  });
  const [open, setOpen] = React.useState(false);
  const entry = catalogEntry(catalog.data, name);
  const rows = preview.data ?? [];
  const columns = previewColumns(rows);
  const location = entry?.location || undefined;

  return (
    <LayoutContainer width="wide">
      <PageHeader
        title={name}
        actions={
          <Button size="sm" variant="outline" disabled={name === ""} onClick={() => setOpen(true)}>
            <Link2 />
            Attach to model
          </Button>
        }
      />
      <section aria-label="File" className="flex flex-col gap-1">
        <h2 className="text-sm font-medium text-foreground-heading">File</h2>
        <dl className="divide-y rounded-lg border px-3" data-testid="data-file-facts">
          <FactRow label="Type">{semanticTypeLabel(entry)}</FactRow>
          <FactRow label="Used by the model as">{attachRoleLabel(entry)}</FactRow>
          <FactRow label="Size">{entry ? formatFileSize(entry.size) : "—"}</FactRow>
          <FactRow label="Location">
            {location ? (
              <span className="block truncate font-mono text-xs" title={location}>
                {location}
              </span>
            ) : (
              "—"
            )}
          </FactRow>
        </dl>
      </section>
      <section aria-label="First rows" className="flex min-w-0 flex-col gap-1">
        <div>
          <h2 className="text-sm font-medium text-foreground-heading">First rows</h2>
          <p className="text-xs text-muted-foreground">A preview of the file as Quillmoor reads it.</p>
        </div>
        <div className="overflow-x-auto rounded-lg border" data-testid="data-preview">
          {preview.isLoading ? (
            <p className="p-3 text-sm text-muted-foreground">Reading file…</p>
          ) : preview.isError ? (
            <ErrorAlert className="border-0" title="Could not preview this file" description={describeApiError(preview.error)} />
          ) : columns.length === 0 ? (
            <p className="p-3 text-sm text-muted-foreground">No rows to show.</p>
          ) : (
            <Table>
              <TableHeader>
                <TableRow>
                  {columns.map((c) => (
                    <TableHead key={c} className="whitespace-nowrap">
                      {c}
                    </TableHead>
                  ))}
                </TableRow>
              </TableHeader>
              <TableBody>
                {rows.map((row, i) => (
                  <TableRow key={i}>
                    {columns.map((c) => (
                      <TableCell key={c} className="font-mono whitespace-nowrap tabular-nums">
                        {cellText(row, c)}
                      </TableCell>
                    ))}
                  </TableRow>
                ))}
              </TableBody>
            </Table>
          )}
        </div>
      </section>
      {projectId !== "" && name !== "" && <AttachDatasetDialog projectId={projectId} name={name} entry={entry} open={open} onOpenChange={setOpen} />}
    </LayoutContainer>
  );
}
