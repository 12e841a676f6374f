// The "Output options" section of the .rvi form: the outputs the server's
// catalogue offers, ticked from the file's own output lines. A tick adds or
// removes that option's line in the draft, like every other visual edit.
import { useQuery } from "@tanstack/react-query";
import * as React from "react";
import { describeApiError, projectQueries, type OutputOption } from "@/api";
import { Badge } from "@/components/ui/badge";
import { Checkbox } from "@/components/ui/checkbox";
import { cn } from "@/lib/cn";
import { enabledOutputs } from "./output-lines";

const GROUPS: [string, string][] = [
  ["standard", "Standard Raven outputs"],
  ["flags", "Output flags"],
  ["storage", "Storage states"],
  ["forcing", "Forcing fluxes"],
  ["flux", "Model fluxes"],
];

export function OutputOptionsSection({
  projectId,
  text,
  readOnly,
  onSwitch,
}: {
  projectId: string;
  text: string;
  readOnly: boolean;
  onSwitch: (id: string, on: boolean) => void;
}) {
  const answer = useQuery({ ...projectQueries.outputOptions(projectId), enabled: projectId !== "" });
  const selected = React.useMemo(() => enabledOutputs(text), [text]);
  let body: React.ReactNode;
  if (!projectId)
    body = <p className="text-sm text-muted-foreground">Save this project to load model-specific output options. Flag toggles below still apply to the RVI.</p>;
  else if (answer.isLoading) body = <p className="text-sm text-muted-foreground">Loading output options for this model…</p>;
  else if (answer.isError) body = <p className="text-sm text-destructive">{describeApiError(answer.error)}</p>;
  else {
    const options = answer.data?.options ?? [];
    const groups: Readonly<Record<string, string[]>> = answer.data?.groups ?? {};
    const byId = new Map(options.map((o) => [o.id, o]));
    body = GROUPS.map(([group, heading]) => {
      const list = (groups[group] ?? []).map((id) => byId.get(id)).filter((o): o is OutputOption => o !== undefined);
      if (!list.length) return null;
      return (
        <div key={group} className="flex flex-col gap-1.5">
          <h4 className="text-xs font-medium text-muted-foreground">{heading}</h4>
          {list.map((o) => {
            const standard = o.kind === "standard";
            const fixed = standard || !o.available || readOnly;
            const id = `output-${o.id}`;
            return (
              <label
                key={o.id}
                htmlFor={id}
                className={cn("flex items-start gap-2.5 rounded-md border px-2.5 py-2", fixed ? "opacity-70" : "cursor-pointer hover:bg-accent/50")}
              >
                <Checkbox
                  id={id}
                  className="mt-0.5"
                  checked={standard || selected.has(o.id)}
                  disabled={fixed}
                  onCheckedChange={(c) => onSwitch(o.id, c === true)}
                />
                <span className="flex min-w-0 flex-col gap-0.5">
                  <span className="flex items-center gap-2 text-sm">
                    {o.label}
                    {!o.available && <Badge variant="outline">Unavailable</Badge>}
                  </span>
                  <span className="text-xs text-muted-foreground">{o.description}</span>
                  {!o.available && o.unavailable_reason && <span className="text-xs text-warning">{o.unavailable_reason}</span>}
                  {o.enables_results.length > 0 && <span className="text-xs text-muted-foreground">{`Results: ${o.enables_results.join(", ")}`}</span>}
                </span>
              </label>
            );
          })}
        </div>
      );
    });
  }
  return (
    <section className="flex max-w-[48rem] flex-col gap-3" aria-labelledby="rvi-output-options">
      <div>
        <h3 id="rvi-output-options" className="text-sm font-medium">
          Output options
        </h3>
        <p className="text-xs text-muted-foreground">Catalog outputs and custom :CustomOutput lines</p>
      </div>
      {body}
    </section>
  );
}
