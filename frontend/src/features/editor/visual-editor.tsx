// The visual forms of .rvi and .rvp files. A form shows the values its reader
// finds and writes each change straight back into the file's draft, replacing
// only that value. A file the parity check refuses is shown read-only.
import * as React from "react";
import { describeApiError, modelsApi } from "@/api";
import { useConfirm } from "@/app/confirm";
import { useNotify } from "@/app/notify";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Tooltip } from "@/components/ui/tooltip";
import { OutputOptionsSection } from "./output-options-section";
import { useModelFilesWorkspace } from "@/features/workspace";
import { cn } from "@/lib/cn";
import { isPlainObject } from "@/lib/storage";
import { switchOutput } from "@/lib/output-lines";
import { RVI_FIELDS, parityOf, readRvc, readRvh, readRvi, readRvp, readRvt, rviEdit, writeSlots, type RvpTable, type Slot, type VisualKind, type VisualParity } from "@/lib/visual-forms";

export function VisualEditor({
  kind,
  projectId,
  filename,
  text,
  onDraftChange,
}: {
  kind: VisualKind;
  projectId: string;
  filename: string;
  text: string;
  onDraftChange: (text: string) => void;
}) {
  const parity = React.useMemo(() => parityOf(kind, text), [kind, text]);
  const readOnly = !parity.canWrite;
  const set = (slot: Slot, value: string, bare = false) => {
    if (readOnly) return;
    onDraftChange(writeSlots(text, [bare ? rviEdit(slot, value) : { slot, value }]));
  };
  return (
    <div className="h-full min-h-0 overflow-auto p-3" data-testid="visual-editor">
      {readOnly && (
        <Alert variant="warning" className="mb-3 max-w-[48rem]">
          <AlertDescription className="flex flex-wrap items-center justify-between gap-3">
            <span>
              {parity.label}. {parity.detail}
            </span>
            {kind === "rvp" && readRvp(text).legacy && <LegacyRepairButton projectId={projectId} filename={filename} />}
          </AlertDescription>
        </Alert>
      )}
      {kind === "rvi" && (
        <div className="flex flex-col gap-6">
          <RviForm text={text} readOnly={readOnly} onSet={(s, v) => set(s, v, true)} />
          <OutputOptionsSection projectId={projectId} text={text} readOnly={readOnly} onSwitch={(id, on) => !readOnly && onDraftChange(switchOutput(text, id, on))} />
        </div>
      )}
      {kind === "rvp" && <RvpForm filename={filename} text={text} readOnly={readOnly} onSet={set} />}
      {kind === "rvh" && <RvhForm text={text} readOnly={readOnly} onSet={set} />}
      {kind === "rvc" && <RvcForm text={text} readOnly={readOnly} onSet={set} />}
      {kind === "rvt" && <RvtForm text={text} readOnly={readOnly} onSet={set} />}
    </div>
  );
}

/** The dot and words that say whether the open file may be written from its form. */
export function ParityIndicator({ parity }: { parity: VisualParity }) {
  return (
    <Tooltip content={`${parity.label}. ${parity.detail}`}>
      <span className="inline-flex items-center gap-1.5 text-xs whitespace-nowrap text-muted-foreground" data-testid="visual-parity">
        <span className={cn("size-2 rounded-full", parity.canWrite ? "bg-success" : "bg-warning")} />
        {parity.canWrite ? "Visual edits safe" : "Read-only"}
      </span>
    </Tooltip>
  );
}

function RviForm({ text, readOnly, onSet }: { text: string; readOnly: boolean; onSet: (slot: Slot, value: string) => void }) {
  const form = React.useMemo(() => readRvi(text), [text]);
  const shown = RVI_FIELDS.filter((f) => form.fields[f.command]?.length);
  if (!shown.length) return <p className="text-sm text-muted-foreground">This file sets none of the run settings the form edits.</p>;
  return (
    <div className="grid max-w-[48rem] grid-cols-1 gap-3 @min-[40rem]/workspace:grid-cols-2">
      {shown.map((f) => {
        const slot = form.fields[f.command]![0]!;
        const id = `rvi-${f.command.slice(1)}`;
        return (
          <div key={f.command} className="flex flex-col gap-1.5">
            <Label htmlFor={id}>{f.label}</Label>
            <Input id={id} className="font-mono text-[13px]" value={slot.value} readOnly={readOnly} onChange={(e) => onSet(slot, e.target.value)} />
          </div>
        );
      })}
    </div>
  );
}

function RvpForm({ filename, text, readOnly, onSet }: { filename: string; text: string; readOnly: boolean; onSet: (slot: Slot, value: string) => void }) {
  const form = React.useMemo(() => readRvp(text), [text]);
  if (!form.tables.length && !form.globals.length) return <p className="text-sm text-muted-foreground">{filename} has no parameter tables.</p>;
  return (
    <div className="flex flex-col gap-5">
      {form.globals.length > 0 && <NamedValues title="Global parameters" items={form.globals} readOnly={readOnly} onSet={onSet} />}
      {form.tables.map((t) => (
        <ValueTable key={t.block + t.headerLine} table={t} firstColumn="Class" readOnly={readOnly} onSet={onSet} />
      ))}
    </div>
  );
}

type SetSlot = (slot: Slot, value: string) => void;

function ValueTable({ table: t, firstColumn, readOnly, onSet }: { table: RvpTable; firstColumn: string; readOnly: boolean; onSet: SetSlot }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-mono text-sm font-medium">{t.block.slice(1)}</h3>
      <div className="overflow-x-auto rounded-md border">
        <table className="text-xs">
          <thead>
            <tr className="bg-muted/60">
              <th className="px-2 py-1.5 text-left font-medium">{firstColumn}</th>
              {t.parameters.map((p) => (
                <th key={p} className="px-2 py-1.5 text-left font-mono font-medium">
                  {p}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {t.rows.map((r, n) => (
              <tr key={`${r.name}-${n}`} className="border-t">
                <th scope="row" className="px-2 py-1 text-left font-mono font-normal">
                  {r.name}
                </th>
                {r.cells.map((c, i) => (
                  <td key={i} className="px-1 py-0.5">
                    <Input
                      aria-label={`${r.name} ${t.parameters[i] ?? ""}`}
                      className="h-7 w-24 font-mono text-[13px]"
                      value={c.value}
                      readOnly={readOnly}
                      onChange={(e) => onSet(c, e.target.value)}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function NamedValues({ title, items, readOnly, onSet }: { title: string; items: { name: string; slot: Slot }[]; readOnly: boolean; onSet: SetSlot }) {
  return (
    <section className="flex flex-col gap-2">
      <h3 className="text-sm font-medium">{title}</h3>
      <div className="grid max-w-[36rem] grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2">
        {items.map((g, i) => (
          <React.Fragment key={`${g.name}-${i}`}>
            <Label htmlFor={`${title}-${i}`} className="font-mono text-[13px]">
              {g.name}
            </Label>
            <Input id={`${title}-${i}`} className="font-mono text-[13px]" value={g.slot.value} readOnly={readOnly} onChange={(e) => onSet(g.slot, e.target.value)} />
          </React.Fragment>
        ))}
      </div>
    </section>
  );
}

function RvhForm({ text, readOnly, onSet }: { text: string; readOnly: boolean; onSet: SetSlot }) {
  const form = React.useMemo(() => readRvh(text), [text]);
  if (!form.tables.length) return <p className="text-sm text-muted-foreground">This file has no subbasin or HRU table.</p>;
  return (
    <div className="flex flex-col gap-5">
      {form.tables.map((t) => (
        <ValueTable key={t.block + t.headerLine} table={t} firstColumn="ID" readOnly={readOnly} onSet={onSet} />
      ))}
    </div>
  );
}

function RvcForm({ text, readOnly, onSet }: { text: string; readOnly: boolean; onSet: SetSlot }) {
  const form = React.useMemo(() => readRvc(text), [text]);
  if (!form.uniform.length) return <p className="text-sm text-muted-foreground">This file sets no uniform initial conditions.</p>;
  return <NamedValues title="Uniform initial conditions" items={form.uniform} readOnly={readOnly} onSet={onSet} />;
}

function RvtForm({ text, readOnly, onSet }: { text: string; readOnly: boolean; onSet: SetSlot }) {
  const form = React.useMemo(() => readRvt(text), [text]);
  if (!form.gauges.length && !form.redirects.length)
    return <p className="text-sm text-muted-foreground">This file holds time-series data only; its rows are edited in Source mode.</p>;
  return (
    <div className="flex flex-col gap-5">
      {form.gauges.map((g, i) => (
        <NamedValues key={i} title={g.name} items={g.settings.map((s) => ({ name: s.command.slice(1), slot: s.slot }))} readOnly={readOnly} onSet={onSet} />
      ))}
      {form.redirects.length > 0 && (
        <NamedValues title="Referenced files" items={form.redirects.map((slot) => ({ name: "RedirectToFile", slot }))} readOnly={readOnly} onSet={onSet} />
      )}
    </div>
  );
}

/** Rewrites a legacy parameter file into parameter tables, after asking; the old file is kept as a backup. */
function LegacyRepairButton({ projectId, filename }: { projectId: string; filename: string }) {
  const confirm = useConfirm();
  const notify = useNotify();
  const files = useModelFilesWorkspace();
  const [busy, setBusy] = React.useState(false);
  const repair = async () => {
    const ok = await confirm({
      title: "Convert to parameter tables?",
      description: `${filename} is rewritten on disk into :SoilParameterList-style tables. A copy of the current file is kept in the project's backups folder first.`,
      confirmLabel: "Convert",
    });
    if (!ok) return;
    setBusy(true);
    try {
      const r = await modelsApi.repairRvpVisualFormat(projectId);
      const answer = isPlainObject(r) ? r : {};
      files.clearDraft(filename);
      await files.refreshFiles();
      if (answer.repaired === true) notify.success("Parameter file converted", typeof answer.backup_path === "string" ? `Backup: ${answer.backup_path}` : undefined);
      else notify.info(typeof answer.message === "string" ? answer.message : "Nothing to convert");
    } catch (e) {
      notify.error("Conversion failed", describeApiError(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button size="sm" variant="outline" disabled={busy || !projectId} onClick={() => void repair()}>
      {busy && <Spinner />}
      Convert to tables…
    </Button>
  );
}
