// What the analysis panels of the Statistics view share: the panel over its
// run, option rows, the launcher link, and reading the numbers of an answer.
import * as React from "react";
import { Link } from "react-router";
import { AnalysisPanel } from "@/components/analysis-kit";
import { Label } from "@/components/ui/label";
import { SimpleSelect } from "@/components/ui/select";
import { useOptionalRunLauncher } from "@/hooks/run-launcher";
import { ANALYSIS_KINDS, type AnalysisKindId } from "@/lib/analysis-kinds";

/** The numbers of a list, without the non-finite ones the server writes as null. */
export const finite = (v: readonly (number | null)[] | null | undefined): number[] => (v ?? []).filter((x): x is number => x !== null);
export const num = (v: number | null | undefined): number | undefined => (typeof v === "number" ? v : undefined);

type PanelProps = React.ComponentProps<typeof AnalysisPanel>;

/** What a run of an analysis shows in its panel (see `useAnalysisRun`). */
interface RunState {
  loading: boolean;
  error: string | null;
  result: unknown;
}

export type AnalysisRunPanelProps = Omit<PanelProps, "loading" | "error" | "results" | "runLabel"> & { run: RunState };

/** An analysis panel over its run: the Analyze button, and the run's progress, error and answer. */
export function AnalysisRunPanel({ run, ...panel }: AnalysisRunPanelProps) {
  return <AnalysisPanel {...panel} loading={run.loading} runLabel="Analyze" error={run.error} results={run.result} />;
}

/** A field of options: a label, an optional description, and its control. */
export function OptionRow({
  label,
  description,
  htmlFor,
  children,
}: {
  label: string;
  description?: React.ReactNode;
  htmlFor?: string;
  children?: React.ReactNode;
}) {
  return (
    <div className="flex flex-col gap-1.5 py-2">
      <Label htmlFor={htmlFor}>{label}</Label>
      {description != null && <p className="text-xs text-muted-foreground">{description}</p>}
      {children}
    </div>
  );
}

export function ChoiceRow({
  label,
  description,
  value,
  onChange,
  options,
  disabled,
}: {
  label: string;
  description?: React.ReactNode;
  value: string;
  onChange: (v: string) => void;
  options: readonly { value: string; label: string }[];
  disabled?: boolean;
}) {
  const id = React.useId();
  return (
    <OptionRow label={label} description={description} htmlFor={id}>
      <SimpleSelect id={id} aria-label={label} value={value} onValueChange={onChange} options={options} disabled={disabled} />
    </OptionRow>
  );
}

export const plain = (values: readonly string[]) => values.map((v) => ({ value: v, label: v }));
export const LEVELS = plain(["0.90", "0.95", "0.99"]);

/** Opens the run launcher for a kind, or links to its page where there is none. */
export function LauncherLink({ kind, projectId, children }: { kind: AnalysisKindId; projectId: string; children?: React.ReactNode }) {
  const launcher = useOptionalRunLauncher();
  if (launcher)
    return (
      <button type="button" className="text-primary underline-offset-4 hover:underline" onClick={() => launcher.openLauncher(kind)}>
        {children}
      </button>
    );
  const suffix = ANALYSIS_KINDS.find((k) => k.id === kind)?.routeSuffix ?? "";
  return (
    <Link className="text-primary underline-offset-4 hover:underline" to={`/project/${projectId}${suffix}`}>
      {children}
    </Link>
  );
}
