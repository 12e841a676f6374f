// The .rvp form: soil, vegetation and land-use classes with their attributes,
// their parameter tables and the soil profiles. Each value writes only its own
// characters; adding a class, a parameter or the default template adds whole
// rows, columns or blocks and leaves every other line as written.
import { Plus, Trash2 } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { Tooltip } from "@/components/ui/tooltip";
import {
  CLASS_KINDS,
  RVP_COLUMN_CATALOGUE,
  SOIL_TEXTURE_PRESETS,
  addClass,
  addParameter,
  applyDefaultTemplate,
  applySoilPreset,
  catalogueEntry,
  lacksAllTables,
  readRvpTables,
  profilesUsingClass,
  removeClass,
  renameClass,
  type ClassKind,
  type RvpTables,
  type RvpTableView,
} from "./rvp-edits";
import { readRvp, readRvpExtras, unevenTable, writeSlots, type ChannelProfile, type RvpExtras, type RvpTable, type Slot } from "./visual-forms";
import { columnKind } from "@/lib/model-text";
import { FormSectionHead, RowCells, ValueInput } from "./form-section-head";

interface FormProps {
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
}

const SECTIONS: Record<ClassKind, { classes: string; classHelp: string; add: string; parameters: string; parameterHelp: string }> = {
  soil: {
    classes: "Soil classes",
    classHelp: "Soil class names (and optional :Attributes). Parameters live in the soil parameter table.",
    add: "Add soil class",
    parameters: "Soil parameters",
    parameterHelp: ":SoilParameterList columns from this file (HBV, GR4J, or custom).",
  },
  vegetation: {
    classes: "Vegetation classes",
    classHelp: "Vegetation class names and :Attributes (e.g. MAX_HT, MAX_LAI).",
    add: "Add vegetation class",
    parameters: "Vegetation parameters",
    parameterHelp: ":VegetationParameterList columns from this file.",
  },
  landuse: {
    classes: "Land use classes",
    classHelp: "Land-use class names and :Attributes (e.g. IMPERM, FOREST_COV).",
    add: "Add land use class",
    parameters: "Land use parameters",
    parameterHelp: ":LandUseParameterList columns from this file (melt factors, GR4J_X4, …).",
  },
};

export function RvpVisualForm({ text, readOnly, onChange }: FormProps) {
  const tables = React.useMemo(() => readRvpTables(text), [text]);
  const globals = React.useMemo(() => readRvp(text).globals, [text]);
  const set = (slot: Slot, value: string) => onChange(writeSlots(text, [{ slot, value }]));
  const extras = React.useMemo(() => readRvpExtras(text), [text]);
  const globalSection = (
    <>
      {globals.length > 0 && <GlobalParameters items={globals} readOnly={readOnly} onSet={set} />}
      <ExtraSections extras={extras} readOnly={readOnly} onSet={set} />
    </>
  );
  if (lacksAllTables(text))
    return (
      <div className="flex flex-col gap-6" data-testid="rvp-form">
        <div className="flex max-w-[48rem] flex-col items-start gap-2 rounded-md border border-dashed p-4">
          <div className="text-sm font-medium">No class or parameter tables</div>
          <p className="text-xs text-muted-foreground">
            Apply the default template to add soil, vegetation and land-use tables with a soil profile; the rest of the file stays as it is.
          </p>
          <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(applyDefaultTemplate(text))}>
            Apply default template
          </Button>
        </div>
        {globalSection}
      </div>
    );
  const soilNames = tables.classes.soil?.rows.map((r) => r.name) ?? [];
  return (
    <div className="flex flex-col gap-6" data-testid="rvp-form">
      {CLASS_KINDS.map(({ kind }) => (
        <React.Fragment key={kind}>
          <ClassSection
            kind={kind}
            tables={tables}
            table={tables.classes[kind]}
            parameters={tables.parameters[kind]}
            text={text}
            readOnly={readOnly}
            onChange={onChange}
            onSet={set}
          />
          <ParameterSection
            kind={kind}
            table={tables.parameters[kind]}
            classes={tables.classes[kind]}
            text={text}
            readOnly={readOnly}
            onChange={onChange}
            onSet={set}
          />
        </React.Fragment>
      ))}
      {tables.profileBlock && (
        <section className="flex max-w-[48rem] flex-col gap-2" aria-label="Soil profiles">
          <FormSectionHead title="Soil profiles" help="Layered soil class assignments per profile" />
          {tables.profiles.map((p, i) => (
            <div key={i} className="flex flex-col gap-2 rounded-md border bg-card p-2.5">
              <ValueInput
                aria-label={`Profile ${i + 1} name`}
                className="h-8 w-48 font-mono text-[13px]"
                value={p.name.value}
                readOnly={readOnly}
                onValue={(v) => set(p.name, v)}
              />
              <div className="grid grid-cols-[1fr_10rem] items-center gap-x-2 gap-y-1.5">
                <span className="text-xs font-medium text-muted-foreground">Soil class</span>
                <span className="text-xs font-medium text-muted-foreground">Layer Depth (m)</span>
                {p.layers.map((l, k) => (
                  <React.Fragment key={k}>
                    <SimpleSelect
                      aria-label={`${p.name.value} layer ${k + 1} soil class`}
                      disabled={readOnly}
                      value={l.className.value}
                      options={[...new Set([l.className.value, ...soilNames])].map((n) => ({ value: n, label: n }))}
                      onValueChange={(v) => set(l.className, v)}
                    />
                    <ValueInput
                      aria-label={`${p.name.value} layer ${k + 1} depth (m)`}
                      kind="number"
                      className="h-8 font-mono text-[13px]"
                      value={l.depth.value}
                      readOnly={readOnly}
                      onValue={(v) => set(l.depth, v)}
                    />
                  </React.Fragment>
                ))}
              </div>
            </div>
          ))}
          <p className="text-xs text-muted-foreground">
            Soil profiles use Raven&apos;s comma-separated format (profile name, layer count, class, depth pairs).
          </p>
        </section>
      )}
      {globalSection}
    </div>
  );
}

/** The top-level parameter commands, the other parameter lists, the seasonal tables and the channel profiles. */
function ExtraSections({ extras, readOnly, onSet }: { extras: RvpExtras; readOnly: boolean; onSet: (slot: Slot, value: string) => void }) {
  return (
    <>
      {extras.commands.length > 0 && (
        <section className="flex flex-col gap-2" aria-label="Other parameters">
          <FormSectionHead title="Other parameters" help="Parameter commands of this file outside its tables" />
          <div className="grid max-w-[48rem] grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2">
            {extras.commands.map((c) => (
              <React.Fragment key={c.line}>
                <span className="font-mono text-[13px]">{c.command}</span>
                <span className="flex flex-wrap gap-2">
                  {c.values.map((v, i) => (
                    <ValueInput
                      key={i}
                      aria-label={`${c.command} value ${i + 1}`}
                      className="h-8 w-32 font-mono text-[13px]"
                      value={v.value}
                      readOnly={readOnly}
                      onValue={(x) => onSet(v, x)}
                    />
                  ))}
                </span>
              </React.Fragment>
            ))}
          </div>
        </section>
      )}
      {[...extras.others, ...extras.seasonal].map((t) => (
        <PlainTable key={t.block + t.headerLine + t.endLine} table={t} readOnly={readOnly} onSet={onSet} />
      ))}
      {extras.channels.length > 0 && (
        <section className="flex max-w-[48rem] flex-col gap-2" aria-label="Channel profiles">
          <FormSectionHead title="Channel profiles" help="Cross-sections of the channels: bed slope, survey points and Manning's n by zone" />
          {extras.channels.map((c) => (
            <ChannelProfileCard key={c.line} profile={c} readOnly={readOnly} onSet={onSet} />
          ))}
        </section>
      )}
    </>
  );
}

/** One channel profile: its bed slope and its two tables of value pairs; a block Raven would not read as shown is read-only. */
function ChannelProfileCard({ profile: p, readOnly, onSet }: { profile: ChannelProfile; readOnly: boolean; onSet: (slot: Slot, value: string) => void }) {
  const locked = readOnly || p.problem !== null;
  const name = p.name || "(unnamed)";
  const pairs = (title: string, heads: [string, string], rows: [Slot, Slot][], label: (row: number, col: number) => string) => (
    <div className="flex min-w-0 flex-col gap-1">
      <span className="text-xs font-medium text-muted-foreground">{title}</span>
      {rows.length === 0 ? (
        <span className="text-xs text-muted-foreground">None</span>
      ) : (
        <table className="text-xs">
          <thead>
            <tr>
              {heads.map((h) => (
                <th key={h} className="px-1 pb-1 text-left font-medium text-muted-foreground">
                  {h}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {rows.map((row, r) => (
              <tr key={row[0].line}>
                {row.map((slot, c) => (
                  <td key={c} className="px-1 py-0.5">
                    <ValueInput
                      aria-label={label(r, c)}
                      kind="number"
                      className="h-7 w-24 font-mono text-[13px]"
                      value={slot.value}
                      readOnly={locked}
                      onValue={(v) => onSet(slot, v)}
                    />
                  </td>
                ))}
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </div>
  );
  return (
    <div className="flex flex-col gap-2 rounded-md border bg-card p-2.5" data-testid="channel-profile">
      <div className="flex flex-wrap items-center gap-3">
        <span className="font-mono text-[13px] font-medium">{name}</span>
        {p.bedslope ? (
          <label className="flex items-center gap-2 text-xs text-muted-foreground">
            Bed slope
            <ValueInput
              aria-label={`${name} bed slope`}
              kind="number"
              className="h-7 w-28 font-mono text-[13px]"
              value={p.bedslope.value}
              readOnly={locked}
              onValue={(v) => onSet(p.bedslope!, v)}
            />
          </label>
        ) : (
          <span className="text-xs text-warning">No :Bedslope line; Raven needs a slope above zero.</span>
        )}
      </div>
      {p.problem && (
        <p className="text-xs text-warning" data-testid="block-read-only">
          {`${p.problem} This profile is read-only here; edit it in Source mode.`}
        </p>
      )}
      <div className="grid grid-cols-1 gap-3 @min-[32rem]/workspace:grid-cols-2">
        {pairs(
          "Survey points",
          ["x (m)", "Bed elevation (m)"],
          p.survey.map((s) => [s.x, s.elevation]),
          (r, c) => `${name} survey point ${r + 1} ${c === 0 ? "x" : "bed elevation"}`,
        )}
        {pairs(
          "Roughness zones",
          ["Zone start x (m)", "Manning's n"],
          p.roughness.map((z) => [z.x, z.n]),
          (r, c) => `${name} roughness zone ${r + 1} ${c === 0 ? "start x" : "Manning's n"}`,
        )}
      </div>
    </div>
  );
}

/** A table of rows and named columns, edited cell by cell; a table whose rows do not fill its header is read-only. */
function PlainTable({ table: t, readOnly, onSet }: { table: RvpTable; readOnly: boolean; onSet: (slot: Slot, value: string) => void }) {
  const locked = readOnly || unevenTable(t);
  return (
    <section className="flex max-w-[60rem] flex-col gap-2" aria-label={t.block.slice(1)}>
      <h3 className="font-mono text-sm font-medium">{t.block.slice(1)}</h3>
      {locked && !readOnly && <p className="text-xs text-warning">Rows with more or fewer values than the header; edit this block in Source mode.</p>}
      <div className="overflow-x-auto rounded-md border">
        <table className="text-xs">
          <thead>
            <tr className="bg-muted/60">
              <th className="px-2 py-1.5 text-left font-medium">Class</th>
              {t.parameters.map((p, i) => (
                <th key={i} className="px-2 py-1.5 text-left font-mono font-medium">
                  {p}
                </th>
              ))}
            </tr>
          </thead>
          <tbody>
            {t.rows.map((r) => (
              <tr key={r.line} className="border-t">
                <th scope="row" className="px-2 py-1 text-left font-mono font-normal">
                  {r.name}
                </th>
                {r.cells.map((c, i) => (
                  <td key={i} className="px-1 py-0.5">
                    <ValueInput
                      aria-label={`${r.name} ${t.parameters[i] ?? i + 1}`}
                      kind={t.block.endsWith("ParameterList") ? "parameter" : "number"}
                      className="h-7 w-20 font-mono text-[13px]"
                      value={c.value}
                      readOnly={locked}
                      onValue={(v) => onSet(c, v)}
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

function GlobalParameters({
  items,
  readOnly,
  onSet,
}: {
  items: { name: string; slot: Slot }[];
  readOnly: boolean;
  onSet: (slot: Slot, value: string) => void;
}) {
  return (
    <section className="flex flex-col gap-2" aria-label="Global parameters">
      <h3 className="text-sm font-medium">Global parameters</h3>
      <div className="grid max-w-[36rem] grid-cols-[auto_1fr] items-center gap-x-4 gap-y-2">
        {items.map((g, i) => (
          <React.Fragment key={`${g.name}-${i}`}>
            <Label htmlFor={`Global parameters-${i}`} className="font-mono text-[13px]">
              {g.name}
            </Label>
            <ValueInput
              id={`Global parameters-${i}`}
              kind="number"
              className="font-mono text-[13px]"
              value={g.slot.value}
              readOnly={readOnly}
              onValue={(v) => onSet(g.slot, v)}
            />
          </React.Fragment>
        ))}
      </div>
    </section>
  );
}

/** A chooser that acts on its choice and then shows its placeholder again. */
function ChooseAction({
  label,
  placeholder,
  options,
  disabled,
  onChoose,
  className,
}: {
  label: string;
  placeholder: string;
  options: { value: string; label: string; title?: string }[];
  disabled: boolean;
  onChoose: (value: string) => void;
  className?: string;
}) {
  return (
    <Select value="" onValueChange={onChoose} disabled={disabled}>
      <SelectTrigger aria-label={label} className={className}>
        <SelectValue placeholder={placeholder} />
      </SelectTrigger>
      <SelectContent>
        {options.map((o) => (
          <SelectItem key={o.value} value={o.value} title={o.title}>
            {o.label}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

const unitOf = (t: RvpTableView, i: number) => t.units[i] ?? catalogueEntry(t.parameters[i] ?? "")?.unit ?? "none";

function ClassSection({
  kind,
  tables,
  table,
  parameters,
  text,
  readOnly,
  onChange,
  onSet,
}: FormProps & {
  kind: ClassKind;
  tables: RvpTables;
  table: RvpTableView | null;
  parameters: RvpTableView | null;
  onSet: (slot: Slot, value: string) => void;
}) {
  const s = SECTIONS[kind];
  if (!table) return null;
  // Rows that do not line up with the :Attributes (a blank header, as HBV files have) keep this block read-only.
  const uneven = unevenTable(table);
  readOnly = readOnly || uneven;
  return (
    <section className="flex max-w-[48rem] flex-col gap-2" aria-label={s.classes}>
      {uneven && (
        <p className="text-xs text-warning" data-testid="block-read-only">
          {`The rows of ${table.block} have more or fewer values than its :Attributes line names; this block is read-only here. Edit it in Source mode.`}
        </p>
      )}
      <FormSectionHead title={s.classes} help={s.classHelp}>
        <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addClass(text, kind))}>
          <Plus />
          {s.add}
        </Button>
      </FormSectionHead>
      {table.rows.length === 0 ? (
        <p className="rounded-md border border-dashed px-3 py-3 text-center text-sm text-muted-foreground">No classes yet</p>
      ) : (
        <div className="grid grid-cols-1 gap-2 @min-[40rem]/workspace:grid-cols-2" data-testid={`${kind}-classes`}>
          {table.rows.map((r, i) => {
            const presetOf = SOIL_TEXTURE_PRESETS.find((p) => p.name === r.name.toUpperCase());
            const usedBy = profilesUsingClass(tables, kind, i);
            return (
              <div key={`${r.line}`} className="flex flex-col gap-2 rounded-md border bg-card p-2.5" data-testid="class-card">
                <div className="flex items-center gap-2">
                  <ValueInput
                    aria-label={`${s.classes} ${i + 1} name`}
                    className="h-8 font-mono text-[13px]"
                    value={r.name}
                    readOnly={readOnly}
                    onValue={(v) => onChange(renameClass(text, kind, i, v))}
                  />
                  <Tooltip
                    content={usedBy.length ? `${r.name} is a layer of ${usedBy.join(", ")}: take it out of the soil profiles first.` : `Delete ${r.name}`}
                  >
                    <Button
                      variant="ghost"
                      size="icon-xs"
                      aria-label={`Delete ${r.name}`}
                      disabled={readOnly || usedBy.length > 0}
                      onClick={() => onChange(removeClass(text, kind, i))}
                    >
                      <Trash2 />
                    </Button>
                  </Tooltip>
                </div>
                {kind === "soil" && (
                  <div className="flex flex-col gap-1">
                    <Label>Apply soil type preset</Label>
                    <ChooseAction
                      label={`Apply soil type preset to ${r.name}`}
                      placeholder="Select preset to apply"
                      disabled={readOnly || !parameters?.rows.length}
                      options={SOIL_TEXTURE_PRESETS.map((p) => ({ value: p.name, label: p.name.replace(/_/g, " "), title: p.description }))}
                      onChoose={(v) => onChange(applySoilPreset(text, i, v))}
                    />
                    {presetOf && <span className="text-xs text-muted-foreground">{presetOf.description}</span>}
                  </div>
                )}
                {table.parameters.map((col, c) => {
                  const cell = r.cells[c];
                  const id = `${kind}-${i}-${col}`;
                  const d = catalogueEntry(col)?.description;
                  return (
                    cell && (
                      <div key={col} className="flex flex-col gap-1">
                        <Label htmlFor={id} title={d}>{`${col} (${unitOf(table, c)})`}</Label>
                        <ValueInput
                          id={id}
                          kind={columnKind(table.block, col)}
                          className="h-8 font-mono text-[13px]"
                          value={cell.value}
                          readOnly={readOnly}
                          onValue={(v) => onSet(cell, v)}
                        />
                      </div>
                    )
                  );
                })}
              </div>
            );
          })}
        </div>
      )}
    </section>
  );
}

function ParameterSection({
  kind,
  table,
  classes,
  text,
  readOnly,
  onChange,
  onSet,
}: FormProps & { kind: ClassKind; table: RvpTableView | null; classes: RvpTableView | null; onSet: (slot: Slot, value: string) => void }) {
  const s = SECTIONS[kind];
  if (!table && !classes) return null;
  const present = new Set((table?.parameters ?? []).map((p) => p.toUpperCase()));
  const offered = RVP_COLUMN_CATALOGUE[kind].filter((e) => !present.has(e.name));
  return (
    <section className="flex max-w-[60rem] flex-col gap-2" aria-label={s.parameters}>
      <FormSectionHead title={s.parameters} help={s.parameterHelp}>
        <ChooseAction
          label={`Add parameter to ${s.parameters.toLowerCase()}`}
          placeholder="Add parameter"
          className="w-56"
          disabled={readOnly || offered.length === 0}
          options={offered.map((e) => ({ value: e.name, label: e.name, title: `${e.description} (${e.unit})` }))}
          onChoose={(v) => onChange(addParameter(text, kind, v))}
        />
      </FormSectionHead>
      {!table || table.parameters.length === 0 ? (
        <div className="rounded-md border border-dashed px-3 py-3 text-center">
          <div className="text-sm font-medium">No parameter columns</div>
          <div className="text-xs text-muted-foreground">Add a Raven parameter column or edit in Source.</div>
        </div>
      ) : (
        <div className="overflow-x-auto rounded-md border">
          <table className="text-xs" data-testid={`${kind}-parameters`}>
            <thead>
              <tr className="bg-muted/60">
                <th className="px-2 py-1.5 text-left font-medium">Class</th>
                {table.parameters.map((p, i) => (
                  <th key={p} className="px-2 py-1.5 text-left font-mono font-medium" title={catalogueEntry(p)?.description}>
                    {p}
                    <div className="font-normal text-muted-foreground">{unitOf(table, i)}</div>
                  </th>
                ))}
              </tr>
            </thead>
            <tbody>
              {table.rows.map((r, n) => (
                <tr key={`${r.line}-${n}`} className="border-t">
                  <th scope="row" className="px-2 py-1 text-left font-mono font-normal">
                    {r.name}
                  </th>
                  <RowCells row={r} parameters={table.parameters} block={table.block} readOnly={readOnly} onSet={onSet} />
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}
