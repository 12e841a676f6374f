// The Fit view: scores of every observed/simulated pair with re-pairing,
// scores by evaluation period, and the fit history of recent runs.
import { useMutation, useQueries, useQuery, useQueryClient } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, resultsApi, resultsQueries, type EvaluationPeriod, type PerformanceReport, type RunHistoryEntry, type ScoredPair } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Card } from "@/components/ui/card";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { ShownOnOpenSelect } from "@/components/ui/select";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { periodLabel, sixColourPalette } from "@/lib/chart-display";
import { cn } from "@/lib/cn";
import { formatDisplayDateTime, type DataFormats } from "@/lib/formats";
import { closureDigest, gaugeScores, metricValue, optionText } from "./results-view";
import { useNotify } from "@/components/feedback/notify";
import { useChartTheme } from "./chart-frame";
import { useScatterPoints } from "./chart-kinds";
import { useResults } from "./results-state";
import { PairScatter } from "./pair-scatter";
import { balanceChartWidth, useAfterFirstFrame } from "./shared";
import { isFiniteNumber } from "@/lib/numbers";
import { metricHeading } from "@/lib/metric-catalogue";

function Panel({ title, description, children, testId }: { title: string; description?: React.ReactNode; children?: React.ReactNode; testId?: string }) {
  return (
    <Card className="flex flex-col gap-3 p-4" data-testid={testId}>
      <div>
        <h2 className="text-sm font-medium">{title}</h2>
        {description && <p className="text-sm text-muted-foreground">{description}</p>}
      </div>
      {children}
    </Card>
  );
}

const threeSig = new Intl.NumberFormat(undefined, { maximumSignificantDigits: 3 });
const grouped = new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 });
const fitTick = (v: number) => (Number.isInteger(v) ? grouped.format(v) : threeSig.format(v));

function FitScatter() {
  const after = useAfterFirstFrame();
  if (!after) return <div style={{ height: 240 }} data-testid="fit-scatter" />;
  return <FitScatterChart />;
}

const FIT_SCATTER_MARGIN = { top: 8, right: 12, bottom: 16, left: 4 };
const FIT_SCATTER_GRID = { dash: undefined };

function FitScatterChart() {
  const r = useResults();
  const theme = useChartTheme();
  const { points } = useScatterPoints(2500);
  const unit = r.unit ? ` (${r.unit})` : "";
  const fill = sixColourPalette(theme.palette)[0];
  const frame = React.useMemo(
    () => ({
      tick: { fill: theme.chrome.tick, fontSize: 11 },
      xLabel: { value: `Observed${unit}`, position: "insideBottom" as const, offset: -8, fill: theme.chrome.tick, fontSize: 11 },
      yLabel: {
        value: `Simulated${unit}`,
        angle: -90,
        position: "insideLeft" as const,
        style: { textAnchor: "middle" as const },
        fill: theme.chrome.tick,
        fontSize: 11,
      },
    }),
    [theme, unit],
  );
  const { num } = r;
  const flowUnit = r.unit;
  const tooltip = React.useCallback(
    (p: { observed: number; simulated: number }) => ({
      title: "Time step",
      entries: [
        { name: "Observed", color: fill, value: `${num(p.observed)} ${flowUnit}` },
        { name: "Simulated", color: fill, value: `${num(p.simulated)} ${flowUnit}` },
      ],
    }),
    [fill, num, flowUnit],
  );
  if (!points.length) return <p className="py-8 text-center text-sm text-muted-foreground">No paired observed and simulated values yet.</p>;
  return (
    <PairScatter
      points={points}
      theme={theme}
      height={240}
      tickCount={5}
      margin={FIT_SCATTER_MARGIN}
      grid={FIT_SCATTER_GRID}
      tick={frame.tick}
      tickFormatter={fitTick}
      xLabel={frame.xLabel}
      yLabel={frame.yLabel}
      yWidth={52}
      fill={fill}
      opacity={0.6}
      testId="fit-scatter"
      pointsTestId="fit-scatter-points"
      tooltip={tooltip}
    />
  );
}

/** The scores of the gauge `pairId` over the whole run and each period: a request each. */
const ScoresByPeriod = React.memo(function ScoresByPeriod({
  projectId,
  periods,
  pairId,
  gauge,
  num,
}: {
  projectId: string;
  periods: readonly EvaluationPeriod[];
  pairId: string;
  gauge: string;
  num: (v: unknown) => string;
}) {
  const hasPeriods = periods.length > 0;
  const rows = [{ name: "ALL", label: "All dates" }, ...periods.map((p) => ({ name: p.name, label: periodLabel(p) }))];
  const results = useQueries({ queries: rows.map((row) => resultsQueries.metrics(projectId, hasPeriods ? row.name : undefined)) });
  return (
    <Panel
      title="Scores by period"
      description={
        hasPeriods
          ? gauge
            ? `For ${gauge}.`
            : undefined
          : `${gauge ? `For ${gauge}. ` : ""}Add :EvaluationPeriod lines to the .rvi to score calibration and validation windows separately.`
      }
      testId="scores-by-period"
    >
      <Table>
        <TableHeader>
          <TableRow>
            {["Period", "NSE", "KGE", "PBIAS"].map((h) => (
              <TableHead key={h}>{h}</TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>
          {rows.map((row, i) => {
            const metrics = gaugeScores(results[i].data, pairId);
            return (
              <TableRow key={row.name}>
                <TableCell>{row.label}</TableCell>
                {["NSE", "KGE", "PBIAS"].map((k) => (
                  <TableCell key={k} className="tabular-nums">
                    {num(metricValue(metrics, k))}
                  </TableCell>
                ))}
              </TableRow>
            );
          })}
        </TableBody>
      </Table>
    </Panel>
  );
});

const PAIR_METRICS = ["NSE", "KGE", "PBIAS", "R2", "PEAK_ERROR", "VOLUME_ERROR"];

/** Where a re-pairing is sent: the project and the period whose report it answers with (none without periods). */
interface RepairTarget {
  projectId: string;
  period: string | undefined;
}

function useRepair({ projectId, period }: RepairTarget) {
  const client = useQueryClient();
  const notify = useNotify();
  return useMutation({
    mutationFn: ({ pairId, column }: { pairId: string; column: string }) =>
      resultsApi.updatePairOverride(projectId, { pair_id: pairId, simulated_column: column }, period),
    onSuccess: (report) => {
      client.setQueryData(resultsQueries.metrics(projectId, period).queryKey, report);
      void client.invalidateQueries({ queryKey: resultsQueries.allMetrics(projectId) });
      void client.invalidateQueries({ queryKey: resultsQueries.allMonthlyBias(projectId) });
    },
    onError: (e) => notify.error(describeApiError(e)),
  });
}

function SimulatedSelect({
  options,
  value,
  label,
  disabled,
  onChange,
}: {
  options: string[];
  value: string;
  label: string;
  disabled: boolean;
  onChange: (v: string) => void;
}) {
  const match = options.find((o) => o.toLowerCase() === value.toLowerCase()) ?? "";
  const choices = React.useMemo(() => options.map((o) => ({ value: o, label: optionText(o) })), [options]);
  return (
    <ShownOnOpenSelect
      value={match}
      onValueChange={onChange}
      options={choices}
      placeholder="Select…"
      disabled={disabled}
      aria-label={label}
      className="h-8 w-full min-w-40"
    />
  );
}

const PairTable = React.memo(function PairTable({ report, num, projectId, period }: { report: PerformanceReport; num: (v: unknown) => string } & RepairTarget) {
  const repair = useRepair({ projectId, period });
  const pairs = report.pair_metrics;
  const options = report.simulated_options;
  const canRepair = options.length > 0;
  const codes = pairs.some((p) => metricValue(p.metrics, "LOG_NSE") !== undefined) ? [...PAIR_METRICS, "LOG_NSE"] : PAIR_METRICS;
  const columns = codes.map((code) => [metricHeading(code), code]);
  const unpaired = report.unpaired_observations;
  const assignable = unpaired.filter((u) => !u.reason.toLowerCase().includes("fewer than 2"));
  const busy = repair.isPending ? repair.variables?.pairId : undefined;
  return (
    <div className="flex flex-col gap-3">
      {pairs.length > 0 && (
        <div className="overflow-x-auto">
          <Table data-testid="pair-table">
            <TableHeader>
              <TableRow>
                <TableHead>Subbasin</TableHead>
                <TableHead>Observed</TableHead>
                <TableHead>Simulated</TableHead>
                {columns.map(([h]) => (
                  <TableHead key={h}>{h}</TableHead>
                ))}
                <TableHead>n</TableHead>
              </TableRow>
            </TableHeader>
            <TableBody>
              {pairs.map((p) => {
                const id = p.pair_id;
                const observed = p.observed_label;
                const current = p.simulated_column || p.simulated_label || options[0] || "";
                return (
                  <TableRow key={id} data-pair={id}>
                    <TableCell>{p.subbasin_id}</TableCell>
                    <TableCell className="max-w-56 truncate">{observed}</TableCell>
                    <TableCell className="min-w-44">
                      {canRepair ? (
                        <>
                          <SimulatedSelect
                            options={options}
                            value={current}
                            label={`Simulated series for ${observed}`}
                            disabled={busy === id}
                            onChange={(column) => repair.mutate({ pairId: id, column })}
                          />
                          {p.pairing_source === "override" && <div className="pt-0.5 text-xs text-muted-foreground">Manual</div>}
                        </>
                      ) : (
                        optionText(p.simulated_label)
                      )}
                    </TableCell>
                    {columns.map(([h, key]) => (
                      <TableCell key={h} className="tabular-nums" data-metric={key}>
                        {num(metricValue(p.metrics, key))}
                      </TableCell>
                    ))}
                    <TableCell className="tabular-nums">{String(p.aligned_count)}</TableCell>
                  </TableRow>
                );
              })}
            </TableBody>
          </Table>
        </div>
      )}
      {canRepair && assignable.length > 0 ? (
        <Table>
          <TableHeader>
            <TableRow>
              <TableHead>Unmatched observed</TableHead>
              <TableHead>Assign simulated</TableHead>
            </TableRow>
          </TableHeader>
          <TableBody>
            {assignable.map((u) => (
              <TableRow key={u.pair_id}>
                <TableCell>
                  <div>{u.label}</div>
                  <div className="text-xs text-muted-foreground">{u.reason}</div>
                </TableCell>
                <TableCell>
                  <SimulatedSelect
                    options={options}
                    value=""
                    label={`Assign simulated series for ${u.label}`}
                    disabled={busy === u.pair_id}
                    onChange={(column) => repair.mutate({ pairId: u.pair_id, column })}
                  />
                </TableCell>
              </TableRow>
            ))}
          </TableBody>
        </Table>
      ) : (
        unpaired.length > 0 && <p className="text-sm text-muted-foreground">{unpaired.map((u) => `${u.label} (${u.reason})`).join(" · ")}</p>
      )}
      {pairs.length === 0 && report.message && <p className="py-4 text-center text-sm text-muted-foreground">{report.message}</p>}
    </div>
  );
});

function whenText(v: unknown, formats: DataFormats) {
  if (typeof v !== "string" || !v) return "—";
  const d = new Date(v);
  return Number.isNaN(d.getTime()) ? "—" : formatDisplayDateTime(d, formats);
}

function HistoryRow({ run, num, formats }: { run: RunHistoryEntry; num: (v: unknown) => string; formats: DataFormats }) {
  const [open, setOpen] = React.useState(false);
  const changed = run.changed;
  const params = run.parameters;
  const pairKge = run.pair_kge;
  const expandable = changed.length > 3 || params.length > 0;
  const delta = run.delta_kge;
  const withClass = (o: { name: string; class_name: string | null }) => `${o.name}${o.class_name ? ` (${o.class_name})` : ""}`;
  const shown = open ? changed : changed.slice(0, 3);
  return (
    <TableRow>
      <TableCell className="align-top">
        {expandable ? (
          <button type="button" className="underline-offset-2 hover:underline" aria-expanded={open} onClick={() => setOpen(!open)}>
            {whenText(run.completed_at, formats)}
          </button>
        ) : (
          whenText(run.completed_at, formats)
        )}
        {open && pairKge.length > 1 && (
          <ul className="pt-1 text-xs text-muted-foreground">
            {pairKge.map((p, i) => (
              <li key={i}>
                {p.subbasin_id}: {num(p.kge)}
              </li>
            ))}
          </ul>
        )}
        {open && params.length > 0 && (
          <details open className="pt-1 text-xs">
            <summary>Full snapshot ({params.length})</summary>
            <ul className="text-muted-foreground">
              {params.map((p, i) => (
                <li key={i}>
                  {withClass(p)}: {num(p.value)}
                </li>
              ))}
            </ul>
          </details>
        )}
      </TableCell>
      <TableCell className="align-top tabular-nums">{num(run.kge)}</TableCell>
      <TableCell
        className={cn(
          "align-top tabular-nums",
          isFiniteNumber(delta) && (delta > 0 ? "text-success" : delta < 0 ? "text-destructive" : "text-muted-foreground"),
        )}
      >
        {isFiniteNumber(delta) ? `${delta > 0 ? "+" : ""}${num(delta)}` : "—"}
      </TableCell>
      <TableCell className="align-top">
        {changed.length === 0 ? (
          <span className="text-muted-foreground">No changes</span>
        ) : (
          <div className="flex flex-wrap gap-1">
            {shown.map((c, i) => (
              <Badge key={i} variant="secondary" className="font-normal tabular-nums">
                {withClass(c)} {num(c.from_value)}→{num(c.to_value)}
              </Badge>
            ))}
            {!open && changed.length > 3 && <span className="text-xs text-muted-foreground">+{changed.length - 3} more</span>}
          </div>
        )}
      </TableCell>
    </TableRow>
  );
}

const FitHistory = React.memo(function FitHistory({
  runs,
  num,
  formats,
}: {
  runs: readonly RunHistoryEntry[];
  num: (v: unknown) => string;
  formats: DataFormats;
}) {
  return (
    <Panel title="Fit history" description="How the fit changed across recent runs." testId="fit-history">
      <Table>
        <TableHeader>
          <TableRow>
            {["When", "KGE", "ΔKGE", "Changed"].map((h) => (
              <TableHead key={h}>{h}</TableHead>
            ))}
          </TableRow>
        </TableHeader>
        <TableBody>
          {runs.map((run, i) => (
            <HistoryRow key={run.execution_id || i} run={run} num={num} formats={formats} />
          ))}
        </TableBody>
      </Table>
    </Panel>
  );
});

const GaugePicker = React.memo(function GaugePicker({
  pairs,
  pairId,
  gaugeName,
  setPairId,
}: {
  pairs: readonly ScoredPair[];
  pairId: string;
  gaugeName: (p: ScoredPair) => string;
  setPairId: (id: string) => void;
}) {
  return (
    <div className="flex items-center gap-1.5">
      <span className="text-xs text-muted-foreground">Gauge</span>
      <ShownOnOpenSelect
        aria-label="Gauge"
        value={pairId}
        onValueChange={(v) => React.startTransition(() => setPairId(v))}
        options={pairs.map((p) => ({ value: String(p.pair_id), label: gaugeName(p) }))}
        className="h-8 w-56"
      />
    </div>
  );
});

/**
 * How many of the view's parts to show: none on its first render, then one
 * more each frame, each in a render the page can interrupt, so that making
 * the view is many short steps rather than one long one. All of them at once
 * when the view is made ahead, out of sight, while the page loads.
 */
function useParts(count: number, ahead: boolean) {
  const [parts, setParts] = React.useState(ahead ? count : 0);
  React.useEffect(() => {
    if (parts >= count) return;
    const frame = requestAnimationFrame(() => React.startTransition(() => setParts((p) => p + 1)));
    return () => cancelAnimationFrame(frame);
  }, [parts, count]);
  return parts;
}

/** `ahead`: made while the page still loads the run's series, out of sight until they arrive. */
export function FitView({ ahead = false }: { ahead?: boolean }) {
  const r = useResults();
  const parts = useParts(3, ahead);
  const report = r.metricsQ.data;
  const pairs = report?.pair_metrics ?? [];
  const unpaired = report?.unpaired_observations ?? [];
  const hasMessage = Boolean(report?.message);
  const wbQ = useQuery(resultsQueries.waterBalance(r.projectId, balanceChartWidth()));
  const digest = closureDigest(wbQ.data?.closure, r.fmt);
  const chosen = r.periods.find((p) => p.name.toLowerCase() === r.period.toLowerCase());
  const repairPeriod = r.hasPeriods ? r.period : undefined;
  return (
    <div className="flex flex-col gap-3" data-testid="fit-view">
      {r.hasPeriods && (
        <div className="flex flex-col gap-1">
          <SegmentedControl
            aria-label="Evaluation period"
            value={chosen ? chosen.name : "all"}
            onValueChange={r.setPeriod}
            options={[{ value: "all", label: "All" }, ...r.periods.map((p) => ({ value: p.name, label: periodLabel(p) }))]}
          />
          <p className="text-xs text-muted-foreground">
            {chosen
              ? `Plots and KGE/NSE use the ${periodLabel(chosen) || chosen.name} window.`
              : "All dates, including spin-up. Scores can look better than the calibration window."}
          </p>
        </div>
      )}
      {r.pairs.length > 1 && <GaugePicker pairs={r.pairs} pairId={r.pairId} gaugeName={r.gaugeName} setPairId={r.setPairId} />}
      {pairs.length > 0 && (
        <div className="grid gap-3 md:grid-cols-2">
          <Panel
            title="Observed vs simulated"
            description={`${r.pair ? `${r.gaugeName(r.pair)}. ` : ""}Each time step. Points on the dashed line are a perfect match.`}
            testId="fit-scatter-panel"
          >
            <FitScatter />
          </Panel>
          {parts >= 3 ? (
            <ScoresByPeriod projectId={r.projectId} periods={r.periods} pairId={r.pairId} gauge={r.pair ? r.gaugeName(r.pair) : ""} num={r.num} />
          ) : (
            <Card className="p-4" />
          )}
        </div>
      )}
      {(pairs.length > 0 || unpaired.length > 0 || hasMessage || r.runs.length > 0 || digest) && (
        <Panel title="Fit" description={digest || undefined} testId="fit-panel">
          {parts >= 1 && report && (pairs.length > 0 || unpaired.length > 0 || hasMessage) && (
            <PairTable report={report} num={r.num} projectId={r.projectId} period={repairPeriod} />
          )}
        </Panel>
      )}
      {parts >= 2 && r.runs.length > 0 && <FitHistory runs={r.runs} num={r.num} formats={r.formats} />}
    </div>
  );
}
