// The visual forms of model files. A form shows the values its reader finds and
// writes each change back into the file's text, replacing only that value;
// adding or removing a process or an HRU adds or removes only its lines. The
// form's text reaches the draft a moment after the last change. A file the
// parity check refuses is shown read-only.
import { GripVertical, Info, Plus, Trash2 } from "lucide-react";
import * as React from "react";
import { describeApiError, modelsApi } from "@/api";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Spinner } from "@/components/ui/spinner";
import { Input } from "@/components/ui/input";
import { FormField, RowCells } from "./form-section-head";
import { SimpleSelect } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import { useScrollBand } from "@/components/ui/windowed-list";
import { RvcVisualForm } from "./rvc-form";
import { RviVisualEditor } from "./rvi-form";
import { RvpVisualForm } from "./rvp-form";
import { RvtVisualForm } from "./rvt-form";
import { useModelTexts } from "@/hooks/model-files";
import { cn } from "@/lib/cn";
import { DraftHandOut } from "./draft-handout";
import { isPlainObject } from "@/lib/storage";
import { tableWindow } from "./table-window";
import { ALGORITHM_PARAMETERS, PROCESS_CATALOGUE, STORAGE_COMPARTMENTS, processCommand, processType, sentenceCase } from "@/lib/process-catalogue";
import {
  addHru,
  addProcess,
  hruTable,
  moveProcess,
  processTypeEdits,
  readAlgorithmParameters,
  readProcessList,
  removeHru,
  removeProcess,
  setAlgorithmParameter,
  type ProcessEntry,
} from "./structural-edits";
import { formChangeAllowed, parityOf, readRvh, readRvp, writeSlots, type RvpTable, type Slot, type VisualKind, type VisualParity } from "./visual-forms";

/** What the page's save button does while a form is open. */
export interface SaveControl {
  save: () => void;
  disabled: boolean;
  label: string;
}

const timers = { set: (run: () => void, ms: number) => window.setTimeout(run, ms), clear: (h: unknown) => window.clearTimeout(h as number) };

/**
 * The form's own copy of the file's text. A change shows at once and reaches
 * the draft after a short delay; a draft changed elsewhere (Source mode,
 * Revert) replaces the copy, while the form's own texts coming back do not.
 */
function useFormText(received: string, onDraftChange: (text: string) => void) {
  const [text, setText] = React.useState(received);
  const out = React.useRef(onDraftChange);
  out.current = onDraftChange;
  const handout = React.useMemo(() => new DraftHandOut((t) => out.current(t), timers), []);
  const seen = React.useRef(received);
  const latest = React.useRef(received);

  React.useEffect(() => {
    if (seen.current === received) return;
    seen.current = received;
    if (handout.isEcho(received) && (handout.waiting || latest.current !== received)) return;
    handout.cancel();
    latest.current = received;
    setText(received);
  }, [received, handout]);
  React.useEffect(() => () => handout.flush(), [handout]);

  const change = React.useCallback(
    (next: string) => {
      latest.current = next;
      setText(next);
      handout.push(next, seen.current);
    },
    [handout],
  );
  /** Hands out what waits and answers the newest text. */
  const settle = React.useCallback(() => {
    handout.flush();
    return latest.current;
  }, [handout]);
  return { text, change, settle };
}

export function VisualEditor({
  kind,
  projectId,
  filename,
  text: received,
  onDraftChange,
  onSave,
  onSaveControlsChange,
}: {
  kind: VisualKind;
  projectId: string;
  filename: string;
  text: string;
  onDraftChange: (text: string) => void;
  onSave: (text: string) => void;
  onSaveControlsChange: (control: SaveControl | null) => void;
}) {
  const { text, change, settle } = useFormText(received, onDraftChange);
  const parity = React.useMemo(() => parityOf(kind, text), [kind, text]);
  const readOnly = !parity.canWrite;
  // A change that would leave the file in a shape the form cannot write (a row shorter than its header) is not made.
  const apply = (next: string) => {
    if (!readOnly && next !== text && formChangeAllowed(kind, text, next)) change(next);
  };
  const set = (slot: Slot, value: string) => apply(writeSlots(text, [{ slot, value }]));

  const saveRef = React.useRef(onSave);
  saveRef.current = onSave;
  // What Save writes for the form's text: a form may stand for more than the text holds (a blank .rvi).
  const saveText = React.useRef((t: string) => t);
  const controlRef = React.useRef(onSaveControlsChange);
  controlRef.current = onSaveControlsChange;
  React.useEffect(() => {
    controlRef.current({ save: () => !readOnly && saveRef.current(saveText.current(settle())), disabled: readOnly, label: "Save changes" });
  }, [readOnly, settle]);
  React.useEffect(() => () => controlRef.current(null), []);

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
        <RviVisualEditor
          projectId={projectId}
          text={text}
          readOnly={readOnly}
          onChange={apply}
          saveText={saveText}
          processes={(base, change) => <ProcessListSection text={base} readOnly={readOnly} onChange={change} />}
        />
      )}
      {kind === "rvp" && <RvpVisualForm text={text} readOnly={readOnly} onChange={apply} />}
      {kind === "rvh" && <RvhForm text={text} readOnly={readOnly} onSet={set} onChange={apply} />}
      {kind === "rvc" && <RvcVisualForm text={text} readOnly={readOnly} onChange={apply} />}
      {kind === "rvt" && <RvtVisualForm text={text} readOnly={readOnly} projectId={projectId} onChange={apply} onFlush={settle} />}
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

type SetSlot = (slot: Slot, value: string) => void;

/** Tables longer than this draw only the rows in view, each `ROW_HEIGHT` pixels high. */
const WINDOW_FROM = 60;
const ROW_HEIGHT = 33;

function ValueTable({
  table: t,
  firstColumn,
  readOnly,
  onSet,
  removeLabel,
  onRemoveRow,
}: {
  table: RvpTable;
  firstColumn: string;
  readOnly: boolean;
  onSet: SetSlot;
  removeLabel?: (name: string) => string;
  onRemoveRow?: (line: number) => void;
}) {
  const windowed = t.rows.length > WINDOW_FROM;
  const scroller = React.useRef<HTMLDivElement>(null);
  const { band, update: updateBand } = useScrollBand(scroller, windowed);
  const [focused, setFocused] = React.useState<number | null>(null);
  // Long tables draw the rows in view only; every row keeps one fixed height, and the row being edited stays drawn.
  const w = windowed ? tableWindow(t.rows.length, ROW_HEIGHT, band.top, band.height, 10, focused) : { start: 0, end: t.rows.length, before: 0, after: 0 };
  const rowOf = (e: React.FocusEvent) => {
    const row = (e.target as HTMLElement).closest("tr")?.dataset.row;
    return row === undefined ? null : Number(row);
  };
  return (
    <section className="flex flex-col gap-2">
      <h3 className="font-mono text-sm font-medium">{t.block.slice(1)}</h3>
      <div
        ref={scroller}
        className={cn("overflow-x-auto rounded-md border", windowed && "max-h-[70vh] overflow-y-auto")}
        onScroll={windowed ? updateBand : undefined}
        data-testid={windowed ? "windowed-table" : undefined}
      >
        <table className="text-xs" aria-rowcount={windowed ? t.rows.length + 1 : undefined}>
          <thead className={cn(windowed && "sticky top-0 z-10")}>
            <tr className="bg-muted">
              <th className="px-2 py-1.5 text-left font-medium">{firstColumn}</th>
              {t.parameters.map((p) => (
                <th key={p} className="px-2 py-1.5 text-left font-mono font-medium">
                  {p}
                </th>
              ))}
            </tr>
          </thead>
          <tbody
            onFocus={windowed ? (e) => setFocused(rowOf(e)) : undefined}
            onBlur={windowed ? (e) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setFocused(null) : undefined}
          >
            {w.before > 0 && <tr aria-hidden style={{ height: w.before }} />}
            {t.rows.slice(w.start, w.end).map((r, k) => {
              const n = w.start + k;
              return (
                <tr
                  key={`${r.name}-${n}`}
                  data-row={n}
                  aria-rowindex={windowed ? n + 2 : undefined}
                  className="border-t"
                  style={windowed ? { height: ROW_HEIGHT } : undefined}
                >
                  <th scope="row" className="px-2 py-1 text-left font-mono font-normal">
                    <span className="flex items-center gap-1">
                      {r.name}
                      {onRemoveRow && removeLabel && (
                        <Tooltip content={removeLabel(r.name)}>
                          <Button variant="ghost" size="icon-xs" aria-label={removeLabel(r.name)} disabled={readOnly} onClick={() => onRemoveRow(r.line)}>
                            <Trash2 />
                          </Button>
                        </Tooltip>
                      )}
                    </span>
                  </th>
                  <RowCells row={r} parameters={t.parameters} block={t.block} readOnly={readOnly} onSet={onSet} />
                </tr>
              );
            })}
            {w.after > 0 && <tr aria-hidden style={{ height: w.after }} />}
          </tbody>
        </table>
      </div>
    </section>
  );
}

function RvhForm({ text, readOnly, onSet, onChange }: { text: string; readOnly: boolean; onSet: SetSlot; onChange: (text: string) => void }) {
  const form = React.useMemo(() => readRvh(text), [text]);
  if (!form.tables.length) return <p className="text-sm text-muted-foreground">This file has no subbasin or HRU table.</p>;
  const hrus = hruTable(text);
  const count = hrus?.rows.length ?? 0;
  return (
    <div className="flex flex-col gap-5">
      {hrus && (
        <div className="flex max-w-[48rem] items-center justify-between gap-3">
          <div>
            <h3 className="text-sm font-medium">Basin configuration</h3>
            <p className="text-xs text-muted-foreground">{count === 1 ? "1 HRU defined" : `${count} HRUs defined`}</p>
          </div>
          <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addHru(text))}>
            <Plus />
            Add HRU
          </Button>
        </div>
      )}
      {form.tables.map((t) =>
        t.block === ":HRUs" ? (
          <ValueTable
            key={t.block + t.headerLine}
            table={t}
            firstColumn="ID"
            readOnly={readOnly}
            onSet={onSet}
            removeLabel={(id) => `Delete HRU ${id}`}
            onRemoveRow={(line) => onChange(removeHru(text, line))}
          />
        ) : (
          <ValueTable key={t.block + t.headerLine} table={t} firstColumn="ID" readOnly={readOnly} onSet={onSet} />
        ),
      )}
    </div>
  );
}

const withCurrent = (choices: string[], current: string) => (current && !choices.includes(current) ? [current, ...choices] : choices);
const plain = (values: string[]) => values.map((v) => ({ value: v, label: v }));

/** The process list of the .rvi: one card per process, added, removed and reordered line by line. */
function ProcessListSection({ text, readOnly, onChange }: { text: string; readOnly: boolean; onChange: (text: string) => void }) {
  const list = React.useMemo(() => readProcessList(text), [text]);
  const parameters = React.useMemo(() => readAlgorithmParameters(text), [text]);
  const [dragging, setDragging] = React.useState<number | null>(null);
  const open = list !== null && list.end === null;
  const processes = list?.processes ?? [];
  return (
    <section className="flex max-w-[48rem] flex-col gap-3" aria-labelledby="rvi-processes">
      <div className="flex items-end justify-between gap-3">
        <div>
          <h3 id="rvi-processes" className="text-sm font-medium">
            Hydrologic processes
          </h3>
          <p className="text-xs text-muted-foreground">Define water cycle processes and drag their handles to reorder.</p>
        </div>
        <Button size="sm" variant="outline" disabled={readOnly || open} onClick={() => onChange(addProcess(text))}>
          <Plus />
          Add process
        </Button>
      </div>
      {open && <p className="text-xs text-warning">The process list has no :EndHydrologicProcesses line; add or remove processes in Source mode.</p>}
      {processes.length === 0 ? (
        <div className="rounded-md border border-dashed px-3 py-4 text-center">
          <div className="text-sm font-medium">No processes defined yet</div>
          <div className="text-xs text-muted-foreground">Use &quot;Add process&quot; to start building your model.</div>
        </div>
      ) : (
        <ol className="flex flex-col gap-2" data-testid="process-list">
          {processes.map((p, i) => (
            <ProcessCard
              key={i}
              index={i}
              process={p}
              readOnly={readOnly}
              fixed={readOnly || open || p.grouped}
              dragging={dragging === i}
              onDragStart={() => setDragging(i)}
              onDragOver={() => {
                if (dragging === null || dragging === i || p.grouped) return;
                onChange(moveProcess(text, dragging, i));
                setDragging(i);
              }}
              onDragEnd={() => setDragging(null)}
              values={parameters.get(p.algorithm.value)?.values}
              onEdits={(edits) => onChange(writeSlots(text, edits))}
              onParameter={(name, value) => onChange(setAlgorithmParameter(text, p.algorithm.value, name, value))}
              onRemove={() => onChange(removeProcess(text, i))}
            />
          ))}
        </ol>
      )}
    </section>
  );
}

function ProcessCard({
  index,
  process: p,
  readOnly,
  fixed,
  dragging,
  onDragStart,
  onDragOver,
  onDragEnd,
  values,
  onEdits,
  onParameter,
  onRemove,
}: {
  index: number;
  process: ProcessEntry;
  readOnly: boolean;
  /** Neither moved nor removed. */
  fixed: boolean;
  dragging: boolean;
  onDragStart: () => void;
  onDragOver: () => void;
  onDragEnd: () => void;
  /** The values the file gives the algorithm's parameters, by name in lower case. */
  values: Map<string, Slot> | undefined;
  onEdits: (edits: { slot: Slot; value: string }[]) => void;
  onParameter: (name: string, value: string) => void;
  onRemove: () => void;
}) {
  const type = p.type.value;
  const entry = processType(type);
  const label = entry?.label ?? type;
  const algorithm = entry?.algorithms.find((a) => a.value === p.algorithm.value);
  const one = (slot: Slot, value: string) => onEdits([{ slot, value: slot.from === slot.to ? ` ${value}` : value }]);
  const id = `process-${index}`;
  const parameters = ALGORITHM_PARAMETERS[p.algorithm.value] ?? [];
  const typeOptions = [...(entry ? [] : [{ value: type, label: type }]), ...PROCESS_CATALOGUE.map((t) => ({ value: processCommand(t), label: t.label }))];
  const algorithmOptions = entry
    ? [
        ...(algorithm || !p.algorithm.value ? [] : [{ value: p.algorithm.value, label: p.algorithm.value }]),
        ...entry.algorithms.map((a) => ({ value: a.value, label: a.label })),
      ]
    : plain(withCurrent([], p.algorithm.value));
  return (
    <li
      className={cn("flex gap-2 rounded-md border bg-card p-2.5", dragging && "opacity-60 ring-2 ring-ring")}
      data-testid="process-card"
      onDragOver={(e) => {
        e.preventDefault();
        onDragOver();
      }}
    >
      <Tooltip content="Drag to reorder">
        <span
          draggable={!fixed}
          onDragStart={(e) => {
            e.dataTransfer.effectAllowed = "move";
            onDragStart();
          }}
          onDragEnd={onDragEnd}
          className={cn("flex w-6 shrink-0 flex-col items-center gap-0.5 pt-0.5 text-xs text-muted-foreground", fixed ? "opacity-50" : "cursor-grab")}
        >
          <GripVertical className="size-4" />
          {index + 1}
        </span>
      </Tooltip>
      <div className="flex min-w-0 flex-1 flex-col gap-2">
        <div className="flex items-start justify-between gap-2">
          <div className="min-w-0">
            <div className="flex items-center gap-1 text-sm font-medium">
              {label}
              {entry && (
                <Tooltip content={entry.description}>
                  <Button variant="ghost" size="icon-xs" aria-label={`About ${label}`}>
                    <Info />
                  </Button>
                </Tooltip>
              )}
            </div>
            <div className="truncate font-mono text-xs text-muted-foreground">{`${p.from.value} → ${p.algorithm.value} → ${p.to.value}`}</div>
          </div>
          <Tooltip content={`Delete process ${type}`}>
            <Button variant="ghost" size="icon-xs" aria-label={`Delete process ${type}`} disabled={fixed} onClick={onRemove}>
              <Trash2 />
            </Button>
          </Tooltip>
        </div>
        <div className="grid grid-cols-1 gap-2 @min-[40rem]/workspace:grid-cols-2">
          <FormField id={`${id}-type`} label="Process type" help="Select the hydrologic process">
            <SimpleSelect
              id={`${id}-type`}
              disabled={readOnly}
              value={entry ? processCommand(entry) : type}
              options={typeOptions}
              onValueChange={(v) => onEdits(processTypeEdits(p, v))}
            />
          </FormField>
          <FormField id={`${id}-algorithm`} label="Algorithm" help={algorithm?.description ?? "Select algorithm"}>
            <SimpleSelect
              id={`${id}-algorithm`}
              disabled={readOnly}
              value={p.algorithm.value}
              options={algorithmOptions}
              onValueChange={(v) => one(p.algorithm, v)}
            />
          </FormField>
          <FormField id={`${id}-from`} label="From (storage)" help="Source storage compartment">
            <SimpleSelect
              id={`${id}-from`}
              disabled={readOnly}
              value={p.from.value}
              options={plain(withCurrent(entry?.from ?? STORAGE_COMPARTMENTS, p.from.value))}
              onValueChange={(v) => one(p.from, v)}
            />
          </FormField>
          <FormField id={`${id}-to`} label="To (storage)" help="Destination storage compartment">
            <SimpleSelect
              id={`${id}-to`}
              disabled={readOnly || !p.from.value}
              value={p.to.value}
              options={plain(withCurrent(entry?.to ?? STORAGE_COMPARTMENTS, p.to.value))}
              onValueChange={(v) => one(p.to, v)}
            />
          </FormField>
        </div>
        {parameters.length > 0 && (
          <div className="flex flex-col gap-2 rounded-md bg-muted/40 p-2">
            <h4 className="text-xs font-medium text-muted-foreground">Algorithm parameters</h4>
            <div className="grid grid-cols-1 gap-2 @min-[40rem]/workspace:grid-cols-2">
              {parameters.map((a) => (
                <FormField key={a.name} id={`${id}-${a.name}`} label={`${sentenceCase(a.label)}${a.required ? " *" : ""} (°C)`} help={a.help}>
                  <Input
                    id={`${id}-${a.name}`}
                    type="number"
                    className="font-mono text-[13px]"
                    min={a.min}
                    max={a.max}
                    step={0.1}
                    readOnly={readOnly}
                    value={values?.get(a.name)?.value ?? String(a.defaultValue)}
                    onChange={(e) => onParameter(a.name, e.target.value)}
                  />
                </FormField>
              ))}
            </div>
          </div>
        )}
      </div>
    </li>
  );
}

/** Rewrites a legacy parameter file into parameter tables, after asking; the old file is kept as a backup. */
function LegacyRepairButton({ projectId, filename }: { projectId: string; filename: string }) {
  const confirm = useConfirm();
  const notify = useNotify();
  const files = useModelTexts();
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
      if (answer.repaired === true)
        notify.success("Parameter file converted", typeof answer.backup_path === "string" ? `Backup: ${answer.backup_path}` : undefined);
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
