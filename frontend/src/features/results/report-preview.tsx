// The live preview of a report: the document the server built, drawn block by
// block. Every text the server sends is put on the page as plain text.
import * as React from "react";
import { CartesianGrid, Legend, Line, LineChart, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { Card } from "@/components/ui/card";
import { chartAxisProps, chartTooltipProps } from "@/components/ui/chart";
import { Spinner } from "@/components/ui/spinner";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { cn } from "@/lib/cn";
import { chartCaption, isFigureCell, previewHeading, reportSeriesColors, type ReportBlock, type ReportChartData, type ReportDocument } from "@/lib/report-view";

const OBSERVED_COLOUR = "var(--chart-observed)";

function ReportChart({ chart, palette }: { chart: ReportChartData; palette: readonly string[] }) {
  const rows = React.useMemo(
    () =>
      chart.x.map((x, i) => {
        const row: Record<string, string | number | null> = { x };
        chart.series.forEach((s, k) => {
          const v = s.values[i];
          row[`s${k}`] = typeof v === "number" && Number.isFinite(v) ? v : null;
        });
        return row;
      }),
    [chart],
  );
  const colours = reportSeriesColors(
    chart.series.map((s) => s.label),
    palette,
    OBSERVED_COLOUR,
  );
  return (
    <figure className="flex flex-col gap-1" data-testid="report-chart">
      <figcaption className="text-sm font-medium">{chart.title}</figcaption>
      <div style={{ height: 220 }}>
        <ResponsiveContainer width="100%" height="100%">
          <LineChart data={rows} margin={{ top: 8, right: 36, bottom: 0, left: 0 }}>
            <CartesianGrid vertical={false} strokeDasharray="3 3" stroke="var(--chart-grid)" />
            <XAxis dataKey="x" minTickGap={32} {...chartAxisProps} />
            <YAxis width={48} {...chartAxisProps} />
            <Tooltip {...chartTooltipProps} />
            <Legend iconType="plainline" wrapperStyle={{ fontSize: 12 }} />
            {chart.series.map((s, k) => (
              <Line
                key={k}
                dataKey={`s${k}`}
                name={s.label}
                type="monotone"
                stroke={colours[k]}
                strokeWidth={1.75}
                dot={false}
                activeDot={false}
                connectNulls
                isAnimationActive={false}
              />
            ))}
          </LineChart>
        </ResponsiveContainer>
      </div>
      <p className="text-xs text-muted-foreground">{chartCaption(chart)}</p>
    </figure>
  );
}

function Block({ block, palette }: { block: ReportBlock; palette: readonly string[] }) {
  if (block.type === "text" && "text" in block) return <p className="text-sm leading-relaxed">{block.text}</p>;
  if (block.type === "note" && "text" in block) return <p className="text-xs text-muted-foreground">{block.text}</p>;
  if (block.type === "facts" && "items" in block) {
    return (
      <dl className="overflow-hidden rounded-md border" data-testid="report-facts">
        <div className="-mb-px grid @xl:grid-cols-2">
          {block.items.map((f, i) => (
            <div key={i} className="flex items-baseline justify-between gap-3 border-b px-3 py-1.5 text-sm @xl:odd:border-r">
              <dt className="text-muted-foreground">{f.label}</dt>
              <dd className="text-right">{f.value}</dd>
            </div>
          ))}
        </div>
      </dl>
    );
  }
  if (block.type === "table" && "columns" in block) {
    return (
      <div
        className="overflow-x-auto rounded-md border [--table-cell-inset:0.625rem] [--table-cell-padding:0.375rem] [--table-heading-height:2rem]"
        data-testid="report-table"
      >
        <Table className="text-xs">
          <TableHeader>
            <TableRow>
              {block.columns.map((c, i) => (
                <TableHead key={i}>{c}</TableHead>
              ))}
            </TableRow>
          </TableHeader>
          <TableBody>
            {block.rows.map((row, r) => (
              <TableRow key={r}>
                {row.map((cell, c) => (
                  <TableCell key={c} className={cn(c > 0 && isFigureCell(cell) && "tabular-nums")}>
                    {cell}
                  </TableCell>
                ))}
              </TableRow>
            ))}
          </TableBody>
        </Table>
      </div>
    );
  }
  if (block.type === "chart" && "chart" in block) return <ReportChart chart={block.chart} palette={palette} />;
  return null;
}

type PreviewSection = ReportDocument["sections"][number];

// A new answer brings new objects even for sections that did not change; each
// section is drawn again only when its content differs.
const sectionText = new WeakMap<PreviewSection, string>();
const textOf = (s: PreviewSection) => {
  let t = sectionText.get(s);
  if (t === undefined) {
    t = JSON.stringify(s);
    sectionText.set(s, t);
  }
  return t;
};

const SectionView = React.memo(
  function SectionView({ section, palette }: { section: PreviewSection; palette: readonly string[] }) {
    return (
      <section className="flex flex-col gap-3" data-testid="report-preview-section" data-section={section.id}>
        <h4 className="border-b pb-1 text-base font-semibold">{section.heading}</h4>
        {section.blocks.map((b, i) => (
          <Block key={i} block={b} palette={palette} />
        ))}
      </section>
    );
  },
  (a, b) => a.palette === b.palette && (a.section === b.section || textOf(a.section) === textOf(b.section)),
);

export function ReportPreview({
  title,
  document,
  updating,
  error,
  palette,
}: {
  title: string;
  document: ReportDocument | undefined;
  updating: boolean;
  error: string | undefined;
  palette: readonly string[];
}) {
  return (
    <Card className="@container flex flex-col" data-testid="report-preview" aria-busy={updating}>
      <div className="flex items-center justify-between gap-3 border-b px-4 py-2.5">
        <div className="flex min-w-0 items-baseline gap-3">
          <h2 className="text-sm font-medium">Preview</h2>
          {error && (
            <span className="truncate text-xs text-destructive" data-testid="report-preview-error">
              {error}
            </span>
          )}
        </div>
        {updating && (
          <span className="flex items-center gap-1.5 text-xs text-muted-foreground" data-testid="report-preview-updating">
            Updating
            <Spinner className="size-3.5" />
          </span>
        )}
      </div>
      <div className="flex flex-col gap-5 p-5">
        {document === undefined ? (
          <p className="text-sm text-muted-foreground">Building preview…</p>
        ) : (
          <>
            <header>
              <h3 className="text-lg font-semibold" data-testid="report-preview-title">
                {previewHeading(title, document)}
              </h3>
              {document.subtitle && <p className="text-sm text-muted-foreground">{document.subtitle}</p>}
            </header>
            {document.sections.length === 0 ? (
              <p className="text-sm text-muted-foreground">Choose at least one section with content.</p>
            ) : (
              document.sections.map((s) => <SectionView key={s.id} section={s} palette={palette} />)
            )}
          </>
        )}
      </div>
    </Card>
  );
}
