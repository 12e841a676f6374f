// The run launcher's calibration page: a warning when the project has no
// observed data to score against, and the setup form that starts a session.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { AlertTriangle, LoaderCircle, Play, X } from "lucide-react";
import * as React from "react";
import { createPortal } from "react-dom";
import { calibrationApi, calibrationQueries, describeApiError, settingsQueries } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { Field, FormSection, type FooterSlot } from "@/components/form-section";
import { ParameterPicker } from "@/components/parameter-picker";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectGroup, SelectItem, SelectLabel, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { useMetricCatalogue } from "@/hooks/metric-catalogue";
import { rememberCalibrationSession } from "./calibration-session";
import {
  BUILTIN_ALGORITHMS,
  DEFAULT_FIELDS,
  MAX_ITERATIONS,
  MIN_ITERATIONS,
  objectiveOptions,
  OSTRICH_ALGORITHMS,
  TRANSFORM_OPTIONS,
  algorithmLabel,
  defaultPair,
  defaultPopulationSize,
  defaultSwarmSize,
  isOstrichAlgorithm,
  pairOptionLabel,
  pairTarget,
  setupProblem,
  startHint,
  toCalibrationStartRequest,
  toggleParameterRow,
  type CalibrationPair,
  type ParameterGroup,
  type ParameterRow,
  type SetupFields,
  type StartRequest,
} from "@/lib/calibration-setup";
import { DEFAULT_METRIC } from "@/lib/metric-catalogue";

const NO_GROUPS: ParameterGroup[] = [];
import { cn } from "@/lib/cn";
import { parameterKeyLabel } from "@/lib/parameter-keys";

const FooterTarget = React.createContext<HTMLElement | null>(null);

/** The form's buttons in the panel's own footer bar, where the dialog gives it none. */
function PanelFooter({ hint, children }: { hint?: React.ReactNode; children?: React.ReactNode }) {
  const target = React.useContext(FooterTarget);
  if (!target) return null;
  return createPortal(
    <>
      {hint != null && <span className="mr-auto min-w-0 truncate text-xs text-muted-foreground">{hint}</span>}
      {children}
    </>,
    target,
  );
}

export function CalibrationLaunchPanel({
  projectId,
  onLaunch,
  Footer,
}: {
  projectId: string;
  /** Closes the launcher and opens the given page. */
  onLaunch: (path: string) => void;
  /** Where the launcher has a footer bar for its pages; else the panel draws its own. */
  Footer?: FooterSlot;
}) {
  const [footer, setFooter] = React.useState<HTMLDivElement | null>(null);
  const queryClient = useQueryClient();
  const notify = useNotify();
  const preview = useQuery(calibrationQueries.launchPreview(projectId));
  const start = useMutation({
    mutationFn: (request: StartRequest) => calibrationApi.start(toCalibrationStartRequest(request)),
    onSuccess: (view) => {
      const id = String(view?.calibration_id ?? "");
      rememberCalibrationSession(projectId, id);
      void queryClient.invalidateQueries({ queryKey: calibrationQueries.sessions(projectId).queryKey });
      notify.info("Calibration started", "Follow its progress in Calibration.", "calibration_update");
      onLaunch(`/project/${projectId}/calibration?session=${encodeURIComponent(id)}`);
    },
    onError: (e) => notify.error("Failed to start calibration", describeApiError(e)),
  });
  const warning = preview.isError
    ? describeApiError(preview.error)
    : preview.data && preview.data.available !== true
      ? preview.data.message || "No observed/simulated pair found. Add RVT :ObservationData, observed project files, or observed columns in model output."
      : undefined;
  return (
    <div className="flex min-h-0 flex-1 flex-col" data-testid="calibration-launch">
      <div className={cn("flex min-h-0 flex-1 flex-col gap-4 overflow-y-auto px-6 pt-4 pb-5", !Footer && "max-h-[58vh]")}>
        {warning && (
          <Alert variant="warning">
            <AlertTriangle />
            <AlertDescription>{warning}</AlertDescription>
          </Alert>
        )}
        <FooterTarget.Provider value={footer}>
          <CalibrationSetupForm projectId={projectId} starting={start.isPending} onStart={(r) => start.mutate(r)} Footer={Footer ?? PanelFooter} />
        </FooterTarget.Provider>
      </div>
      {!Footer && (
        <div
          ref={setFooter}
          className="flex min-h-14 shrink-0 items-center gap-2 border-t bg-muted/72 px-6 py-3 dark:bg-white/2"
          data-testid="calibration-footer"
        />
      )}
    </div>
  );
}

/** A bound typed as text and handed on as a number (not a number when blank). */
function BoundInput({ value, onChange, label }: { value: number; onChange: (v: number) => void; label: string }) {
  const [text, setText] = React.useState(() => (Number.isFinite(value) ? String(value) : ""));
  return (
    <Input
      type="number"
      step="any"
      aria-label={label}
      className="h-8 tabular-nums"
      value={text}
      onChange={(e) => {
        setText(e.target.value);
        onChange(e.target.value.trim() === "" ? NaN : Number(e.target.value));
      }}
    />
  );
}

function CalibrationSetupForm({
  projectId,
  starting,
  onStart,
  Footer = PanelFooter,
}: {
  projectId: string;
  starting: boolean;
  onStart: (request: StartRequest) => void;
  Footer?: FooterSlot;
}) {
  const settings = useQuery(settingsQueries.current());
  const pairs = useQuery(calibrationQueries.pairs(projectId));
  const parameters = useQuery(calibrationQueries.rvpParameters(projectId));
  const [pairId, setPairId] = React.useState<string | undefined>();
  const [objective, setObjective] = React.useState(DEFAULT_METRIC);
  const catalogue = useMetricCatalogue();
  const [fields, setFields] = React.useState<SetupFields>(DEFAULT_FIELDS);
  const [rows, setRows] = React.useState<ParameterRow[]>([]);
  const set = (patch: Partial<SetupFields>) => setFields((f) => ({ ...f, ...patch }));

  const answer = pairs.data;
  const pairList = answer?.pairs ?? [];
  if (pairId === undefined && pairList.length > 0) setPairId(defaultPair(answer)?.pair_id);
  const pair: CalibrationPair | undefined = pairList.find((p) => p.pair_id === pairId);
  const previewQuery = useQuery({
    ...calibrationQueries.observedPreview(projectId, pair ?? { pair_id: "" }),
    enabled: Boolean(pair),
  });
  const target = pair ? pairTarget(pair, previewQuery.data) : undefined;

  const ostrichInstalled = settings.data?.ostrich?.available === true;
  const groups = parameters.data ?? NO_GROUPS;
  const ostrich = isOstrichAlgorithm(fields.algorithm);
  const problem = setupProblem(fields, rows, ostrichInstalled);
  const targetAvailable = target?.available === true;
  const ready = rows.length > 0 && !problem && Boolean(pair) && targetAvailable;
  const hint = startHint({
    ready,
    problem,
    rows: rows.length,
    algorithm: fields.algorithm,
    iterations: fields.iterations,
    pairSelected: Boolean(pair),
    targetAvailable,
  });

  const pairDescription = pairs.isPending
    ? "Discovering pairs…"
    : pair && previewQuery.isPending
      ? "Checking target…"
      : targetAvailable
        ? `${target?.count ?? 0} observed values${target?.simulated_label ? ` vs ${target.simulated_label}` : ""}`
        : target?.message || answer?.message || "Select a pair with observed data.";

  const algorithmDescription = ostrich
    ? "Ostrich chooses each parameter set; Quillmoor runs Raven and scores it."
    : ostrichInstalled
      ? "Built-in searches run Raven directly. The Ostrich searches use your installed Ostrich."
      : "Built-in search that runs Raven directly. Install Ostrich to add its searches (Settings → Ostrich).";
  const swarm = defaultSwarmSize(fields.iterations);
  const population = defaultPopulationSize(rows.length);

  const start = () => {
    if (!ready || !pair) return;
    onStart({ projectId, rows, objective, fields, pair });
  };

  return (
    <div className="flex flex-col gap-5" data-testid="calibration-setup">
      <FormSection title="Target" description="What the calibration scores against, and how it searches.">
        <Field label="Calibration pair" description={pairDescription} htmlFor="cal-pair">
          <Select value={pairId ?? ""} onValueChange={setPairId} disabled={pairs.isPending}>
            <SelectTrigger id="cal-pair" aria-label="Calibration pair">
              <SelectValue placeholder="Select pair…" />
            </SelectTrigger>
            <SelectContent>
              {pairList.map((p) => (
                <SelectItem key={p.pair_id} value={p.pair_id} disabled={p.available !== true}>
                  {pairOptionLabel(p)}
                </SelectItem>
              ))}
            </SelectContent>
          </Select>
        </Field>
        <Field label="Objective" description="Score the search improves each run.">
          <SimpleSelect aria-label="Objective" value={objective} onValueChange={setObjective} options={objectiveOptions(catalogue)} />
        </Field>
        <Field label="Algorithm" description={algorithmDescription}>
          <Select value={fields.algorithm} onValueChange={(algorithm) => set({ algorithm })}>
            <SelectTrigger aria-label="Algorithm">
              <span>{algorithmLabel(fields.algorithm)}</span>
            </SelectTrigger>
            <SelectContent>
              <SelectGroup>
                <SelectLabel>Built in</SelectLabel>
                {BUILTIN_ALGORITHMS.map((a) => (
                  <SelectItem key={a.value} value={a.value}>
                    {a.label}
                  </SelectItem>
                ))}
              </SelectGroup>
              <SelectGroup>
                <SelectLabel>{ostrichInstalled ? "Ostrich" : "Ostrich (not installed)"}</SelectLabel>
                {OSTRICH_ALGORITHMS.map((a) => (
                  <SelectItem key={a.value} value={a.value} disabled={!ostrichInstalled}>
                    {a.label}
                  </SelectItem>
                ))}
              </SelectGroup>
            </SelectContent>
          </Select>
        </Field>
        <Field
          label="Iterations"
          htmlFor="cal-iterations"
          description={
            fields.algorithm === "OSTRICH-SCE" && fields.iterations < 100
              ? "Model runs the search may use. SCE-UA plans at least 100, so fewer stops it early."
              : "Model runs the search may use."
          }
        >
          <Input
            id="cal-iterations"
            type="number"
            min={MIN_ITERATIONS}
            max={MAX_ITERATIONS}
            step={100}
            value={Number.isNaN(fields.iterations) ? "" : fields.iterations}
            onChange={(e) => set({ iterations: e.target.value.trim() === "" ? NaN : Number(e.target.value) })}
          />
        </Field>
        {(fields.algorithm === "DDS" || fields.algorithm === "OSTRICH-DDS") && (
          <Field label="Perturbation (r)" htmlFor="cal-r" description="Neighbourhood size for DDS, 0.01 to 1.">
            <Input id="cal-r" type="number" min={0.01} max={1} step={0.01} value={fields.r} onChange={(e) => set({ r: e.target.value })} />
          </Field>
        )}
        {fields.algorithm === "OSTRICH-SCE" && (
          <Field
            label="Complexes"
            htmlFor="cal-complexes"
            description="Groups of parameter sets that evolve separately, 1 to 20. Empty lets Ostrich choose from the number of parameters."
          >
            <Input
              id="cal-complexes"
              type="number"
              min={1}
              max={20}
              step={1}
              placeholder="Automatic"
              value={fields.complexes}
              onChange={(e) => set({ complexes: e.target.value })}
            />
          </Field>
        )}
        {fields.algorithm === "OSTRICH-PSO" && (
          <Field
            label="Swarm size"
            htmlFor="cal-swarm"
            description={`Parameter sets moved together each generation, 4 to 200. Empty uses a fifth of the runs, up to 20 (${swarm}).`}
          >
            <Input
              id="cal-swarm"
              type="number"
              min={4}
              max={200}
              step={1}
              placeholder={`Automatic (${swarm})`}
              value={fields.swarmSize}
              onChange={(e) => set({ swarmSize: e.target.value })}
            />
          </Field>
        )}
        {fields.algorithm === "GA" && (
          <>
            <Field
              label="Population"
              htmlFor="cal-population"
              description={`Parameter sets kept, 4 to 200. Empty sizes it from the parameters (${population}).`}
            >
              <Input
                id="cal-population"
                type="number"
                min={4}
                max={200}
                step={1}
                placeholder={`Automatic (${population})`}
                value={fields.population}
                onChange={(e) => set({ population: e.target.value })}
              />
            </Field>
            <Field label="Crossover" htmlFor="cal-crossover" description="Chance that a new set is bred from two parents rather than copied from one.">
              <Input
                id="cal-crossover"
                type="number"
                min={0}
                max={1}
                step={0.1}
                value={fields.crossover}
                onChange={(e) => set({ crossover: e.target.value })}
              />
            </Field>
            <Field label="Mutation" htmlFor="cal-mutation" description="Chance that each parameter of a new set is perturbed.">
              <Input id="cal-mutation" type="number" min={0} max={1} step={0.05} value={fields.mutation} onChange={(e) => set({ mutation: e.target.value })} />
            </Field>
          </>
        )}
      </FormSection>

      <FormSection
        title="Parameters"
        description={
          parameters.isPending
            ? "Loading project parameters…"
            : rows.length > 0
              ? `${rows.length} selected to tune.`
              : "Pick the parameters the search may change."
        }
      >
        {!parameters.isPending && (
          <ParameterPicker groups={groups} selected={rows.map((r) => r.name)} onToggle={(t) => setRows((r) => toggleParameterRow(r, t.key, t))} />
        )}
      </FormSection>

      {rows.length > 0 && (
        <FormSection title="Bounds" description="Range each parameter may move within, and an optional transform.">
          <div className="grid grid-cols-[minmax(0,1fr)_5.5rem_5.5rem_8.5rem_1.75rem] items-center gap-x-2 gap-y-1.5 text-sm" data-testid="bounds">
            <span className="text-xs text-muted-foreground">Parameter</span>
            <span className="text-xs text-muted-foreground">Min</span>
            <span className="text-xs text-muted-foreground">Max</span>
            <span className="text-xs text-muted-foreground">Transform</span>
            <span />
            {rows.map((r) => {
              const name = parameterKeyLabel(r.name);
              const update = (patch: Partial<ParameterRow>) => setRows((all) => all.map((x) => (x.name === r.name ? { ...x, ...patch } : x)));
              return (
                <React.Fragment key={r.name}>
                  <span className="truncate font-mono text-xs" title={name}>
                    {name}
                  </span>
                  <BoundInput label={`Minimum value for ${name}`} value={r.minValue} onChange={(minValue) => update({ minValue })} />
                  <BoundInput label={`Maximum value for ${name}`} value={r.maxValue} onChange={(maxValue) => update({ maxValue })} />
                  <Select value={r.transform ?? "none"} onValueChange={(v) => update({ transform: v === "none" ? undefined : v })}>
                    <SelectTrigger aria-label={`Transform for ${name}`} className="h-8">
                      <SelectValue />
                    </SelectTrigger>
                    <SelectContent>
                      {TRANSFORM_OPTIONS.map((t) => (
                        <SelectItem key={t.value} value={t.value} disabled={ostrich && t.value !== "none" && t.value !== "log"}>
                          {t.label}
                        </SelectItem>
                      ))}
                    </SelectContent>
                  </Select>
                  <Button variant="ghost" size="icon-xs" aria-label={`Remove ${name}`} onClick={() => setRows((all) => all.filter((x) => x.name !== r.name))}>
                    <X />
                  </Button>
                </React.Fragment>
              );
            })}
          </div>
        </FormSection>
      )}

      <Footer hint={hint}>
        <Button size="sm" onClick={start} disabled={!ready || starting}>
          {starting ? <LoaderCircle className="animate-spin" /> : <Play />}
          {starting ? "Starting…" : "Start calibration"}
        </Button>
      </Footer>
    </div>
  );
}
