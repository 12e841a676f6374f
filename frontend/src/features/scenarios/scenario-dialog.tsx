// The new-scenario dialog, also used to edit a stored scenario: six kinds of
// change, checked before anything is sent, saved as one scenario (or the runs
// of a stress test, or the members of an ensemble).
import type { CreateAnswer } from "@/api";
import { useQuery } from "@tanstack/react-query";
import { ChevronDown } from "lucide-react";
import * as React from "react";
import { calibrationQueries, describeApiError, scenarioQueries, scenariosApi } from "@/api";
import { useNotify } from "@/components/feedback/notify";
import { useModelFacts } from "@/hooks/model-facts";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Button } from "@/components/ui/button";
import { Checkbox } from "@/components/ui/checkbox";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Input } from "@/components/ui/input";
import { Select, SelectContent, SelectItem, SelectTrigger, SelectValue, SimpleSelect } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { Textarea } from "@/components/ui/textarea";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { SettingRow, SettingsSection } from "@/components/settings-layout";
import { isObject, MINUS, parseNumberList, precipitationChangeLabel, temperatureChangeLabel, type ScenarioView } from "./scenario-labels";
import {
  buildScenarioParameters,
  checkScenarioForm,
  defaultLandUseTargets,
  FALLBACK_PARAMETERS,
  FORM_KINDS,
  formFromScenario,
  gridLine,
  gridSummary,
  GRID_PRECIPITATION,
  GRID_TEMPERATURES,
  landUseClasses,
  newFlowRow,
  newScenarioForm,
  readMembers,
  resetAfterCreate,
  suggestedRanges,
  type FieldErrors,
  type FormKind,
  type LandUseTargets,
  type ProjectParameter,
  type ScenarioForm,
} from "./scenario-form";
import { InputsPanel, MONTHS, numberInput, PanelError, ParametersPanel, WaterUsePanel, type Patch } from "./dialog-panels";

const FACT_KINDS: readonly FormKind[] = ["climate_change", "water_use", "inputs", "land_use"];
const APPLY_KINDS: readonly FormKind[] = ["climate_change", "land_use", "parameters", "parameter_sensitivity"];
const shown = (x: number) => (Number.isFinite(x) ? String(x) : "");
const signedPercent = (x: number) => `${x > 0 ? "+" : x < 0 ? MINUS : ""}${Math.abs(x)}%`;

function Described({ text, error }: { text: React.ReactNode; error?: string }) {
  return error ? <span className="text-destructive">{error}</span> : <>{text}</>;
}

function NumberBox({
  id,
  value,
  onChange,
  step,
  min,
  max,
}: {
  id: string;
  value: number;
  onChange: (v: number) => void;
  step: number;
  min?: number;
  max?: number;
}) {
  return (
    <Input
      id={id}
      type="number"
      className="w-28 tabular-nums"
      step={step}
      min={min}
      max={max}
      value={shown(value)}
      onChange={(e) => onChange(numberInput(e.target.value))}
    />
  );
}

// ---------------------------------------------------------------------------
// Climate

const CLIMATE_PRESETS: { label: string; apply: Partial<ScenarioForm> }[] = [
  { label: "Mild (+1.5 °C, +5 % precipitation)", apply: { climateMode: "yearly", temperature: 1.5, precipitation: 1.05 } },
  { label: "Moderate (+2.5 °C, −5 % precipitation)", apply: { climateMode: "yearly", temperature: 2.5, precipitation: 0.95 } },
  { label: "Strong (+4.5 °C, −15 % precipitation)", apply: { climateMode: "yearly", temperature: 4.5, precipitation: 0.85 } },
  {
    label: "Stress test: 0 to +4 °C × −20 to +20 % precipitation",
    apply: { climateMode: "grid", gridTemperatures: GRID_TEMPERATURES, gridPrecipitation: GRID_PRECIPITATION },
  },
  {
    label: "Wetter winters, drier summers (by month)",
    apply: {
      climateMode: "monthly",
      monthlyTemperature: [2.5, 2.5, 2, 1.5, 1.5, 2, 2.5, 2.5, 2, 1.5, 2, 2.5],
      monthlyPrecipitation: [1.12, 1.1, 1.08, 1.05, 1, 0.92, 0.85, 0.85, 0.95, 1.05, 1.1, 1.12],
    },
  },
];

const MODE_TEXT = {
  yearly: "The same change on every day of the year.",
  monthly: "A change for each calendar month, as climate projections usually give them.",
  grid: "A stress test: one run for each pair of a temperature change and a precipitation factor, to see how far the climate can shift before flows change too much.",
};

function Presets({ items, onPick }: { items: { label: string }[]; onPick: (i: number) => void }) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button size="xs" variant="outline">
          Presets
          <ChevronDown />
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="end">
        {items.map((p, i) => (
          <DropdownMenuItem key={p.label} onSelect={() => onPick(i)}>
            {p.label}
          </DropdownMenuItem>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

function ClimatePanel({
  form,
  patch,
  errors,
  editing,
  normals,
  tb0,
}: {
  form: ScenarioForm;
  patch: Patch;
  errors: FieldErrors;
  editing: boolean;
  normals: boolean;
  tb0: boolean;
}) {
  const t = form.temperature;
  const p = form.precipitation;
  const pet = form.pet;
  const tempText = t === 0 ? "No change. Added to every day’s temperature." : `${t > 0 ? "+" : ""}${t} °C added to every day.`;
  const precText =
    p === 1
      ? "No change. 1.1 adds 10%, 0.9 removes 10%."
      : p > 1
        ? `${((p - 1) * 100).toFixed(0)}% more precipitation.`
        : `${((1 - p) * 100).toFixed(0)}% less precipitation.`;
  const petText =
    pet === 1
      ? "Scales potential evapotranspiration forcing and monthly average evaporation. 1 leaves them; warming may already raise evaporation in the model."
      : `${pet > 1 ? "+" : MINUS}${(Math.abs(pet - 1) * 100).toFixed(0)}% potential evapotranspiration, on top of any change from warming.`;
  const tList = parseNumberList(form.gridTemperatures);
  const pList = parseNumberList(form.gridPrecipitation);
  const setMode = (m: string) => {
    if (m === "monthly" && form.climateMode === "yearly") {
      patch({
        climateMode: "monthly",
        monthlyTemperature: Array(12).fill(Number.isFinite(t) ? t : 0),
        monthlyPrecipitation: Array(12).fill(Number.isFinite(p) ? p : 1),
      });
    } else patch({ climateMode: m as ScenarioForm["climateMode"] });
  };
  const modes = [
    { value: "yearly", label: "Same every month" },
    { value: "monthly", label: "By month" },
    ...(editing ? [] : [{ value: "grid", label: "Stress test grid" }]),
  ];
  return (
    <SettingsSection
      title="Climate change"
      description="Shift temperature and scale precipitation over the whole simulation (delta method). Use changes from a climate projection for your basin; the presets are illustrative."
      actions={<Presets items={CLIMATE_PRESETS} onPick={(i) => patch(CLIMATE_PRESETS[i].apply)} />}
    >
      {tb0 && (
        <Alert variant="warning">
          <AlertDescription>
            This model reads its forcing from .tb0 files (:EnsimTimeSeries), which a climate change can’t adjust: its runs would fail.
          </AlertDescription>
        </Alert>
      )}
      <SettingRow label="Change" description={MODE_TEXT[form.climateMode]}>
        <SegmentedControl aria-label="Change" value={form.climateMode} onValueChange={setMode} options={modes} />
      </SettingRow>
      {form.climateMode === "yearly" && (
        <>
          <SettingRow label="Temperature change" htmlFor="temperature" description={<Described text={tempText} error={errors.temperature} />}>
            <NumberBox id="temperature" value={t} step={0.5} min={-10} max={10} onChange={(v) => patch({ temperature: v })} />
          </SettingRow>
          <SettingRow label="Precipitation factor" htmlFor="precipitation" description={<Described text={precText} error={errors.precipitation} />}>
            <NumberBox id="precipitation" value={p} step={0.1} min={0.5} max={2} onChange={(v) => patch({ precipitation: v })} />
          </SettingRow>
        </>
      )}
      {form.climateMode === "monthly" && (
        <div className="flex flex-col gap-2 px-3 py-2.5">
          <table className="text-sm">
            <thead>
              <tr className="text-left text-xs text-muted-foreground">
                <th className="font-medium">Month</th>
                <th className="font-medium">Temperature (°C)</th>
                <th className="font-medium">Precipitation factor</th>
              </tr>
            </thead>
            <tbody>
              {MONTHS.map((m, i) => (
                <tr key={m}>
                  <td className="pr-3">{m}</td>
                  <td className="py-0.5 pr-3">
                    <Input
                      type="number"
                      step={0.1}
                      aria-label={`${m} temperature`}
                      className="w-28"
                      value={shown(form.monthlyTemperature[i])}
                      onChange={(e) => patch({ monthlyTemperature: form.monthlyTemperature.map((x, k) => (k === i ? numberInput(e.target.value) : x)) })}
                    />
                  </td>
                  <td className="py-0.5">
                    <Input
                      type="number"
                      step={0.01}
                      aria-label={`${m} precipitation`}
                      className="w-28"
                      value={shown(form.monthlyPrecipitation[i])}
                      onChange={(e) => patch({ monthlyPrecipitation: form.monthlyPrecipitation.map((x, k) => (k === i ? numberInput(e.target.value) : x)) })}
                    />
                  </td>
                </tr>
              ))}
            </tbody>
          </table>
          <p className="text-xs text-muted-foreground">
            <Described text="Temperature is added to each day in that month; precipitation is multiplied (1.1 adds 10%)." error={errors.monthly} />
          </p>
        </div>
      )}
      {form.climateMode === "grid" && (
        <>
          <SettingRow
            label="Temperature changes"
            htmlFor="grid-temperatures"
            description={tList ? `${tList.map(temperatureChangeLabel).join(", ")}.` : "Numbers in °C, separated by commas."}
          >
            <Input
              id="grid-temperatures"
              className="w-56"
              placeholder={GRID_TEMPERATURES}
              value={form.gridTemperatures}
              onChange={(e) => patch({ gridTemperatures: e.target.value })}
            />
          </SettingRow>
          <SettingRow
            label="Precipitation factors"
            htmlFor="grid-precipitation"
            description={pList ? `${pList.map(precipitationChangeLabel).join(", ")}.` : "1.1 adds 10%, 0.9 removes 10%."}
          >
            <Input
              id="grid-precipitation"
              className="w-56"
              placeholder={GRID_PRECIPITATION}
              value={form.gridPrecipitation}
              onChange={(e) => patch({ gridPrecipitation: e.target.value })}
            />
          </SettingRow>
          <p className="px-3 py-2 text-xs text-muted-foreground" data-testid="grid-line">
            <Described text={gridLine(gridSummary(form.gridTemperatures, form.gridPrecipitation))} error={errors.grid} />
          </p>
        </>
      )}
      <SettingRow label="Evaporation factor" htmlFor="pet" description={<Described text={petText} error={errors.evaporation} />}>
        <NumberBox id="pet" value={pet} step={0.05} min={0.5} max={2} onChange={(v) => patch({ pet: v })} />
      </SettingRow>
      {normals && (
        <SettingRow
          label="Monthly temperature normals"
          htmlFor="shift-normals"
          description={
            form.shiftNormals
              ? "The gauges’ :MonthlyAveTemperature (and min/max) values move with the temperature change. With PET_FROMMONTHLY, evaporation then changes only through the evaporation factor."
              : "Left as they are. With PET_FROMMONTHLY, Raven raises evaporation with the gap between each day’s temperature and the monthly normal, up to twice the normal, so warming can sharply cut flow."
          }
        >
          <label className="flex items-center gap-2 text-sm">
            <Checkbox id="shift-normals" checked={form.shiftNormals} onCheckedChange={(v) => patch({ shiftNormals: v === true })} />
            Shift them too
          </label>
        </SettingRow>
      )}
      <SettingRow label="Projection start year" htmlFor="start-year" description="A label saved with the scenario. The change applies to every year simulated.">
        <NumberBox id="start-year" value={form.startYear} step={1} min={2025} max={2100} onChange={(v) => patch({ startYear: Math.round(v) })} />
      </SettingRow>
      <SettingRow label="Projection end year" htmlFor="end-year">
        <NumberBox id="end-year" value={form.endYear} step={1} min={2025} max={2100} onChange={(v) => patch({ endYear: Math.round(v) })} />
      </SettingRow>
    </SettingsSection>
  );
}

// ---------------------------------------------------------------------------
// Land use

const LAND_PRESETS: { label: string; values: [number, number, number] }[] = [
  { label: "Urban development", values: [30, 20, 10] },
  { label: "Agricultural expansion", values: [0, 0, 30] },
  { label: "Reforestation", values: [-20, -40, -10] },
  { label: "No change", values: [0, 0, 0] },
];

function TargetSelect({ label, value, classes, onChange }: { label: string; value: string; classes: string[]; onChange: (v: string) => void }) {
  if (classes.length === 0) return null;
  return (
    <Select value={value === "" ? undefined : value} onValueChange={onChange}>
      <SelectTrigger className="w-44" aria-label={label}>
        <SelectValue placeholder="Target class" />
      </SelectTrigger>
      <SelectContent>
        {classes.map((c) => (
          <SelectItem key={c} value={c}>
            {c}
          </SelectItem>
        ))}
      </SelectContent>
    </Select>
  );
}

function LandUsePanel({ form, patch, error, classes }: { form: ScenarioForm; patch: Patch; error?: string; classes: string[] }) {
  const slider = (id: string, label: string, description: string, value: number, set: (v: number) => void, target: keyof LandUseTargets) => (
    <SettingRow label={label} description={description}>
      <Slider className="w-44" min={-50} max={50} step={5} value={[value]} onValueChange={([v]) => set(v)} aria-label={label} id={id} />
      <span className="w-12 text-right text-sm tabular-nums">{signedPercent(value)}</span>
      <TargetSelect
        label={`${label} target class`}
        value={form.targets[target]}
        classes={classes}
        onChange={(v) => patch({ targets: { ...form.targets, [target]: v } })}
      />
    </SettingRow>
  );
  return (
    <>
      <SettingsSection
        title="Land use change"
        description="Reassigns a share of HRUs between land-cover classes in the project RVH."
        actions={
          <Presets
            items={LAND_PRESETS}
            onPick={(i) => patch({ urbanization: LAND_PRESETS[i].values[0], deforestation: LAND_PRESETS[i].values[1], agriculture: LAND_PRESETS[i].values[2] })}
          />
        }
      >
        {slider("urban", "Urban area", "Negative is more rural.", form.urbanization, (v) => patch({ urbanization: v }), "urbanization")}
        {slider("forest", "Forest cover", "Negative is deforestation.", -form.deforestation, (v) => patch({ deforestation: -v }), "deforestation")}
        {slider("agriculture", "Agriculture", "Share of agricultural HRUs.", form.agriculture, (v) => patch({ agriculture: v }), "agriculture")}
      </SettingsSection>
      {error && (
        <Alert variant="destructive">
          <AlertDescription>{error}</AlertDescription>
        </Alert>
      )}
    </>
  );
}

// ---------------------------------------------------------------------------
// Ensemble

function EnsemblePanel({
  form,
  patch,
  parameters,
  loading,
  fallback,
  error,
}: {
  form: ScenarioForm;
  patch: Patch;
  parameters: string[];
  loading: boolean;
  fallback: boolean;
  error?: string;
}) {
  const [membersText, setMembersText] = React.useState(String(form.members));
  React.useEffect(() => setMembersText(String(form.members)), [form.members]);
  const chosen = form.ensembleParameters;
  const toggle = (name: string, on: boolean) => {
    if (on) patch({ ensembleParameters: [...chosen, name], ranges: { ...form.ranges, [name]: form.ranges[name] ?? [0.8, 1.2] } });
    else {
      const ranges = { ...form.ranges };
      delete ranges[name];
      patch({ ensembleParameters: chosen.filter((x) => x !== name), ranges });
    }
  };
  return (
    <>
      <SettingsSection title="Parameter ensemble" description="Latin hypercube samples over multiplier ranges. Run the members together from Batch.">
        <SettingRow label="Members" description="2 to 20 members." htmlFor="members">
          <Input
            id="members"
            className="w-24"
            value={membersText}
            onChange={(e) => setMembersText(e.target.value)}
            onBlur={() => patch({ members: readMembers(membersText) })}
          />
        </SettingRow>
      </SettingsSection>
      <SettingsSection
        title="Parameters to vary"
        description={
          loading
            ? "Loading parameters from the project…"
            : fallback
              ? "Could not read the project RVP, so common Raven names are shown."
              : `${chosen.length} of ${parameters.length} selected. Ranges are multipliers of the current value.`
        }
      >
        {loading ? (
          <p className="px-3 py-2 text-sm text-muted-foreground">Loading…</p>
        ) : (
          parameters.map((name) => {
            const on = chosen.includes(name);
            const r = form.ranges[name];
            return (
              <div key={name} className="flex flex-wrap items-center gap-2 px-3 py-1.5 text-sm">
                <Checkbox checked={on} onCheckedChange={(v) => toggle(name, v === true)} aria-label={`Vary ${name}`} />
                <span className="font-mono">{name}</span>
                {on && r && (
                  <span className="ml-auto flex items-center gap-1.5">
                    <Input
                      type="number"
                      step={0.1}
                      className="w-20"
                      aria-label={`${name} minimum`}
                      value={shown(r[0])}
                      onChange={(e) => patch({ ranges: { ...form.ranges, [name]: [numberInput(e.target.value), r[1]] } })}
                    />
                    to
                    <Input
                      type="number"
                      step={0.1}
                      className="w-20"
                      aria-label={`${name} maximum`}
                      value={shown(r[1])}
                      onChange={(e) => patch({ ranges: { ...form.ranges, [name]: [r[0], numberInput(e.target.value)] } })}
                    />
                  </span>
                )}
              </div>
            );
          })
        )}
      </SettingsSection>
      <PanelError message={error} />
    </>
  );
}

// ---------------------------------------------------------------------------
// The dialog

const NO_PARAMETERS: ProjectParameter[] = [];

export function ScenarioDialog({
  projectId,
  open,
  onOpenChange,
  editing = null,
  onScenarioCreated,
  onScenarioUpdated,
}: {
  projectId: string;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  editing?: ScenarioView | null;
  onScenarioCreated?: (answer: CreateAnswer) => void;
  onScenarioUpdated?: () => void;
}) {
  const notify = useNotify();
  const [form, setForm] = React.useState<ScenarioForm>(newScenarioForm);
  const [errors, setErrors] = React.useState<FieldErrors>({});
  const [general, setGeneral] = React.useState<string | null>(null);
  const [saving, setSaving] = React.useState(false);
  const patch = React.useCallback<Patch>((p) => setForm((f) => ({ ...f, ...p })), []);

  React.useEffect(() => {
    if (open && editing) {
      setForm((f) => formFromScenario(editing, f));
      setErrors({});
      setGeneral(null);
    }
  }, [open, editing]);

  const facts = useQuery({ ...scenarioQueries.modelInputs(projectId), enabled: open && FACT_KINDS.includes(form.kind) });
  const factData = isObject(facts.data) ? facts.data : undefined;
  const params = useQuery({ ...calibrationQueries.rvpParameters(projectId), enabled: open, staleTime: 60_000 });
  const projectParams = params.data ?? NO_PARAMETERS;
  const fallback = params.isError || (params.isSuccess && projectParams.length === 0);
  const parameterList = React.useMemo(
    () =>
      projectParams.length > 0
        ? projectParams.map((p) => ({ name: p.name, current: p.current_value ?? undefined }))
        : FALLBACK_PARAMETERS.map((name) => ({ name })),
    [projectParams],
  );

  // Suggested ensemble ranges, once the project's parameters are known.
  React.useEffect(() => {
    if (projectParams.length > 0) setForm((f) => ({ ...f, ranges: suggestedRanges(projectParams, f.ranges) }));
  }, [projectParams]);

  // Land-use targets: the class of the kind each change goes to, until the user picks another.
  const classes = React.useMemo(() => landUseClasses(factData), [factData]);
  React.useEffect(() => {
    if (classes.length === 0) return;
    const d = defaultLandUseTargets(classes);
    setForm((f) => ({
      ...f,
      targets: {
        urbanization: f.targets.urbanization || d.urbanization,
        deforestation: f.targets.deforestation || d.deforestation,
        agriculture: f.targets.agriculture || d.agriculture,
      },
    }));
  }, [classes]);

  // A new water-use scenario starts with one withdrawal row once the model's subbasins are here.
  const modelFacts = useModelFacts(projectId, open && form.kind === "water_use");
  const subbasins = React.useMemo(
    () => (modelFacts.data?.subbasins ?? []).map((s) => ({ id: String(s.id), name: s.name, gauged: s.gauged })),
    [modelFacts.data],
  );
  const factsHere = modelFacts.isSuccess || modelFacts.isError;
  React.useEffect(() => {
    if (!editing && form.kind === "water_use" && factsHere && form.withdrawals.length === 0) {
      setForm((f) => (f.withdrawals.length === 0 ? { ...f, withdrawals: [newFlowRow(subbasins.length === 1 ? subbasins[0].id : "")] } : f));
    }
  }, [editing, form.kind, factsHere, form.withdrawals.length, subbasins]);

  const isEdit = editing !== null;
  const grid = form.kind === "climate_change" && form.climateMode === "grid" && !isEdit;
  const nameBlank = form.name.trim() === "";

  const uploadFiles = async (scenarioId: string): Promise<string[]> => {
    if (form.kind !== "inputs") return [];
    if (editing) {
      const kept = new Set(form.replacements.map((r) => r.target));
      const stored = isObject(editing.parameters) && Array.isArray(editing.parameters.replace_files) ? editing.parameters.replace_files : [];
      for (const r of stored) if (isObject(r) && typeof r.target === "string" && !kept.has(r.target)) await scenariosApi.removeFile(scenarioId, r.target);
    }
    const warnings: string[] = [];
    for (const r of form.replacements) {
      if (!r.file) continue;
      const answer = await scenariosApi.uploadFile(scenarioId, r.target, r.file);
      const base = r.target.slice(r.target.lastIndexOf("/") + 1);
      if (Array.isArray(answer?.warnings)) for (const w of answer.warnings) warnings.push(`${base}: ${String(w)}`);
    }
    return warnings;
  };

  const check = (): boolean => {
    const e = checkScenarioForm(form.kind === "climate_change" && isEdit && form.climateMode === "grid" ? { ...form, climateMode: "yearly" } : form);
    setErrors(e);
    return Object.keys(e).length === 0;
  };

  const save = async (apply: boolean) => {
    if (!check()) return;
    setSaving(true);
    setGeneral(null);
    const parameters = buildScenarioParameters(form);
    try {
      if (editing) {
        try {
          await scenariosApi.update(editing.id, { name: form.name.trim(), description: form.description, parameters });
          const warnings = await uploadFiles(editing.id);
          notify.success("Scenario updated", "Its earlier results were cleared. Run it again to see the new ones.");
          if (warnings.length > 0) notify.warning("Check the replacement files", warnings.join(" "));
          onScenarioUpdated?.();
          onOpenChange(false);
        } catch (e) {
          notify.error("Could not update the scenario", describeApiError(e));
        }
        return;
      }
      try {
        const answer = await scenariosApi.create({
          name: form.name,
          description: form.description,
          scenario_type: form.kind,
          parameters,
          base_project_id: projectId,
        });
        const warnings = await uploadFiles(answer.id);
        if (warnings.length > 0) notify.warning("Check the replacement files", warnings.join(" "));
        const members = Array.isArray(answer.ensemble_member_ids) && answer.ensemble_member_ids.length > 0 ? answer.ensemble_member_ids : [answer.id];
        let applyMessage: string | undefined;
        if (apply && members.length === 1) {
          const applied = await scenariosApi.apply(members[0], projectId);
          applyMessage = typeof applied?.message === "string" ? applied.message : undefined;
        }
        onScenarioCreated?.(answer);
        setForm(resetAfterCreate(form));
        setErrors({});
        const count = answer.ensemble_member_count ?? 1;
        if (apply) {
          if (members.length > 1)
            notify.success(`Created ${members.length} ensemble members`, "Members are ready — run them from the Batch tab (isolated workspaces).");
          else notify.success("Scenario applied", applyMessage ?? "Scenario saved and applied to the project");
        } else if (answer.stress_group) {
          notify.success(
            `Created a stress test of ${count} runs`,
            "They’re selected below. Run them as a batch, then see the surface under Scenarios → Stress test.",
          );
        } else if (count > 1) {
          notify.success(`Created ${count} ensemble members`, "Latin Hypercube members are ready for batch runs.");
        } else {
          notify.success("Scenario created", "Your scenario was saved successfully");
        }
        onOpenChange(false);
      } catch (e) {
        notify.error(apply ? "Failed to save and apply" : "Failed to create scenario", describeApiError(e));
        setGeneral(apply ? "Failed to save and apply scenario. Please try again." : "Failed to create scenario. Please try again.");
      }
    } finally {
      setSaving(false);
    }
  };

  const kindInfo = FORM_KINDS.find((k) => k.value === form.kind)!;
  const kindOptions = FORM_KINDS.map((k) => ({ value: k.value, label: k.label }));

  return (
    <Dialog open={open} onOpenChange={(o) => !saving && onOpenChange(o)}>
      <DialogContent variant="sectioned" className="max-h-[90vh] max-w-[46rem] sm:max-w-[46rem]" data-testid="scenario-dialog">
        <DialogHeader>
          <DialogTitle>{isEdit ? "Edit scenario" : "New scenario"}</DialogTitle>
          <DialogDescription>
            {isEdit
              ? "Changing its settings clears its earlier results; run it again afterwards."
              : "A climate, land use or parameter variation of the model, to run and compare with the baseline."}
          </DialogDescription>
        </DialogHeader>
        <DialogBody className="flex flex-col gap-5">
          <SettingsSection title="Scenario">
            <SettingRow label="Name" htmlFor="scenario-name" description={errors.name ? <span className="text-destructive">{errors.name}</span> : undefined}>
              <Input
                id="scenario-name"
                className="w-72"
                placeholder="e.g. RCP 4.5 mid-century"
                value={form.name}
                onChange={(e) => patch({ name: e.target.value })}
              />
            </SettingRow>
            <SettingRow label="Description" htmlFor="scenario-description" description="Optional.">
              <Textarea
                id="scenario-description"
                className="w-72"
                rows={2}
                placeholder="Brief description"
                value={form.description}
                onChange={(e) => patch({ description: e.target.value })}
              />
            </SettingRow>
            <SettingRow label="Type" description={kindInfo.description}>
              <SimpleSelect
                aria-label="Type"
                className="w-72"
                value={form.kind}
                disabled={isEdit}
                onValueChange={(v) => patch({ kind: v as FormKind })}
                options={kindOptions}
              />
            </SettingRow>
          </SettingsSection>
          {form.kind === "climate_change" && (
            <ClimatePanel
              form={form}
              patch={patch}
              errors={errors}
              editing={isEdit}
              normals={factData?.temperature_normals === true}
              tb0={factData?.tb0_forcing === true}
            />
          )}
          {form.kind === "land_use" && <LandUsePanel form={form} patch={patch} error={errors.land_use} classes={classes.map((c) => c.name)} />}
          {form.kind === "parameters" && (
            <ParametersPanel
              projectId={projectId}
              open={open}
              parameters={parameterList}
              loading={params.isPending}
              form={form}
              patch={patch}
              error={errors.parameters}
            />
          )}
          {form.kind === "water_use" && (
            <WaterUsePanel subbasins={subbasins} keepOneWithdrawal={!isEdit && factsHere} form={form} patch={patch} error={errors.water_use} />
          )}
          {form.kind === "inputs" && (
            <InputsPanel projectId={projectId} facts={factData} loading={facts.isPending} form={form} patch={patch} error={errors.inputs} />
          )}
          {form.kind === "parameter_sensitivity" && (
            <EnsemblePanel
              form={form}
              patch={patch}
              parameters={parameterList.map((p) => p.name)}
              loading={params.isPending}
              fallback={fallback}
              error={errors.ensemble}
            />
          )}
          {general && (
            <Alert variant="destructive">
              <AlertDescription>{general}</AlertDescription>
            </Alert>
          )}
        </DialogBody>
        <DialogFooter variant="band">
          <Button size="sm" variant="ghost" disabled={saving} onClick={() => onOpenChange(false)}>
            Cancel
          </Button>
          {!isEdit && APPLY_KINDS.includes(form.kind) && (
            <Button size="sm" variant="outline" disabled={saving || nameBlank || grid} onClick={() => void save(true)}>
              Save and apply
            </Button>
          )}
          <Button size="sm" disabled={saving || nameBlank} onClick={() => void save(false)}>
            {saving ? "Saving…" : isEdit ? "Save changes" : grid ? "Create runs" : "Save scenario"}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}

export type { CreateAnswer };
