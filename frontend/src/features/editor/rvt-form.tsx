// The .rvt form: meteorological gauges, observation stations and the inline
// forcing rows, as far as the file's role allows. Values write only their own
// characters; gauges, stations and data rows come and go as whole lines. An
// attach request in the page's address points the model at the attached file
// once, writes the draft at once and scrolls to its section.
import { useQuery } from "@tanstack/react-query";
import { FileUp, Plus, Trash2 } from "lucide-react";
import * as React from "react";
import { Link, useLocation, useNavigate } from "react-router";
import { dataQueries } from "@/api";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import {
  OBSERVATION_TYPES,
  addDataRow,
  addGauge,
  addStation,
  applyAttach,
  observationStamp,
  readObservationValues,
  catalogFiles,
  hasWritableSeries,
  parseCsvRows,
  readRvtForm,
  removeDataRow,
  removeGauge,
  removeStation,
  replaceDataRows,
  rowStamp,
  seriesColumns,
  setGaugeName,
  setGaugeSetting,
  type AttachRequest,
  type CatalogFile,
  type RvtSeries,
  type RvtStation,
} from "./rvt-edits";
import { writeSlots, type Slot } from "./visual-forms";
import { FormSectionHead, ValueInput } from "./form-section-head";

interface FormProps {
  text: string;
  readOnly: boolean;
  projectId: string;
  onChange: (text: string) => void;
  /** Hands the form's newest text to the draft now. */
  onFlush: () => void;
}

const PAGE = 100;

/** Earlier/Later buttons over a long table shown PAGE rows at a time; nothing for one page. */
function Pager({ noun, shown, count, onPage }: { noun: string; shown: number; count: number; onPage: (page: number) => void }) {
  const pages = Math.ceil(count / PAGE);
  if (pages <= 1) return null;
  return (
    <div className="flex items-center gap-2 text-xs text-muted-foreground">
      <Button size="sm" variant="ghost" disabled={shown === 0} onClick={() => onPage(shown - 1)}>
        Earlier
      </Button>
      <span>{`${noun} ${shown * PAGE + 1}–${Math.min(count, shown * PAGE + PAGE)} of ${count}`}</span>
      <Button size="sm" variant="ghost" disabled={shown >= pages - 1} onClick={() => onPage(shown + 1)}>
        Later
      </Button>
    </div>
  );
}
const MODEL_FILES_LIST = "rvt-model-folder-files";

/** The data catalogue's files; those in the model input folder can be named by the data file fields. */
function useCatalogFiles(projectId: string): { files: CatalogFile[]; loading: boolean } {
  const catalog = useQuery({ ...dataQueries.catalog(projectId), enabled: Boolean(projectId), staleTime: 30_000 });
  return { loading: Boolean(projectId) && catalog.isPending, files: catalogFiles(catalog.data) };
}

/**
 * The chooser of a data file from the catalogue: files in the model input
 * folder can be chosen, the project's other data files are shown disabled.
 */
function ModelDataFileSelect({
  purpose,
  projectId,
  value,
  disabled,
  onChoose,
}: {
  purpose: "forcing" | "observation";
  projectId: string;
  value: string;
  disabled: boolean;
  onChoose: (name: string) => void;
}) {
  const { files, loading } = useCatalogFiles(projectId);
  const inFolder = files.filter((f) => f.inModelDir);
  const others = files.filter((f) => !f.inModelDir);
  const label = purpose === "forcing" ? "Forcing data file" : "Observation data file";
  return (
    <div className="flex flex-col gap-1">
      <Label>{label}</Label>
      <Select value={inFolder.some((f) => f.name === value) ? value : ""} onValueChange={onChoose} disabled={disabled || !projectId || loading}>
        <SelectTrigger aria-label={label} className="h-8 font-mono text-[13px]">
          <SelectValue placeholder={loading ? "Loading project files…" : "Select a data file"} />
        </SelectTrigger>
        <SelectContent>
          {inFolder.length > 0 && (
            <SelectGroup>
              <SelectLabel>Model input folder</SelectLabel>
              {inFolder.map((f) => (
                <SelectItem key={f.name} value={f.name}>
                  {f.name}
                </SelectItem>
              ))}
            </SelectGroup>
          )}
          {others.length > 0 && (
            <SelectGroup>
              <SelectLabel>Project data</SelectLabel>
              {others.map((f) => (
                <SelectItem key={`${f.location}/${f.name}`} value={`\u0000${f.location}/${f.name}`} disabled>
                  {f.label}
                </SelectItem>
              ))}
            </SelectGroup>
          )}
        </SelectContent>
      </Select>
      <span className="text-xs text-muted-foreground">Files must live in the model input folder for Raven to read them.</span>
    </div>
  );
}

/** The attach request of the page's address, if any. */
function attachRequest(search: string): AttachRequest | null {
  const q = new URLSearchParams(search);
  const role = q.get("rvtRole");
  const filename = q.get("rvtAttach");
  return (role === "forcing" || role === "observation") && filename ? { role, filename } : null;
}

export function RvtVisualForm({ text, readOnly, projectId, onChange, onFlush }: FormProps) {
  const view = React.useMemo(() => readRvtForm(text), [text]);
  const folderFiles = useCatalogFiles(projectId).files.flatMap((f) => (f.inModelDir ? [f.name] : []));
  const csvInput = React.useRef<HTMLInputElement>(null);
  const writable = hasWritableSeries(text);
  const set = (slot: Slot, value: string) => onChange(writeSlots(text, [{ slot, value }]));
  const role = view.role;
  const showGauges = role === "manifest" || role === "unknown";
  const showStations = showGauges || role === "observation_fragment";
  const showData = showGauges || role === "forcing_fragment";
  const gaugesRef = React.useRef<HTMLElement>(null);
  const stationsRef = React.useRef<HTMLElement>(null);
  const dataRef = React.useRef<HTMLElement>(null);

  // The attach request: handled once per request while the form stays open.
  const location = useLocation();
  const navigate = useNavigate();
  const handled = React.useRef<string | null>(null);
  const request = attachRequest(location.search);
  const key = request ? `${request.role}:${request.filename}` : null;
  React.useEffect(() => {
    if (!request || key === handled.current) return;
    handled.current = key;
    if (!readOnly) {
      const next = applyAttach(text, request);
      if (next !== text) {
        onChange(next);
        onFlush();
      }
    }
    (request.role === "forcing" ? gaugesRef : stationsRef).current?.scrollIntoView({ block: "start" });
    void navigate(location.pathname, { replace: true });
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);

  return (
    <div className="flex max-w-[56rem] flex-col gap-6" data-testid="rvt-form">
      {role === "forcing_fragment" && (
        <Alert className="max-w-[48rem]">
          <AlertDescription>
            <span className="font-medium">Referenced forcing time series. </span>
            This file is referenced by the main .rvt manifest. Edit the inline time series below, or switch to Source for the raw Raven format.
          </AlertDescription>
        </Alert>
      )}
      {role === "observation_fragment" && (
        <Alert className="max-w-[48rem]">
          <AlertDescription>
            <span className="font-medium">Referenced observation time series. </span>
            This file holds inline observation data referenced by the main .rvt manifest. Use Source to edit the full series safely.
          </AlertDescription>
        </Alert>
      )}
      {projectId && <p className="text-xs text-muted-foreground">Time series are edited here. A :RedirectToFile entry reads a file from this model folder.</p>}
      <datalist id={MODEL_FILES_LIST}>
        {folderFiles.map((f) => (
          <option key={f} value={f} />
        ))}
      </datalist>

      <input
        ref={csvInput}
        type="file"
        accept=".csv,.txt,.tb0"
        className="hidden"
        data-testid="rvt-csv-input"
        onChange={(e) => {
          const file = e.target.files?.[0];
          e.target.value = "";
          if (!file) return;
          void file.text().then((csv) => {
            const next = replaceDataRows(text, parseCsvRows(csv));
            if (next !== text) onChange(next);
            dataRef.current?.scrollIntoView({ block: "start" });
          });
        }}
      />
      {showGauges && (
        <section ref={gaugesRef} className="flex flex-col gap-3" aria-label="Meteorological stations">
          <FormSectionHead title="Meteorological stations" help="Define weather data sources">
            <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addGauge(text))}>
              <Plus />
              Add gauge
            </Button>
          </FormSectionHead>
          {view.gauges.map((g, i) => {
            const label = g.name?.value || String(i + 1);
            // The gauge's data file: a redirect, or the .tb0 of an :EnsimTimeSeries line.
            const file = g.redirect ?? g.ensim;
            const external = file !== null;
            return (
              <div key={g.start} className="flex flex-col gap-2 rounded-md border bg-card p-2.5" data-testid="gauge-card">
                <div className="flex items-center gap-2">
                  <ValueInput
                    aria-label={`Gauge ${i + 1} name`}
                    placeholder="Gauge name"
                    className="h-8 font-mono text-[13px]"
                    value={g.name?.value ?? ""}
                    readOnly={readOnly}
                    onValue={(v) => onChange(setGaugeName(text, i, v))}
                  />
                  <Tooltip content={`Delete gauge ${label}`}>
                    <Button
                      variant="ghost"
                      size="icon-xs"
                      aria-label={`Delete gauge ${label}`}
                      disabled={readOnly || g.end < 0}
                      onClick={() => onChange(removeGauge(text, i))}
                    >
                      <Trash2 />
                    </Button>
                  </Tooltip>
                </div>
                <div className="grid grid-cols-3 gap-2">
                  {(["Latitude", "Longitude", "Elevation"] as const).map((c) => {
                    const slot = g[c.toLowerCase() as "latitude" | "longitude" | "elevation"];
                    const id = `gauge-${i}-${c}`;
                    return (
                      <div key={c} className="flex flex-col gap-1">
                        <Label htmlFor={id}>{c === "Elevation" ? "Elevation (m)" : `${c} (°)`}</Label>
                        <ValueInput
                          id={id}
                          kind="number"
                          className="h-8 font-mono text-[13px]"
                          value={slot?.value ?? ""}
                          placeholder={slot ? undefined : "not set"}
                          readOnly={readOnly}
                          onValue={(v) => onChange(setGaugeSetting(text, i, c, v))}
                        />
                      </div>
                    );
                  })}
                </div>
                <Tooltip content="A gauge switches between a data file and inline data in Source mode.">
                  <span className="flex w-fit items-center gap-2 text-sm">
                    <Switch checked={external} disabled aria-label={`Gauge ${label} uses external data file`} />
                    Use external data file
                  </span>
                </Tooltip>
                {external ? (
                  <div className="flex flex-col gap-2">
                    {projectId && (
                      <ModelDataFileSelect purpose="forcing" projectId={projectId} value={file.value} disabled={readOnly} onChoose={(v) => set(file, v)} />
                    )}
                    <div className="flex flex-col gap-1">
                      <Label htmlFor={`gauge-${i}-file`}>Data file</Label>
                      <ValueInput
                        id={`gauge-${i}-file`}
                        className="h-8 font-mono text-[13px]"
                        placeholder="forcing_data.tb0"
                        list={MODEL_FILES_LIST}
                        value={file.value}
                        readOnly={readOnly}
                        onValue={(v) => set(file, v)}
                      />
                      {projectId && <OpenFileLink projectId={projectId} name={file.value} />}
                    </div>
                    <Button className="w-fit" size="sm" variant="outline" disabled={readOnly || !writable} onClick={() => csvInput.current?.click()}>
                      <FileUp />
                      Parse CSV into inline editor
                    </Button>
                  </div>
                ) : (
                  <p className="text-xs text-muted-foreground">
                    Use the Time Series Data section below to enter time series data manually, or{" "}
                    <button type="button" className="underline" onClick={() => dataRef.current?.scrollIntoView({ block: "start" })}>
                      jump to that section
                    </button>
                    .
                  </p>
                )}
              </div>
            );
          })}
        </section>
      )}

      {showStations && (
        <section ref={stationsRef} className="flex flex-col gap-3" aria-label="Observation stations">
          <FormSectionHead title="Observation stations" help="Streamflow and reservoir observations">
            <Button size="sm" variant="outline" disabled={readOnly} onClick={() => onChange(addStation(text))}>
              <Plus />
              Add station
            </Button>
          </FormSectionHead>
          {view.stations.map((st, i) => {
            const number = st.station?.value ?? String(i + 1);
            return (
              <div key={st.start} className="flex flex-col gap-2 rounded-md border bg-card p-2.5" data-testid="station-card">
                <div className="flex items-center justify-between gap-2">
                  <span className="text-sm font-medium">{`Station ${number}`}</span>
                  <Tooltip content={`Delete observation station ${number}`}>
                    <Button
                      variant="ghost"
                      size="icon-xs"
                      aria-label={`Delete observation station ${number}`}
                      disabled={readOnly || st.end < 0}
                      onClick={() => onChange(removeStation(text, i))}
                    >
                      <Trash2 />
                    </Button>
                  </Tooltip>
                </div>
                {st.kind === "block" && st.type && st.station && (
                  <div className="grid grid-cols-2 gap-2">
                    <div className="flex flex-col gap-1">
                      <Label>Observation type</Label>
                      <SimpleSelect
                        aria-label={`Station ${number} observation type`}
                        disabled={readOnly}
                        value={st.type.value}
                        options={[
                          ...(OBSERVATION_TYPES.some((t) => t.value === st.type!.value) ? [] : [{ value: st.type.value, label: st.type.value }]),
                          ...OBSERVATION_TYPES,
                        ]}
                        onValueChange={(v) => set(st.type!, v)}
                      />
                    </div>
                    <div className="flex flex-col gap-1">
                      <Label htmlFor={`station-${i}-id`}>Station ID</Label>
                      <ValueInput
                        id={`station-${i}-id`}
                        kind="integer"
                        className="h-8 font-mono text-[13px]"
                        value={st.station.value}
                        readOnly={readOnly}
                        onValue={(v) => set(st.station!, v)}
                      />
                    </div>
                  </div>
                )}
                {st.file ? (
                  <div className="flex flex-col gap-1">
                    {projectId && (
                      <ModelDataFileSelect
                        purpose="observation"
                        projectId={projectId}
                        value={st.file.value}
                        disabled={readOnly}
                        onChoose={(v) => set(st.file!, v)}
                      />
                    )}
                    <Label htmlFor={`station-${i}-file`}>Data file</Label>
                    <ValueInput
                      id={`station-${i}-file`}
                      className="h-8 font-mono text-[13px]"
                      placeholder="observed_flow.tb0"
                      list={MODEL_FILES_LIST}
                      value={st.file.value}
                      readOnly={readOnly}
                      onValue={(v) => set(st.file!, v)}
                    />
                    {projectId && <OpenFileLink projectId={projectId} name={st.file.value} />}
                  </div>
                ) : (
                  <ObservationTable text={text} station={st} />
                )}
              </div>
            );
          })}
        </section>
      )}

      {showData && (
        <section ref={dataRef} aria-label="Time series data">
          <DataRows
            series={view.series}
            text={text}
            readOnly={readOnly}
            onChange={onChange}
            redirects={view.series ? [] : redirectNames(view)}
            projectId={projectId}
          />
        </section>
      )}
    </div>
  );
}

/** The files a manifest reads its series from: the gauges' and the stations' redirects, in file order. */
const redirectNames = (view: ReturnType<typeof readRvtForm>) => [
  ...new Set([
    ...view.gauges.flatMap((g) => [...(g.redirect ? [g.redirect.value] : []), ...(g.ensim ? [g.ensim.value] : [])]),
    ...view.stations.flatMap((st) => (st.file ? [st.file.value] : [])),
  ]),
];

/** Opens a file the model reads, named as the model names it (relative to the model folder). */
function OpenFileLink({ projectId, name }: { projectId: string; name: string }) {
  const path = name.replace(/\\/g, "/").replace(/^\.\//, "");
  if (!path || path.startsWith("/") || path.split("/").includes("..")) return null;
  return (
    <Link className="w-fit text-xs underline" to={`/project/${projectId}/file/${encodeURIComponent(path)}`}>
      {`Open ${path}`}
    </Link>
  );
}

/** The values of an observation block, read-only, a page at a time. */
function ObservationTable({ text, station }: { text: string; station: RvtStation }) {
  const obs = React.useMemo(() => readObservationValues(text, station), [text, station]);
  const [page, setPage] = React.useState(0);
  if (!obs) return <p className="text-xs text-muted-foreground">The observed values of this station are written in this file; edit them in Source mode.</p>;
  const pages = Math.max(1, Math.ceil(obs.values.length / PAGE));
  const shown = Math.min(page, pages - 1);
  const rows = obs.values.slice(shown * PAGE, shown * PAGE + PAGE);
  return (
    <div className="flex flex-col gap-2" data-testid="observation-values">
      <p className="text-xs text-muted-foreground">
        {`${obs.values.length === 1 ? "1 observed value" : `${obs.values.length} observed values`} (${obs.type} ${obs.station}, ${obs.units}) from ${obs.startDate} ${obs.startTime}, every ${obs.intervalDays} day${obs.intervalDays === 1 ? "" : "s"}. Edit them in Source mode.`}
      </p>
      {rows.length > 0 && (
        <div className="max-h-72 overflow-auto rounded-md border">
          <table className="text-xs">
            <thead>
              <tr className="bg-muted/60">
                <th className="px-2 py-1.5 text-left font-medium">Date</th>
                <th className="px-2 py-1.5 text-left font-medium">{`Value (${obs.units})`}</th>
              </tr>
            </thead>
            <tbody>
              {rows.map((r, j) => (
                <tr key={shown * PAGE + j} className="border-t">
                  <td className="px-2 py-1 font-mono">{observationStamp(obs, shown * PAGE + j)}</td>
                  <td className="px-2 py-1 font-mono">{r.value}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
      <Pager noun="Values" shown={shown} count={obs.values.length} onPage={setPage} />
    </div>
  );
}

function DataRows({
  series,
  text,
  readOnly,
  onChange,
  redirects,
  projectId,
}: {
  series: RvtSeries | null;
  text: string;
  readOnly: boolean;
  onChange: (text: string) => void;
  /** The files the series are read from when this file has none of its own. */
  redirects: string[];
  projectId: string;
}) {
  const count = series?.rows.length ?? 0;
  const [page, setPage] = React.useState(0);
  const pages = Math.max(1, Math.ceil(count / PAGE));
  const shown = Math.min(page, pages - 1);
  const cols = series ? seriesColumns(series) : null;
  const rows = series ? series.rows.slice(shown * PAGE, shown * PAGE + PAGE) : [];
  const set = (slot: Slot, value: string) => onChange(writeSlots(text, [{ slot, value }]));
  return (
    <div className="flex flex-col gap-3">
      <FormSectionHead
        title="Time series data"
        help={!series && redirects.length > 0 ? "Read from the files below" : count === 1 ? "1 data point" : `${count} data points`}
      >
        <Button
          size="sm"
          variant="outline"
          disabled={readOnly || !series || series.end < 0}
          onClick={() => {
            onChange(addDataRow(text));
            setPage(Math.floor(count / PAGE));
          }}
        >
          <Plus />
          Add row
        </Button>
      </FormSectionHead>
      {!series && redirects.length > 0 ? (
        <div className="flex flex-col gap-1 rounded-md border border-dashed px-3 py-3 text-sm" data-testid="redirected-series">
          <span className="text-muted-foreground">The time series of this file are in the files it reads:</span>
          {redirects.map((r) => (
            <span key={r} className="font-mono text-xs">
              {projectId ? <OpenFileLink projectId={projectId} name={r} /> : r}
            </span>
          ))}
        </div>
      ) : !series || count === 0 ? (
        <p className="rounded-md border border-dashed px-3 py-3 text-center text-sm text-muted-foreground">
          No data points. Click &quot;Add Row&quot; or upload a CSV file.
        </p>
      ) : (
        <>
          <div className="overflow-x-auto rounded-md border">
            <table className="text-xs" data-testid="data-rows">
              <thead>
                <tr className="bg-muted/60">
                  {["Date", "Time", "Precip (mm)", "Temp max (°C)", "Temp min (°C)", ""].map((h) => (
                    <th key={h} className="px-2 py-1.5 text-left font-medium">
                      {h}
                    </th>
                  ))}
                </tr>
              </thead>
              <tbody>
                {rows.map((r, j) => {
                  const k = shown * PAGE + j;
                  const stamp = rowStamp(series, k);
                  return (
                    <tr key={r.line} className="border-t">
                      <td className="px-2 py-1 font-mono">{stamp.date}</td>
                      <td className="px-2 py-1 font-mono">{stamp.time}</td>
                      {[cols!.precip, cols!.tempMax, cols!.tempMin].map((c, i) => {
                        const cell = c >= 0 ? r.cells[c] : undefined;
                        return (
                          <td key={i} className="px-1 py-0.5">
                            {cell ? (
                              <ValueInput
                                aria-label={`Row ${k + 1} ${["precip", "temp max", "temp min"][i]}`}
                                kind="number"
                                className="h-7 w-24 font-mono text-[13px]"
                                value={cell.value}
                                readOnly={readOnly}
                                onValue={(v) => set(cell, v)}
                              />
                            ) : (
                              <span className="px-2 text-muted-foreground">—</span>
                            )}
                          </td>
                        );
                      })}
                      <td className="px-1">
                        <Button
                          variant="ghost"
                          size="icon-xs"
                          aria-label={`Delete data point ${k + 1}`}
                          disabled={readOnly}
                          onClick={() => onChange(removeDataRow(text, k))}
                        >
                          <Trash2 />
                        </Button>
                      </td>
                    </tr>
                  );
                })}
              </tbody>
            </table>
          </div>
          <Pager noun="Rows" shown={shown} count={count} onPage={setPage} />
        </>
      )}
    </div>
  );
}
