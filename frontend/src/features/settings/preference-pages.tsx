// The preference pages of the Settings dialog: General, This project,
// Simulation, Visualization, Data formats, Editor and Notifications. Every edit
// goes into the dialog's working copy and waits for "Save changes".
import { Download, RotateCcw, Upload } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { SimpleSelect } from "@/components/ui/select";
import { Spinner } from "@/components/ui/spinner";
import { Switch } from "@/components/ui/switch";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { normalizeResultChartKind, RESULT_CHART_KINDS } from "@/lib/formats";
import { DEFAULT_PREFERENCES } from "@/lib/preferences";
import { MODEL_TYPES } from "@/lib/project-list";
import { switchOn, SYNTAX_TOKENS, syntaxContrastNote } from "@/lib/settings-values";
import { isPlainObject } from "@/lib/storage";
import { useSettingsEdit } from "./settings-context";
import { NumberField, SettingRow, SettingsSection, SwitchRow } from "@/components/settings-layout";

const CHART_KINDS = RESULT_CHART_KINDS.map((k) => ({ value: k.id, label: k.label }));
const DATE_FORMATS = ["YYYY-MM-DD", "DD/MM/YYYY", "MM/DD/YYYY", "YYYY/MM/DD"].map((v) => ({ value: v, label: v }));
const TIMESTAMP_FORMATS = [
  { value: "24h", label: "24-hour" },
  { value: "12h", label: "12-hour" },
];

function sectionOf(o: unknown, key: string): Record<string, unknown> {
  const v = isPlainObject(o) ? o[key] : undefined;
  return isPlainObject(v) ? v : {};
}

const num = (v: unknown, fallback: number) => (typeof v === "number" && Number.isFinite(v) ? v : fallback);
const text = (v: unknown, fallback: string) => (typeof v === "string" && v !== "" ? v : fallback);

function ResetButton({ section }: { section: string }) {
  const { resetSection } = useSettingsEdit();
  return (
    <Button variant="ghost" size="xs" onClick={() => resetSection(section)}>
      <RotateCcw />
      Reset
    </Button>
  );
}

/** The rows of one section of the working copy. */
function useSection(section: string) {
  const { prefs, setPref } = useSettingsEdit();
  const values = sectionOf(prefs, section);
  return { values, set: (key: string, value: unknown) => setPref(section, key, value) };
}

export function GeneralPage({ onExport, onImport, importing }: { onExport: () => void; onImport: () => void; importing: boolean }) {
  const { prefs, setPref, serverDefaults } = useSettingsEdit();
  const reset = () => {
    const server = serverDefaults?.preferences.default_model_type;
    setPref(null, "default_model_type", text(server, text(DEFAULT_PREFERENCES.default_model_type, "custom")));
  };
  return (
    <SettingsSection
      title="Application"
      description="Settings file and defaults for new projects"
      actions={
        <>
          <Button variant="ghost" size="xs" onClick={onExport}>
            <Download />
            Export
          </Button>
          <Button variant="ghost" size="xs" disabled={importing} onClick={onImport}>
            {importing ? <Spinner className="size-3.5" /> : <Upload />}
            Import
          </Button>
          <Button variant="ghost" size="xs" onClick={reset}>
            <RotateCcw />
            Reset
          </Button>
        </>
      }
    >
      <SettingRow label="Default model type" description="Pre-selected when you create a project." htmlFor="default-model-type">
        <SimpleSelect
          id="default-model-type"
          className="w-52"
          value={text(prefs.default_model_type, "custom")}
          onValueChange={(v) => setPref(null, "default_model_type", v)}
          options={MODEL_TYPES}
        />
      </SettingRow>
    </SettingsSection>
  );
}

export function ProjectPage() {
  const { prefs, project } = useSettingsEdit();
  const globalViz = sectionOf(prefs, "visualization");
  const globalFmt = sectionOf(prefs, "data_formats");
  const viz = sectionOf(project.prefs, "visualization");
  const fmt = sectionOf(project.prefs, "data_formats");
  return (
    <SettingsSection
      title={project.name ? `Overrides for ${project.name}` : "Project overrides"}
      description="Chart and format settings for this project only. Global defaults stay unchanged."
      actions={
        project.uses && (
          <Button variant="ghost" size="xs" disabled={project.clearing} onClick={project.clear}>
            {project.clearing ? <Spinner className="size-3.5" /> : <RotateCcw />}
            Clear overrides
          </Button>
        )
      }
    >
      <SwitchRow
        id="use-project-overrides"
        label="Use project overrides"
        description="When enabled, the settings below apply only to this project"
        checked={project.uses}
        onCheckedChange={project.setUses}
      />
      {project.uses && (
        <>
          <SettingRow label="First chart" htmlFor="project-first-chart">
            <SimpleSelect
              id="project-first-chart"
              className="w-44"
              value={normalizeResultChartKind(viz.default_chart_type ?? globalViz.default_chart_type)}
              onValueChange={(v) => project.set("visualization", "default_chart_type", v)}
              options={CHART_KINDS}
            />
          </SettingRow>
          <SettingRow label="Number precision" htmlFor="project-precision">
            <NumberField
              id="project-precision"
              min={0}
              max={12}
              value={num(fmt.number_precision ?? globalFmt.number_precision, 4)}
              onChange={(v) => project.set("data_formats", "number_precision", v)}
            />
          </SettingRow>
          <SettingRow label="Date format" htmlFor="project-date-format">
            <SimpleSelect
              id="project-date-format"
              className="w-44"
              value={text(fmt.date_format ?? globalFmt.date_format, "YYYY-MM-DD")}
              onValueChange={(v) => project.set("data_formats", "date_format", v)}
              options={DATE_FORMATS}
            />
          </SettingRow>
          <SettingRow label="Timestamp format" htmlFor="project-timestamp-format">
            <SimpleSelect
              id="project-timestamp-format"
              className="w-44"
              value={text(fmt.timestamp_format ?? globalFmt.timestamp_format, "24h")}
              onValueChange={(v) => project.set("data_formats", "timestamp_format", v)}
              options={TIMESTAMP_FORMATS}
            />
          </SettingRow>
        </>
      )}
    </SettingsSection>
  );
}

const CALENDARS = [
  { value: "gregorian", label: "Gregorian" },
  { value: "proleptic_gregorian", label: "Proleptic Gregorian" },
  { value: "365_day", label: "365-day (no leap)" },
  { value: "360_day", label: "360-day" },
  { value: "julian", label: "Julian" },
];

function SimulationPage() {
  const { values: v, set } = useSection("simulation");
  const calendar = v.calendar === undefined || v.calendar === "standard" ? "gregorian" : String(v.calendar);
  return (
    <SettingsSection title="Simulation" description="Run and execution defaults" actions={<ResetButton section="simulation" />}>
      <SwitchRow
        id="auto-open-results"
        label="Open Results after a run"
        description="Off by default so you can review the run log or start another run."
        checked={switchOn(v.auto_open_results, false)}
        onCheckedChange={(c) => set("auto_open_results", c)}
      />
      <SettingRow label="Max parallel runs" description="Number of concurrent simulation runs" htmlFor="max-parallel-runs">
        <NumberField id="max-parallel-runs" min={1} max={32} value={num(v.max_parallel_runs, 1)} onChange={(n) => set("max_parallel_runs", n)} />
      </SettingRow>
      <SettingRow
        label="Run time limit"
        description="Minutes a single Raven run may take before it is stopped, including runs in calibrations, sensitivity analyses and scenarios. 0 means no limit."
        htmlFor="run-time-limit"
      >
        <NumberField
          id="run-time-limit"
          min={0}
          max={1440}
          step={5}
          value={num(v.run_time_limit_minutes, 0)}
          onChange={(n) => set("run_time_limit_minutes", Math.max(0, n))}
        />
      </SettingRow>
      <SettingRow label="Calendar" description="Default calendar for new or empty RVI files" htmlFor="calendar">
        <SimpleSelect id="calendar" className="w-52" value={calendar} onValueChange={(c) => set("calendar", c)} options={CALENDARS} />
      </SettingRow>
    </SettingsSection>
  );
}

const CURVES = [
  { value: "monotone", label: "Smooth" },
  { value: "linear", label: "Linear" },
  { value: "step", label: "Step" },
  { value: "stepBefore", label: "Step before" },
  { value: "stepAfter", label: "Step after" },
];

function VisualizationPage() {
  const { values: v, set } = useSection("visualization");
  return (
    <SettingsSection title="Visualization" description="Charts and results display" actions={<ResetButton section="visualization" />}>
      <SettingRow label="First chart" description="The chart Results shows when you open it" htmlFor="first-chart">
        <SimpleSelect
          id="first-chart"
          className="w-44"
          value={normalizeResultChartKind(v.default_chart_type)}
          onValueChange={(c) => set("default_chart_type", c)}
          options={CHART_KINDS}
        />
      </SettingRow>
      <SwitchRow
        id="show-grid"
        label="Show grid lines"
        description="Display grid lines on charts"
        checked={switchOn(v.show_grid, true)}
        onCheckedChange={(c) => set("show_grid", c)}
      />
      <SwitchRow
        id="show-legend"
        label="Show legend"
        description="Display legend on charts"
        checked={switchOn(v.show_legend, true)}
        onCheckedChange={(c) => set("show_legend", c)}
      />
      <SettingRow label="Line thickness" description="Stroke width for hydrograph and time-series lines" htmlFor="line-thickness">
        <NumberField id="line-thickness" min={1} max={8} step={0.5} value={num(v.line_stroke_width, 2)} onChange={(n) => set("line_stroke_width", n)} />
      </SettingRow>
      <SettingRow label="Line curve" description="How series lines interpolate between points" htmlFor="line-curve">
        <SimpleSelect id="line-curve" className="w-44" value={text(v.line_curve, "monotone")} onValueChange={(c) => set("line_curve", c)} options={CURVES} />
      </SettingRow>
      <SwitchRow
        id="animation"
        label="Animations"
        description="Enable chart transition animations"
        checked={switchOn(v.animation, true)}
        onCheckedChange={(c) => set("animation", c)}
      />
      <SettingRow label="Export DPI" description="Resolution of charts exported as PNG from Results" htmlFor="export-dpi">
        <NumberField id="export-dpi" min={72} max={600} step={10} value={num(v.export_dpi, 150)} onChange={(n) => set("export_dpi", n)} />
      </SettingRow>
    </SettingsSection>
  );
}

const DELIMITERS = [
  { value: "comma", label: "Comma (,)" },
  { value: "semicolon", label: "Semicolon (;)" },
  { value: "tab", label: "Tab" },
  { value: "space", label: "Space" },
];

function DataFormatsPage() {
  const { values: v, set } = useSection("data_formats");
  return (
    <SettingsSection title="Data formats" description="Import and display conventions" actions={<ResetButton section="data_formats" />}>
      <SettingRow label="Number precision" description="Decimal places for values shown in Results" htmlFor="number-precision">
        <NumberField id="number-precision" min={0} max={12} value={num(v.number_precision, 4)} onChange={(n) => set("number_precision", n)} />
      </SettingRow>
      <SettingRow label="Date format" description="How dates appear on Results charts and summaries" htmlFor="date-format">
        <SimpleSelect
          id="date-format"
          className="w-44"
          value={text(v.date_format, "YYYY-MM-DD")}
          onValueChange={(c) => set("date_format", c)}
          options={DATE_FORMATS}
        />
      </SettingRow>
      <SettingRow label="Timestamp format" description="12-hour or 24-hour time on Results tooltips and axes" htmlFor="timestamp-format">
        <SimpleSelect
          id="timestamp-format"
          className="w-44"
          value={text(v.timestamp_format, "24h")}
          onValueChange={(c) => set("timestamp_format", c)}
          options={TIMESTAMP_FORMATS}
        />
      </SettingRow>
      <SettingRow
        label="CSV delimiter"
        description="Separator used in the CSV files that Statistics and Sensitivity export. Imports detect the separator themselves."
        htmlFor="csv-delimiter"
      >
        <SimpleSelect
          id="csv-delimiter"
          className="w-44"
          value={text(v.csv_delimiter, "comma")}
          onValueChange={(c) => set("csv_delimiter", c)}
          options={DELIMITERS}
        />
      </SettingRow>
    </SettingsSection>
  );
}

const TAB_SIZES = [
  { value: "2", label: "2 spaces" },
  { value: "4", label: "4 spaces" },
  { value: "8", label: "8 spaces" },
];
const FONTS = [
  { value: "default", label: "Default" },
  ...["Cascadia Code", "Consolas", "Fira Code", "JetBrains Mono", "Menlo", "Source Code Pro"].map((f) => ({ value: f, label: f })),
  { value: "custom", label: "Other…" },
];
const LINE_HEIGHTS = [
  { value: "compact", label: "Compact" },
  { value: "default", label: "Default" },
  { value: "relaxed", label: "Relaxed" },
];
const SYNTAX_THEMES = [
  { value: "default", label: "Default", description: "Quillmoor's standard colors." },
  { value: "theme", label: "Match theme", description: "Commands in the theme's accent, with two hues that sit well beside it." },
  { value: "muted", label: "Muted", description: "Mostly ink, with quiet grays for comments and options." },
  { value: "vivid", label: "Vivid", description: "Saturated colors that separate every kind of token." },
  { value: "high-contrast", label: "High contrast", description: "The strongest contrast against the editor background." },
  { value: "custom", label: "Custom", description: "Pick a color for each kind of token." },
];

/** A custom font name keeps letters, digits, blanks, ".", "-" and "_", at most 60 characters. */
const cleanFontName = (name: string) => name.replace(/[^\p{L}\p{N} ._-]/gu, "").slice(0, 60);

function EditorPage() {
  const { values: v, set } = useSection("editor");
  const family = text(v.font_family, "default");
  const listed = FONTS.some((f) => f.value === family) && family !== "custom";
  const fontChoice = listed ? family : "custom";
  const customName = typeof v.custom_font === "string" && v.custom_font !== "" ? v.custom_font : listed ? "" : family === "custom" ? "" : family;
  const tab = String(num(v.tab_size, 2));
  const syntax = SYNTAX_THEMES.some((t) => t.value === v.syntax_theme) ? String(v.syntax_theme) : "default";
  const colors = isPlainObject(v.syntax_colors) ? v.syntax_colors : {};
  const contrastNote = syntax === "custom" ? syntaxContrastNote(Object.values(colors).filter((c): c is string => typeof c === "string")) : null;
  return (
    <div className="flex flex-col gap-5">
      <SettingsSection title="Editor" description="Code and visual editor defaults" actions={<ResetButton section="editor" />}>
        <SettingRow label="Tab size" description="Number of spaces per tab" htmlFor="tab-size">
          <SimpleSelect
            id="tab-size"
            className="w-36"
            value={["2", "4", "8"].includes(tab) ? tab : "2"}
            onValueChange={(c) => set("tab_size", Number(c))}
            options={TAB_SIZES}
          />
        </SettingRow>
        <SwitchRow
          id="line-numbers"
          label="Show line numbers"
          description="Display line numbers in editor gutter"
          checked={switchOn(v.show_line_numbers, true)}
          onCheckedChange={(c) => set("show_line_numbers", c)}
        />
        <SwitchRow
          id="word-wrap"
          label="Word wrap"
          description="Wrap long lines instead of horizontal scrolling"
          checked={switchOn(v.word_wrap, false)}
          onCheckedChange={(c) => set("word_wrap", c)}
        />
        <SwitchRow
          id="active-line"
          label="Highlight active line"
          description="Highlight the line where the cursor is"
          checked={switchOn(v.highlight_active_line, true)}
          onCheckedChange={(c) => set("highlight_active_line", c)}
        />
        <SwitchRow
          id="show-whitespace"
          label="Show whitespace"
          description="Mark spaces and tabs, useful for lining up table columns"
          checked={switchOn(v.show_whitespace, false)}
          onCheckedChange={(c) => set("show_whitespace", c)}
        />
      </SettingsSection>
      <SettingsSection title="Text" description="Font and spacing in the source editor.">
        <SettingRow label="Font" description="Used when it's installed on this computer; otherwise the default." htmlFor="font-family">
          <SimpleSelect id="font-family" className="w-44" value={fontChoice} onValueChange={(c) => set("font_family", c)} options={FONTS} />
        </SettingRow>
        {fontChoice === "custom" && (
          <SettingRow label="Font name" description="The exact name, for example IBM Plex Mono." htmlFor="custom-font">
            <Input
              id="custom-font"
              className="w-52"
              placeholder="Font name"
              value={customName}
              onChange={(e) => set("custom_font", cleanFontName(e.target.value))}
            />
          </SettingRow>
        )}
        <SettingRow label="Font size" description="Editor font size in pixels" htmlFor="font-size">
          <NumberField id="font-size" min={9} max={24} value={num(v.font_size, 13)} onChange={(n) => set("font_size", n)} />
        </SettingRow>
        <SettingRow label="Line spacing">
          <SegmentedControl
            aria-label="Line spacing"
            value={text(v.line_height, "default")}
            onValueChange={(c) => set("line_height", c)}
            options={LINE_HEIGHTS}
          />
        </SettingRow>
        <SwitchRow
          id="ligatures"
          label="Ligatures"
          description="Join character pairs in fonts that support it, such as Fira Code."
          checked={switchOn(v.ligatures, true)}
          onCheckedChange={(c) => set("ligatures", c)}
        />
      </SettingsSection>
      <SettingsSection title="Syntax colors" description="How commands, options, state variables and comments are colored.">
        <div role="radiogroup" aria-label="Syntax colors" className="flex flex-col divide-y">
          {SYNTAX_THEMES.map((t) => (
            <button
              key={t.value}
              type="button"
              role="radio"
              aria-checked={syntax === t.value}
              onClick={() => set("syntax_theme", t.value)}
              className="flex items-center gap-3 px-3 py-2 text-left outline-none hover:bg-accent/50 focus-visible:bg-accent/50"
            >
              <span className={`size-3.5 shrink-0 rounded-full border ${syntax === t.value ? "border-4 border-primary" : "border-input"}`} />
              <span className="min-w-0">
                <span className="block text-sm font-medium">{t.label}</span>
                <span className="block text-xs text-muted-foreground">{t.description}</span>
              </span>
            </button>
          ))}
        </div>
        {syntax === "custom" && (
          <div className="flex flex-col gap-2 px-3 py-2.5">
            <div className="grid grid-cols-1 gap-2 sm:grid-cols-2">
              {SYNTAX_TOKENS.map((t) => (
                <label key={t.key} className="flex items-center gap-2 text-sm">
                  <input
                    type="color"
                    className="h-7 w-10 shrink-0 cursor-pointer rounded border bg-field"
                    value={text(colors[t.key], "#1f6feb")}
                    onChange={(e) => set("syntax_colors", { ...colors, [t.key]: e.target.value })}
                  />
                  <span className="min-w-0 truncate">
                    {t.label} · <span className="font-mono text-xs text-muted-foreground">{t.example}</span>
                  </span>
                </label>
              ))}
            </div>
            {contrastNote && <p className="text-xs text-[color-mix(in_oklch,var(--warning)_60%,var(--foreground))]">{contrastNote}</p>}
          </div>
        )}
        <SettingRow label="Italic comments" htmlFor="italic-comments">
          <Switch id="italic-comments" checked={switchOn(v.italic_comments, false)} onCheckedChange={(c) => set("italic_comments", c)} />
        </SettingRow>
        <SwitchRow
          id="bold-commands"
          label="Bold commands"
          description="Commands and table headers, such as :SoilModel and :Units."
          checked={switchOn(v.bold_commands, false)}
          onCheckedChange={(c) => set("bold_commands", c)}
        />
      </SettingsSection>
    </div>
  );
}

function NotificationsPage() {
  const { values: v, set } = useSection("notifications");
  const rows: [string, string, string, boolean][] = [
    ["enabled", "In-app toasts", "Show toast messages in the app (run complete, errors, save confirmations)", true],
    ["simulation_complete", "Simulation complete", "Notify when a simulation finishes", true],
    ["simulation_error", "Simulation error", "Notify on simulation errors", true],
    ["calibration_update", "Calibration updates", "Notify on calibration progress milestones", true],
    ["sound", "Sound", "Play a sound with notifications", false],
    ["desktop", "Desktop notifications", "Use native OS notifications for run and calibration events", false],
  ];
  return (
    <SettingsSection title="Notifications" description="Alerts and sounds" actions={<ResetButton section="notifications" />}>
      {rows.map(([key, label, description, onByDefault]) => (
        <SwitchRow
          key={key}
          id={`notify-${key}`}
          label={label}
          description={description}
          checked={switchOn(v[key], onByDefault)}
          onCheckedChange={(c) => set(key, c)}
        />
      ))}
    </SettingsSection>
  );
}

type PreferencePageId = "general" | "project" | "simulation" | "visualization" | "data" | "editor" | "notifications";
export const PREFERENCE_PAGES: Record<Exclude<PreferencePageId, "general" | "project">, React.ComponentType> = {
  simulation: SimulationPage,
  visualization: VisualizationPage,
  data: DataFormatsPage,
  editor: EditorPage,
  notifications: NotificationsPage,
};
