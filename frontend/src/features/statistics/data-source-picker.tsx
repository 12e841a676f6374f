// The choice of project data for an analysis: observed/simulated pairs, then
// the series grouped by where they come from.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { Link } from "react-router";
import { resultsQueries, type CatalogueSeries } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Button } from "@/components/ui/button";
import { Label } from "@/components/ui/label";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue } from "@/components/ui/select";
import { isModelOutput } from "@/lib/analysis-kit";
import { defaultSelectionId, findSelection, NO_CATALOG, numericCount, type AnalysisCatalog, type CatalogSelection } from "./statistics";

const SOURCE_GROUPS: { label: string; test: (s: CatalogueSeries) => boolean }[] = [
  { label: "Model output", test: (s) => isModelOutput(s) },
  { label: "Uploaded and input data", test: (s) => s.source === "data" },
  { label: "Other project series", test: (s) => !isModelOutput(s) && s.source !== "data" },
];

const ROLE_BADGE: Record<string, "info" | "success" | "warning" | "secondary"> = { observed: "info", simulated: "success", forcing: "warning" };

function seriesItem(s: CatalogueSeries): string {
  const count = numericCount(s.values).toLocaleString();
  return s.unit ? `${s.label} (${count} values ${s.unit})` : `${s.label} (${count} values)`;
}

export function ProjectDataSourcePicker({
  projectId,
  value,
  onChange,
  onCatalog,
}: {
  projectId: string;
  value: string | undefined;
  onChange: (id: string) => void;
  onCatalog?: (catalog: AnalysisCatalog, selection: CatalogSelection | null) => void;
}) {
  const query = useQuery(resultsQueries.seriesCatalog(projectId));
  const catalog: AnalysisCatalog = query.data ?? NO_CATALOG;
  const selection = findSelection(catalog, value);
  const id = React.useId();

  React.useEffect(() => {
    if (!value && query.isSuccess) {
      const first = defaultSelectionId(catalog);
      if (first) onChange(first);
    }
  }, [value, query.isSuccess, catalog, onChange]);
  React.useEffect(() => {
    onCatalog?.(catalog, selection);
  }, [catalog, selection, onCatalog]);

  if (query.isError) {
    return (
      <div className="flex items-center gap-3 text-sm">
        <span className="text-muted-foreground">Could not load project analysis data.</span>
        <Button size="sm" variant="outline" onClick={() => void query.refetch()}>
          Retry
        </Button>
      </div>
    );
  }
  if (query.isSuccess && catalog.pairs.length === 0 && catalog.series.length === 0) {
    return (
      <div className="flex flex-col gap-2 text-sm">
        <span className="text-muted-foreground">No series yet. Import observed data or run the model.</span>
        <div className="flex gap-2">
          <Button size="sm" variant="outline" asChild>
            <Link to={`/project/${projectId}/config`}>Model setup</Link>
          </Button>
          <Button size="sm" variant="outline" asChild>
            <Link to={`/project/${projectId}/run`}>Run model</Link>
          </Button>
        </div>
      </div>
    );
  }
  const first = selection?.kind === "pair" ? selection.pair.timestamps[0] : selection?.series.timestamps.find(Boolean);
  return (
    <div className="flex flex-col gap-1.5">
      <Label htmlFor={id}>Project data source</Label>
      <Select value={selection ? value : ""} onValueChange={onChange} disabled={query.isPending}>
        <SelectTrigger id={id} aria-label="Project data source">
          <SelectValue placeholder={query.isPending ? "Loading project data…" : "Select project data"} />
        </SelectTrigger>
        <SelectContent>
          {catalog.pairs.length > 0 && (
            <SelectGroup>
              <SelectLabel>Observed/simulated pairs</SelectLabel>
              {catalog.pairs.map((p) => (
                <SelectItem key={p.id} value={p.id}>
                  {`${p.label} (${(p.aligned_count ?? 0).toLocaleString()} aligned)`}
                </SelectItem>
              ))}
            </SelectGroup>
          )}
          {SOURCE_GROUPS.map((g) => {
            const items = catalog.series.filter(g.test);
            if (items.length === 0) return null;
            return (
              <SelectGroup key={g.label}>
                <SelectLabel>{g.label}</SelectLabel>
                {items.map((s) => (
                  <SelectItem key={s.id} value={s.id}>
                    {seriesItem(s)}
                  </SelectItem>
                ))}
              </SelectGroup>
            );
          })}
        </SelectContent>
      </Select>
      {selection && (
        <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground" data-testid="data-source-details">
          {selection.kind === "pair" ? (
            <>
              <Badge variant="info">observed/simulated pair</Badge>
              <span>{`${(selection.pair.aligned_count ?? 0).toLocaleString()} aligned values`}</span>
            </>
          ) : (
            <>
              <Badge variant={ROLE_BADGE[selection.series.role ?? ""] ?? "secondary"}>{selection.series.role || "other"}</Badge>
              <span>{`${numericCount(selection.series.values).toLocaleString()} values`}</span>
            </>
          )}
          {first && <span>{`Starts ${first}`}</span>}
        </div>
      )}
    </div>
  );
}
