// The Appearance page of the Settings dialog: colour themes for light and dark
// mode, the chart series colours and the interface's look on this device.
// Everything but the mode is the frame's device-local appearance and changes at
// once; the mode is the "theme" preference and waits for "Save changes".
import { Check, Ellipsis, FileUp, Plus, RotateCcw, Upload } from "lucide-react";
import * as React from "react";
import { useConfirm } from "@/components/feedback/confirm";
import { useNotify } from "@/components/feedback/notify";
import { Button } from "@/components/ui/button";
import { Modal } from "@/components/ui/dialog";
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from "@/components/ui/dropdown-menu";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { Textarea } from "@/components/ui/textarea";
import { SegmentedControl } from "@/components/ui/toggle-group";
import { Tooltip } from "@/components/ui/tooltip";
import { cn } from "@/lib/cn";
import { useAppearance } from "@/theme/AppearanceProvider";
import {
  buildThemeTokens,
  CONTRAST_RANGE,
  DEFAULT_APPEARANCE,
  DEPTH_RANGE,
  GLASS_OPACITY_RANGE,
  newCustomThemeId,
  parseThemeFile,
  serializeThemeFile,
  themeFileName,
  type AppearanceTheme,
  type RadiusChoice,
  type ScaleChoice,
} from "@/theme/appearance";
import {
  CHART_PALETTE_OPTIONS,
  chartNeighboursDistinct,
  chartPaletteColors,
  DEFAULT_CUSTOM_CHART_COLORS,
  type ChartPaletteChoice,
} from "@/theme/chart-palette";
import { useTheme } from "@/theme/ThemeProvider";
import { isThemePreference, type ThemePreference } from "@/theme/theme-mode";
import { downloadText } from "@/lib/download";
import { useSettingsEdit } from "./settings-context";
import { SettingRow, SettingsSection } from "@/components/settings-layout";

type Mode = "light" | "dark";

function ThemePreview({ theme, mode, className }: { theme: AppearanceTheme; mode: Mode; className?: string }) {
  const t = Object.fromEntries(buildThemeTokens(theme, mode));
  return (
    <div
      className={cn("flex h-14 w-full overflow-hidden rounded-md border", className)}
      style={{ background: t["--background"], borderColor: t["--border"] }}
      aria-hidden
    >
      <div className="w-1/4" style={{ background: t["--sidebar"] ?? t["--muted"] }} />
      <div className="flex flex-1 flex-col gap-1 p-1.5">
        <div className="h-1.5 w-3/4 rounded-sm" style={{ background: t["--muted-foreground"] }} />
        <div className="flex-1 rounded-sm border" style={{ background: t["--card"], borderColor: t["--border"] }} />
        <div className="h-2 w-1/3 self-end rounded-sm" style={{ background: t["--primary"] }} />
      </div>
    </div>
  );
}

function ThemeCard({ theme, onEdit, onCopy, onDelete }: { theme: AppearanceTheme; onEdit: () => void; onCopy: () => void; onDelete: () => void }) {
  const { settings, selectTheme } = useAppearance();
  const notify = useNotify();
  const both = settings.lightThemeId === theme.id && settings.darkThemeId === theme.id;
  const uses = { light: settings.lightThemeId === theme.id, dark: settings.darkThemeId === theme.id };
  return (
    <div className={cn("flex flex-col gap-2 rounded-lg border bg-card p-2", (uses.light || uses.dark) && "border-primary/50")} data-testid="theme-card">
      <div className="grid grid-cols-2 gap-1.5">
        {(["light", "dark"] as const).map((mode) => (
          <Tooltip key={mode} content={`Use in ${mode} mode`}>
            <button
              type="button"
              aria-label={`Use ${theme.name} in ${mode} mode`}
              aria-pressed={uses[mode]}
              onClick={() => selectTheme(theme.id, mode)}
              className={cn("rounded-md outline-none focus-visible:ring-2 focus-visible:ring-ring", uses[mode] && "ring-2 ring-primary")}
            >
              <ThemePreview theme={theme} mode={mode} />
            </button>
          </Tooltip>
        ))}
      </div>
      <div className="flex items-center gap-1">
        <button
          type="button"
          aria-label={`Use ${theme.name} in light and dark mode`}
          onClick={() => selectTheme(theme.id, "both")}
          className="flex min-w-0 flex-1 items-center gap-1 rounded-sm text-left text-sm font-medium outline-none focus-visible:ring-2 focus-visible:ring-ring"
        >
          <span className="truncate">{theme.name}</span>
          {both && <Check className="size-3.5 shrink-0 text-primary" />}
        </button>
        <DropdownMenu>
          <DropdownMenuTrigger asChild>
            <Button variant="ghost" size="icon-xs" aria-label={`${theme.name} theme actions`}>
              <Ellipsis />
            </Button>
          </DropdownMenuTrigger>
          <DropdownMenuContent align="end">
            {theme.custom && <DropdownMenuItem onSelect={onEdit}>Edit</DropdownMenuItem>}
            <DropdownMenuItem onSelect={onCopy}>{theme.custom ? "Duplicate" : "Customize a copy"}</DropdownMenuItem>
            <DropdownMenuItem
              onSelect={() => {
                downloadText(themeFileName(theme), serializeThemeFile(theme));
                notify.success("Theme exported", `${theme.name} saved as JSON`);
              }}
            >
              Export JSON
            </DropdownMenuItem>
            {theme.custom && (
              <DropdownMenuItem variant="destructive" onSelect={onDelete}>
                Delete
              </DropdownMenuItem>
            )}
          </DropdownMenuContent>
        </DropdownMenu>
      </div>
    </div>
  );
}

function ThemeEditor({ theme, creating, onClose }: { theme: AppearanceTheme; creating: boolean; onClose: () => void }) {
  const { saveTheme, previewTheme } = useAppearance();
  const [draft, setDraft] = React.useState(theme);
  // The draft is shown across the interface while the editor is open.
  const preview = React.useRef(previewTheme);
  preview.current = previewTheme;
  React.useEffect(() => {
    preview.current(draft);
  }, [draft]);
  React.useEffect(() => () => preview.current(null), []);
  const name = draft.name.trim();
  return (
    <Modal
      open
      onClose={onClose}
      title={creating ? "New theme" : "Edit theme"}
      description="Changes preview across the app until you save or cancel."
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button
            disabled={name === ""}
            onClick={() => {
              saveTheme({ ...draft, name });
              onClose();
            }}
          >
            {creating ? "Create theme" : "Save theme"}
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-4">
        <div className="flex flex-col gap-1.5">
          <Label htmlFor="theme-name">Name</Label>
          <Input id="theme-name" maxLength={40} placeholder="My theme" value={draft.name} onChange={(e) => setDraft({ ...draft, name: e.target.value })} />
        </div>
        <div className="flex items-center justify-between gap-3">
          <Label htmlFor="theme-accent">Accent</Label>
          <input
            id="theme-accent"
            type="color"
            className="h-8 w-14 cursor-pointer rounded-md border bg-field"
            value={draft.accent}
            onChange={(e) => {
              const { accentDark: _dropped, ...rest } = draft;
              setDraft({ ...rest, accent: e.target.value });
            }}
          />
        </div>
        <LabelledSlider
          label="Surface hue"
          value={draft.hue}
          min={0}
          max={360}
          step={1}
          shown={`${Math.round(draft.hue)}°`}
          onChange={(hue) => setDraft({ ...draft, hue })}
        />
        <LabelledSlider
          label="Surface tint"
          value={draft.tint}
          min={0}
          max={1}
          step={0.05}
          shown={draft.tint === 0 ? "Neutral" : `${Math.round(draft.tint * 100)}%`}
          onChange={(tint) => setDraft({ ...draft, tint })}
        />
        <LabelledSlider
          label="Dark mode depth"
          value={draft.depth}
          min={DEPTH_RANGE.min}
          max={DEPTH_RANGE.max}
          step={0.005}
          shown={draft.depth.toFixed(3)}
          onChange={(depth) => setDraft({ ...draft, depth })}
        />
        <div className="grid grid-cols-2 gap-2">
          <ThemePreview theme={draft} mode="light" className="h-20" />
          <ThemePreview theme={draft} mode="dark" className="h-20" />
        </div>
      </div>
    </Modal>
  );
}

function LabelledSlider({
  label,
  value,
  min,
  max,
  step,
  shown,
  onChange,
}: {
  label: string;
  value: number;
  min: number;
  max: number;
  step: number;
  shown: string;
  onChange: (v: number) => void;
}) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex justify-between text-sm">
        <span className="font-medium">{label}</span>
        <span className="text-muted-foreground tabular-nums">{shown}</span>
      </div>
      <Slider aria-label={label} value={[value]} min={min} max={max} step={step} onValueChange={([v]) => onChange(v)} />
    </div>
  );
}

function ImportThemeDialog({ onClose }: { onClose: () => void }) {
  const { saveTheme } = useAppearance();
  const notify = useNotify();
  const [text, setText] = React.useState("");
  const [problem, setProblem] = React.useState<string | null>(null);
  const file = React.useRef<HTMLInputElement>(null);
  const submit = () => {
    const result = parseThemeFile(text);
    if (!result.ok) {
      setProblem(result.message || "Could not read this theme.");
      return;
    }
    saveTheme(result.theme);
    notify.success("Theme imported", `${result.theme.name} is now active`);
    onClose();
  };
  return (
    <Modal
      open
      onClose={onClose}
      title="Import theme"
      description="Paste or open a Quillmoor theme, a T3 Code palette, or a VS Code color theme."
      footer={
        <>
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={text.trim() === ""} onClick={submit}>
            Import theme
          </Button>
        </>
      }
    >
      <div className="flex flex-col gap-2">
        <div className="flex items-center justify-between">
          <Label htmlFor="theme-json">Theme JSON</Label>
          <Button variant="ghost" size="xs" onClick={() => file.current?.click()}>
            <FileUp />
            Open file
          </Button>
        </div>
        <Textarea
          id="theme-json"
          rows={8}
          className="font-mono text-xs"
          placeholder={'{\n  "name": "Dusk",\n  "canvas": "#1b1f2a",\n  "accent": "#7aa2f7"\n}'}
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setProblem(null);
          }}
        />
        <p className={cn("text-xs", problem ? "text-destructive" : "text-muted-foreground")}>{problem ?? "Only the accent and surface colors are imported."}</p>
        <input
          ref={file}
          type="file"
          accept=".json,application/json"
          className="hidden"
          onChange={async (e) => {
            const f = e.target.files?.[0];
            e.target.value = "";
            if (f) setText(await f.text());
          }}
        />
      </div>
    </Modal>
  );
}

const BAR_HEIGHTS = [100, 70, 85, 55, 75];

function ChartsSection() {
  const { settings, lightTheme, updateInterface } = useAppearance();
  const { theme: mode } = useTheme();
  const custom = settings.customChartColors;
  const changed = settings.chartPalette !== DEFAULT_APPEARANCE.chartPalette || custom.join() !== DEFAULT_CUSTOM_CHART_COLORS.join();
  return (
    <SettingsSection
      title="Charts"
      description="Series colors for every chart: results, calibration, scenarios, statistics and reports. Observed data stays neutral."
      actions={
        changed && (
          <Button
            variant="ghost"
            size="xs"
            onClick={() => updateInterface({ chartPalette: DEFAULT_APPEARANCE.chartPalette, customChartColors: [...DEFAULT_CUSTOM_CHART_COLORS] })}
          >
            <RotateCcw />
            Reset
          </Button>
        )
      }
    >
      <div role="radiogroup" aria-label="Chart palette" className="grid grid-cols-1 gap-2 p-3 sm:grid-cols-2">
        {CHART_PALETTE_OPTIONS.map((o) => {
          const colors = chartPaletteColors(o.id, mode, lightTheme.accent, custom);
          const on = settings.chartPalette === o.id;
          return (
            <button
              key={o.id}
              type="button"
              role="radio"
              aria-checked={on}
              onClick={() => updateInterface({ chartPalette: o.id as ChartPaletteChoice })}
              className={cn(
                "flex items-center gap-3 rounded-md border p-2 text-left outline-none hover:bg-accent/40 focus-visible:ring-2 focus-visible:ring-ring",
                on && "border-primary ring-1 ring-primary",
              )}
            >
              <span className="flex h-8 w-14 shrink-0 items-end gap-0.5" aria-hidden>
                {colors.slice(0, 5).map((c, i) => (
                  <span key={i} className="flex-1 rounded-t-sm" style={{ background: c, height: `${BAR_HEIGHTS[i]}%` }} />
                ))}
              </span>
              <span className="min-w-0">
                <span className="block text-sm font-medium">{o.label}</span>
                <span className="block text-xs text-muted-foreground">{o.description}</span>
              </span>
            </button>
          );
        })}
      </div>
      {settings.chartPalette === "custom" && (
        <div className="flex flex-col gap-2 p-3">
          <div className="flex flex-wrap gap-3">
            {custom.map((c, i) => (
              <label key={i} className="flex items-center gap-1.5 text-xs">
                <input
                  type="color"
                  aria-label={`Series ${i + 1}`}
                  className="h-7 w-10 cursor-pointer rounded border bg-field"
                  value={c}
                  onChange={(e) => updateInterface({ customChartColors: custom.map((x, j) => (j === i ? e.target.value : x)) })}
                />
                Series {i + 1}
              </label>
            ))}
          </div>
          {!chartNeighboursDistinct(custom) && (
            <p className="text-xs text-[color-mix(in_oklch,var(--warning)_60%,var(--foreground))]">
              Some neighboring colors are hard to tell apart, especially for color-blind readers. Series 1 and 2, 2 and 3, and so on are drawn next to each
              other most often.
            </p>
          )}
        </div>
      )}
    </SettingsSection>
  );
}

function InterfaceSection({ onMode }: { onMode: (mode: ThemePreference) => void }) {
  const { settings, updateInterface, resetInterface } = useAppearance();
  const { prefs } = useSettingsEdit();
  const mode = isThemePreference(prefs.theme) ? prefs.theme : "system";
  const changed =
    settings.contrast !== CONTRAST_RANGE.default ||
    settings.glassOpacity !== GLASS_OPACITY_RANGE.default ||
    settings.radius !== "default" ||
    settings.scale !== "default" ||
    settings.reduceMotion;
  return (
    <SettingsSection
      title="Interface"
      description="Saved on this device."
      actions={
        changed && (
          <Button variant="ghost" size="xs" onClick={resetInterface}>
            <RotateCcw />
            Reset
          </Button>
        )
      }
    >
      <SettingRow label="Mode" description="Follow the system, or always use light or dark.">
        <SegmentedControl
          aria-label="Mode"
          value={mode}
          onValueChange={(v) => isThemePreference(v) && onMode(v)}
          options={[
            { value: "system", label: "System" },
            { value: "light", label: "Light" },
            { value: "dark", label: "Dark" },
          ]}
        />
      </SettingRow>
      <SettingRow label="Contrast" description="How strongly surfaces, borders and secondary text stand apart.">
        <div className="flex w-56 items-center gap-2">
          <Slider
            aria-label="Contrast"
            min={CONTRAST_RANGE.min}
            max={CONTRAST_RANGE.max}
            step={5}
            value={[settings.contrast]}
            onValueChange={([v]) => updateInterface({ contrast: v })}
          />
          <span className="w-10 text-right text-xs tabular-nums">{settings.contrast}%</span>
        </div>
      </SettingRow>
      <SettingRow label="Glass opacity" description="Higher values make menus, dialogs and popovers more solid.">
        <div className="flex w-56 items-center gap-2">
          <Slider
            aria-label="Glass opacity"
            min={GLASS_OPACITY_RANGE.min}
            max={GLASS_OPACITY_RANGE.max}
            step={2}
            value={[settings.glassOpacity]}
            onValueChange={([v]) => updateInterface({ glassOpacity: v })}
          />
          <span className="w-10 text-right text-xs tabular-nums">{settings.glassOpacity}%</span>
        </div>
      </SettingRow>
      <SettingRow label="Corners" description="Roundness of cards, buttons and fields.">
        <SegmentedControl
          aria-label="Corners"
          value={settings.radius}
          onValueChange={(v) => updateInterface({ radius: v as RadiusChoice })}
          options={[
            { value: "sharp", label: "Sharp" },
            { value: "default", label: "Default" },
            { value: "round", label: "Round" },
          ]}
        />
      </SettingRow>
      <SettingRow label="Interface size" description="Scales text and spacing together.">
        <SegmentedControl
          aria-label="Interface size"
          value={settings.scale}
          onValueChange={(v) => updateInterface({ scale: v as ScaleChoice })}
          options={[
            { value: "compact", label: "Compact" },
            { value: "default", label: "Default" },
            { value: "large", label: "Large" },
          ]}
        />
      </SettingRow>
      <SettingRow label="Reduce motion" description="Turn off animations. Always on when your system asks for reduced motion." htmlFor="reduce-motion">
        <Switch id="reduce-motion" checked={settings.reduceMotion} onCheckedChange={(v) => updateInterface({ reduceMotion: v })} />
      </SettingRow>
    </SettingsSection>
  );
}

export function AppearancePage({ onMode }: { onMode: (mode: ThemePreference) => void }) {
  const { presets, customThemes, lightTheme, darkTheme, deleteTheme } = useAppearance();
  const { theme: shownMode } = useTheme();
  const confirm = useConfirm();
  const [editing, setEditing] = React.useState<{ theme: AppearanceTheme; creating: boolean } | null>(null);
  const [importing, setImporting] = React.useState(false);
  const copyOf = (t: AppearanceTheme) =>
    setEditing({ theme: { ...t, id: newCustomThemeId(), name: t.custom ? `${t.name} copy` : `My ${t.name}`, custom: true }, creating: true });
  const remove = async (t: AppearanceTheme) => {
    const ok = await confirm({
      title: `Delete “${t.name}”?`,
      description: "The theme is removed from this device. This can’t be undone.",
      confirmLabel: "Delete theme",
      destructive: true,
    });
    if (ok) deleteTheme(t.id);
  };
  const card = (t: AppearanceTheme) => (
    <ThemeCard key={t.id} theme={t} onEdit={() => setEditing({ theme: t, creating: false })} onCopy={() => copyOf(t)} onDelete={() => void remove(t)} />
  );
  const description =
    lightTheme.id === darkTheme.id
      ? `${lightTheme.name} in light and dark mode. Pick a light or dark preview to pair different themes.`
      : `${lightTheme.name} in light mode, ${darkTheme.name} in dark mode.`;
  return (
    <div className="flex flex-col gap-5">
      <SettingsSection
        title="Theme"
        description={description}
        panel
        actions={
          <>
            <Button variant="ghost" size="xs" onClick={() => setImporting(true)}>
              <Upload />
              Import
            </Button>
            <Button variant="ghost" size="xs" onClick={() => copyOf(shownMode === "dark" ? darkTheme : lightTheme)}>
              <Plus />
              New theme
            </Button>
          </>
        }
      >
        <div className="grid grid-cols-2 gap-2 md:grid-cols-4">{presets.map(card)}</div>
        {customThemes.length > 0 && (
          <>
            <div className="pt-3 pb-2 text-xs font-medium text-muted-foreground">Your themes</div>
            <div className="grid grid-cols-2 gap-2 md:grid-cols-4">{customThemes.map(card)}</div>
          </>
        )}
      </SettingsSection>
      <ChartsSection />
      <InterfaceSection onMode={onMode} />
      {editing && <ThemeEditor theme={editing.theme} creating={editing.creating} onClose={() => setEditing(null)} />}
      {importing && <ImportThemeDialog onClose={() => setImporting(false)} />}
    </div>
  );
}
