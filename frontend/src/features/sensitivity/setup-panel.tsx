// The run launcher's sensitivity page: the check that the chosen target has
// observations, and the setup form that picks the method, its options, the
// parameters and their ranges, estimates the Raven runs and starts the job.
import { useQuery } from "@tanstack/react-query";
import { AlertTriangle, LoaderCircle, Play } from "lucide-react";
import * as React from "react";
import { calibrationQueries, describeApiError, sensitivityQueries } from "@/api";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { LoadingState } from "@/components/ui/loading-state";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Field, FormSection, type FooterSlot } from "@/components/form-section";
import { ParameterPicker } from "@/components/parameter-picker";
import { defaultPair, pairTarget, type ParameterGroup } from "@/lib/calibration-setup";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { metricOptions } from "@/lib/metric-catalogue";
import { parameterKeyLabel, rangeText } from "@/lib/parameter-keys";
import {
  DEFAULT_SENSITIVITY_SETUP,
  MAX_SENSITIVITY_RUNS,
  SENSITIVITY_METHODS,
  estimateRuns,
  initialRanges,
  methodInfo,
  selectionProblem,
  sensitivityRequest,
  setupHint,
  sobolBaseSamples,
  suggestedRange,
  summaryLine,
  targetPairLabel,
  toggleKey,
  type RangeText,
  type Selection,
  type SensitivityMethod,
  type SensitivitySetup,
  type SwingMode,
  type TargetPair,
} from "@/lib/sensitivity";
import { useSensitivityJob } from "@/hooks/sensitivity-job";

const NO_OBSERVATIONS =
  "Sensitivity scores model runs against observations. Add RVT :ObservationData, observed project files, or observed columns in model output.";

export function SensitivityLaunchPanel({
  projectId,
  onLaunch,
  Footer,
}: {
  projectId: string;
  /** Closes the launcher and opens the given page. */
  onLaunch: (path: string) => void;
  Footer: FooterSlot;
}) {
  const pairs = useQuery(sensitivityQueries.pairs(projectId));
  const answer = pairs.data;
  const list = answer?.pairs ?? [];
  const [picked, setPicked] = React.useState<string | undefined>();
  const pair = list.find((p) => p.pair_id === picked) ?? defaultPair(answer);
  const preview = useQuery({ ...calibrationQueries.observedPreview(projectId, pair ?? { pair_id: "" }), enabled: Boolean(pair) });
  const target = pair ? pairTarget(pair, preview.data) : undefined;
  const available = target?.available === true;
  const checking = pairs.isPending || (Boolean(pair) && preview.isPending);
  const warning = available
    ? undefined
    : pairs.isError
      ? describeApiError(pairs.error)
      : preview.isError
        ? describeApiError(preview.error)
        : target?.message || NO_OBSERVATIONS;

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-4 px-6 pt-4 pb-5" data-testid="sensitivity-launch">
      {checking ? (
        <LoadingState message="Checking observations…" />
      ) : (
        <>
          {warning && (
            <Alert variant="warning">
              <AlertTriangle />
              <AlertDescription>{warning}</AlertDescription>
            </Alert>
          )}
          <SensitivitySetupForm
            projectId={projectId}
            pairs={list}
            pair={pair}
            onPair={setPicked}
            targetAvailable={available}
            onStarted={() => onLaunch(`/project/${projectId}/sensitivity`)}
            Footer={Footer}
          />
        </>
      )}
    </div>
  );
}

/** A number field that keeps the text as typed. */
function TextNumber({
  id,
  label,
  value,
  placeholder,
  onChange,
  min,
  max,
  step,
}: {
  id?: string;
  label?: string;
  value: string;
  placeholder?: string;
  onChange: (v: string) => void;
  min?: number;
  max?: number;
  step?: number | "any";
}) {
  return (
    <Input
      id={id}
      aria-label={label}
      type="number"
      inputMode="decimal"
      className="h-8 tabular-nums"
      min={min}
      max={max}
      step={step}
      value={value}
      placeholder={placeholder}
      onChange={(e) => onChange(e.target.value)}
    />
  );
}

const NO_GROUPS: ParameterGroup[] = [];

function SensitivitySetupForm({
  projectId,
  pairs,
  pair,
  onPair,
  targetAvailable,
  onStarted,
  Footer,
}: {
  projectId: string;
  pairs: TargetPair[];
  pair: TargetPair | undefined;
  onPair: (pairId: string) => void;
  targetAvailable: boolean;
  onStarted: () => void;
  Footer: FooterSlot;
}) {
  const { job, start } = useSensitivityJob();
  const parameters = useQuery(calibrationQueries.rvpParameters(projectId));
  const catalogue = useMetricCatalogue();
  const groups = parameters.data ?? NO_GROUPS;
  const [setup, setSetup] = React.useState<SensitivitySetup>(DEFAULT_SENSITIVITY_SETUP);
  const [selection, setSelection] = React.useState<Selection>({ keys: [], ranges: {} });
  const [error, setError] = React.useState<string | undefined>();

  // Once the parameters arrive: every key starts at its suggestion and the first four parameters are picked.
  const [readyFor, setReadyFor] = React.useState<unknown>(undefined);
  if (parameters.isSuccess && readyFor !== parameters.data) {
    setReadyFor(parameters.data);
    setSelection({ keys: groups.slice(0, 4).map((g) => g.name), ranges: initialRanges(groups) });
  }

  const set = (patch: Partial<SensitivitySetup>) => setSetup((s) => ({ ...s, ...patch }));
  const method = methodInfo(setup.method);
  const count = selection.keys.length;
  const estimate = estimateRuns(setup, count);
  const running = job?.status === "running";
  const canRun = targetAvailable && count >= method.least && parameters.isSuccess && groups.length > 0 && !running;
  const hint = setupHint({ running, targetAvailable, method: setup.method, count, estimate });

  const valuesOf = (key: string) => {
    const at = key.indexOf("::");
    const g = groups.find((x) => x.name === (at < 0 ? key : key.slice(0, at)));
    const c = at < 0 ? g : g?.classes.find((x) => x.class_name === key.slice(at + 2));
    return { currentValue: c?.current_value, suggestedMin: c?.suggested_min, suggestedMax: c?.suggested_max };
  };
  const setRange = (key: string, patch: Partial<RangeText>) =>
    setSelection((s) => ({ ...s, ranges: { ...s.ranges, [key]: { ...(s.ranges[key] ?? suggestedRange(valuesOf(key))), ...patch } } }));

  const run = () => {
    const problem = selectionProblem(setup.method, selection.keys, selection.ranges);
    setError(problem);
    if (problem || !pair) return;
    start(sensitivityRequest(projectId, setup, selection.keys, selection.ranges, pair), {
      summary: summaryLine(setup.method, setup.objective, count),
      estimatedRuns: estimate,
    });
    onStarted();
  };

  const single = pairs.length === 1 ? pairs[0] : undefined;
  return (
    <div className="flex flex-col gap-5" data-testid="sensitivity-setup">
      <FormSection
        title="Setup"
        description={
          single
            ? `Re-runs Raven while perturbing parameters, scored against ${single.label || single.pair_id}.`
            : "Re-runs Raven while perturbing parameters, scored against observations."
        }
      >
        {pairs.length > 1 && (
          <Field label="Target" description="Observed and simulated series to score." htmlFor="sens-target">
            <Select value={pair?.pair_id ?? ""} onValueChange={onPair}>
              <SelectTrigger id="sens-target" aria-label="Target pair">
                <SelectValue placeholder="Select target pair" />
              </SelectTrigger>
              <SelectContent>
                {pairs.map((p) => (
                  <SelectItem key={p.pair_id} value={p.pair_id}>
                    {targetPairLabel(p)}
                  </SelectItem>
                ))}
              </SelectContent>
            </Select>
          </Field>
        )}
        <Field label="Method" description={method.description}>
          <SegmentedControl
            aria-label="Method"
            value={setup.method}
            onValueChange={(m) => {
              set({ method: m as SensitivityMethod });
              setError(undefined);
            }}
            options={SENSITIVITY_METHODS.map((m) => ({ value: m.id, label: m.label }))}
          />
        </Field>
        <Field label="Objective" description="Score compared across runs.">
          <SimpleSelect aria-label="Objective" value={setup.objective} onValueChange={(objective) => set({ objective })} options={metricOptions(catalogue)} />
        </Field>
        {setup.method === "nominal_range" && (
          <>
            <Field label="Swing" description="How far each parameter moves from nominal.">
              <SegmentedControl
                aria-label="Swing"
                value={setup.swingMode}
                onValueChange={(v) => set({ swingMode: v as SwingMode })}
                options={[
                  { value: "bounds", label: "Full bounds" },
                  { value: "percent", label: "Percent of nominal" },
                ]}
              />
            </Field>
            {setup.swingMode === "percent" && (
              <Field label="Swing percent" description="Clipped to each parameter’s min and max." htmlFor="sens-swing">
                <TextNumber id="sens-swing" value={setup.swingPercent} onChange={(swingPercent) => set({ swingPercent })} min={0} step="any" />
              </Field>
            )}
          </>
        )}
        {setup.method === "morris" && (
          <>
            <Field label="Trajectories" description="Random paths through parameter space." htmlFor="sens-trajectories">
              <TextNumber id="sens-trajectories" value={setup.trajectories} onChange={(trajectories) => set({ trajectories })} min={2} max={50} step={1} />
            </Field>
            <Field label="Grid levels" description="Steps each parameter range is divided into." htmlFor="sens-levels">
              <TextNumber id="sens-levels" value={setup.gridLevels} onChange={(gridLevels) => set({ gridLevels })} min={2} step={1} />
            </Field>
          </>
        )}
        {setup.method === "sobol" && (
          <Field
            label="Base samples"
            description={`Total runs = N × (d + 2). Blank: the most the ${MAX_SENSITIVITY_RUNS}-run limit allows.`}
            htmlFor="sens-base"
          >
            <TextNumber
              id="sens-base"
              value={setup.baseSamples}
              placeholder={String(sobolBaseSamples(setup, count))}
              onChange={(baseSamples) => set({ baseSamples })}
              min={4}
              step={1}
            />
          </Field>
        )}
      </FormSection>

      <FormSection
        title="Parameters"
        description={count > 0 ? `${count} selected. Ranges start from the model’s suggested values.` : "Pick the parameters to perturb."}
        actions={
          parameters.isSuccess &&
          groups.length > 0 && (
            <>
              <Button variant="ghost" size="xs" onClick={() => setSelection((s) => ({ ...s, keys: groups.map((g) => g.name) }))}>
                Select all
              </Button>
              <Button variant="ghost" size="xs" onClick={() => setSelection((s) => ({ ...s, keys: [] }))}>
                Clear
              </Button>
            </>
          )
        }
      >
        {parameters.isPending ? (
          <LoadingState message="Loading parameters…" />
        ) : parameters.isError ? (
          <p className="py-2 text-sm text-destructive">{describeApiError(parameters.error) || "Failed to load project parameters."}</p>
        ) : (
          <ParameterPicker groups={groups} selected={selection.keys} onToggle={(t) => setSelection((s) => toggleKey(s, t.key, t))} />
        )}
      </FormSection>

      {count > 0 && (
        <FormSection
          title="Ranges"
          description="Low, nominal and high value for each parameter."
          actions={
            <Button
              variant="ghost"
              size="xs"
              onClick={() =>
                setSelection((s) => ({ ...s, ranges: { ...s.ranges, ...Object.fromEntries(s.keys.map((k) => [k, suggestedRange(valuesOf(k))])) } }))
              }
            >
              Reset to suggested
            </Button>
          }
        >
          <div className="grid grid-cols-[minmax(0,1fr)_6.5rem_6.5rem_6.5rem] items-center gap-x-2 gap-y-1.5 text-sm" data-testid="ranges">
            <span className="text-xs text-muted-foreground">Parameter</span>
            <span className="text-xs text-muted-foreground">Min</span>
            <span className="text-xs text-muted-foreground">Nominal</span>
            <span className="text-xs text-muted-foreground">Max</span>
            {selection.keys.map((key) => {
              const label = parameterKeyLabel(key);
              const r = selection.ranges[key] ?? { min: "", max: "", nominal: "" };
              const v = valuesOf(key);
              const suggested = !key.includes("::") && v.suggestedMin != null && v.suggestedMax != null;
              return (
                <React.Fragment key={key}>
                  <div className="min-w-0" data-range={key}>
                    <div className="truncate font-mono text-xs" title={label}>
                      {label}
                    </div>
                    {suggested && <div className="text-xs text-muted-foreground tabular-nums">{`Suggested ${rangeText(v.suggestedMin, v.suggestedMax)}`}</div>}
                  </div>
                  <TextNumber label={`Min for ${label}`} value={r.min} onChange={(min) => setRange(key, { min })} step="any" />
                  <TextNumber label={`Nominal for ${label}`} value={r.nominal} onChange={(nominal) => setRange(key, { nominal })} step="any" />
                  <TextNumber label={`Max for ${label}`} value={r.max} onChange={(max) => setRange(key, { max })} step="any" />
                </React.Fragment>
              );
            })}
          </div>
        </FormSection>
      )}

      {error && (
        <Alert variant="destructive" data-testid="sensitivity-setup-error">
          <AlertTriangle />
          <AlertDescription>{error}</AlertDescription>
        </Alert>
      )}

      <Footer hint={hint}>
        <Button size="sm" onClick={run} disabled={!canRun}>
          {running ? <LoaderCircle className="animate-spin" /> : <Play />}
          {running ? "Running…" : "Run analysis"}
        </Button>
      </Footer>
    </div>
  );
}
