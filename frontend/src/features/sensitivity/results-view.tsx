// A sensitivity result: what it was computed from, the chart of the index the
// method ranks by, the ranking table and the JSON and CSV exports.
import { AlertTriangle, Download } from "lucide-react";
import * as React from "react";
import { Bar, BarChart, CartesianGrid, ResponsiveContainer, Tooltip, XAxis, YAxis } from "recharts";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { chartAxisProps, chartTooltipProps } from "@/components/ui/chart";
import { Table, TableBody, TableCell, TableHead, TableHeader, TableRow } from "@/components/ui/table";
import { Tooltip as Hint } from "@/components/ui/tooltip";
import { KitSection, downloadCsv, downloadJson, useCsvDelimiter } from "@/components/analysis-kit";
import { chartKey, chartRows, exportName, rankingRows, resultColumns, resultDescription, resultMethod, resultWarning } from "@/lib/sensitivity";

const axisNumber = (v: number) => String(Number(v.toPrecision(4)));

function SensitivityChart({ result }: { result: unknown }) {
  const rows = React.useMemo(() => chartRows(result), [result]);
  const { label } = chartKey(resultMethod(result));
  return (
    <div style={{ height: 280 }} className="w-full" data-testid="sensitivity-chart">
      <ResponsiveContainer width="100%" height="100%">
        <BarChart data={rows} margin={{ top: 8, right: 12, bottom: 4, left: 4 }}>
          <CartesianGrid strokeDasharray="3 3" stroke="var(--chart-grid)" vertical={false} />
          <XAxis dataKey="name" {...chartAxisProps} interval={0} />
          <YAxis {...chartAxisProps} tickFormatter={axisNumber} width={56} />
          <Tooltip
            {...chartTooltipProps}
            cursor={{ fill: "var(--muted)", opacity: 0.5 }}
            formatter={(v) => (typeof v === "number" ? v.toFixed(4) : String(v))}
          />
          <Bar dataKey="value" name={label} fill="var(--chart-1)" radius={[2, 2, 0, 0]} maxBarSize={64} isAnimationActive={false} />
        </BarChart>
      </ResponsiveContainer>
    </div>
  );
}

export function SensitivityResults({ result, description }: { result: unknown; description?: React.ReactNode }) {
  const delimiter = useCsvDelimiter();
  const columns = resultColumns(resultMethod(result));
  const rows = rankingRows(result);
  const about = resultDescription(result);
  const warning = resultWarning(result);
  return (
    <KitSection
      label="Results"
      description={description ?? about}
      actions={
        <>
          <Button variant="ghost" size="xs" className="text-muted-foreground" onClick={() => downloadJson(exportName(result, "json"), result)}>
            <Download />
            JSON
          </Button>
          <Button variant="ghost" size="xs" className="text-muted-foreground" onClick={() => downloadCsv(exportName(result, "csv"), result, delimiter)}>
            <Download />
            CSV
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4" data-testid="sensitivity-results">
        {description != null && <p className="text-xs text-muted-foreground">{about}</p>}
        {warning && (
          <Alert variant="warning">
            <AlertTriangle />
            <AlertDescription>
              <p>{warning}</p>
            </AlertDescription>
          </Alert>
        )}
        <SensitivityChart result={result} />
        {rows.length === 0 ? (
          <p className="text-sm text-muted-foreground">No rankings were returned.</p>
        ) : (
          <Table data-testid="sensitivity-ranking">
            <TableHeader>
              <TableRow>
                <TableHead className="w-16">Rank</TableHead>
                <TableHead>Parameter</TableHead>
                {columns.map((c) => (
                  <TableHead key={c.key} className="text-right">
                    {c.label}
                  </TableHead>
                ))}
              </TableRow>
            </TableHeader>
            <TableBody>
              {rows.map((r) => (
                <TableRow key={r.name}>
                  <TableCell className="tabular-nums">{r.rank}</TableCell>
                  <TableCell className="font-mono text-xs">{r.name}</TableCell>
                  {r.cells.map((cell, i) => (
                    <TableCell key={columns[i].key} className="text-right tabular-nums">
                      {cell.interval ? (
                        <Hint content={`95 % interval ${cell.interval}`}>
                          <div>
                            <div>{cell.value}</div>
                            <div className="text-xs text-muted-foreground">{cell.interval}</div>
                          </div>
                        </Hint>
                      ) : (
                        cell.value
                      )}
                    </TableCell>
                  ))}
                </TableRow>
              ))}
            </TableBody>
          </Table>
        )}
      </div>
    </KitSection>
  );
}
