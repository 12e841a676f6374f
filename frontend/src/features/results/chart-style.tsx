// The chart style popover: palette, per-series colours, labels and text,
// lines and grid. Switches and selects save at once; sliders preview while
// dragged and save when released.
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { SimpleSelect } from "@/components/ui/select";
import { Slider } from "@/components/ui/slider";
import { Switch } from "@/components/ui/switch";
import { Tooltip } from "@/components/ui/tooltip";
import { useSettingsDialog } from "@/hooks/settings-dialog";
import { sixColourPalette } from "@/lib/chart-display";
import { STYLE_RESET, STYLE_SLIDERS, type ChartStyle, type SliderSpec } from "@/lib/chart-style";
import { bareName } from "@/lib/gauge-text";
import { seriesRole } from "./results-view";
import { useChartTheme, useSeriesColours } from "./chart-frame";
import { useResults } from "./results-state";

function Row({ label, hint, children }: { label: string; hint?: string; children: React.ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-3">
      <div className="min-w-0">
        <div className="text-sm">{label}</div>
        {hint && <div className="text-xs text-muted-foreground">{hint}</div>}
      </div>
      {children}
    </div>
  );
}

function useStyleEdits() {
  const r = useResults();
  const frame = React.useRef<number | null>(null);
  const queued = React.useRef<Record<string, unknown>>({});
  const save = (patch: Record<string, unknown>) => r.saveStyle(patch);
  const preview = (key: string, value: unknown) => {
    queued.current[key] = value;
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const batch = queued.current;
      queued.current = {};
      r.setPreview((p) => ({ ...p, ...batch }));
    });
  };
  const commit = (key: string, value: unknown) => {
    save({ [key]: value });
    r.setPreview((p) => {
      const { [key]: _drop, ...rest } = p;
      void _drop;
      return rest;
    });
  };
  return { save, preview, commit };
}

function StyleSlider({ slider, style, edits }: { slider: SliderSpec; style: ChartStyle; edits: ReturnType<typeof useStyleEdits> }) {
  const value = style[slider.key] as number;
  const text = slider.digits ? value.toFixed(slider.digits) : String(value);
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex justify-between text-sm">
        <span>{slider.label}</span>
        <span className="text-muted-foreground tabular-nums">
          {text}
          {slider.suffix ?? ""}
        </span>
      </div>
      <Slider
        aria-label={slider.label}
        min={slider.min}
        max={slider.max}
        step={slider.step}
        value={[value]}
        onValueChange={([v]) => edits.preview(slider.key, v)}
        onValueCommit={([v]) => edits.commit(slider.key, v)}
      />
    </div>
  );
}

export function ChartStylePopover({ children }: { children: React.ReactElement }) {
  const r = useResults();
  const s = r.style;
  const edits = useStyleEdits();
  const theme = useChartTheme();
  const { openSettings } = useSettingsDialog();
  const palette = sixColourPalette(theme.palette).slice(0, 5);
  const colours = useSeriesColours(r.series.map((x) => ({ key: x.variable, role: seriesRole(x) })));
  const toggle = (key: keyof ChartStyle, label: string, hint?: string) => (
    <Row label={label} hint={hint}>
      <Switch aria-label={label} checked={s[key] as boolean} onCheckedChange={(v) => edits.save({ [key]: v })} />
    </Row>
  );
  const ticksOn = s.show_x_tick_labels && s.show_y_tick_labels;
  const sl = STYLE_SLIDERS;
  return (
    <Popover>
      <Tooltip content="Style">
        <PopoverTrigger asChild>{children}</PopoverTrigger>
      </Tooltip>
      <PopoverContent align="end" className="max-h-[75vh] w-80 gap-4 overflow-y-auto" data-testid="chart-style">
        <div className="flex items-center justify-between">
          <span className="font-medium">Chart style</span>
          <Button
            size="xs"
            variant="ghost"
            onClick={() => {
              r.setPreview({});
              edits.save(STYLE_RESET);
            }}
          >
            Reset
          </Button>
        </div>
        <section className="flex flex-col gap-2">
          <span className="text-xs font-medium text-muted-foreground">Colors</span>
          <Row label="Palette" hint="Shared by every chart. Change it under Settings → Appearance.">
            <div className="flex items-center gap-1.5">
              <span className="flex">
                {palette.map((c) => (
                  <span key={c} className="size-3.5 rounded-full border border-background" style={{ background: c }} />
                ))}
              </span>
              <Button size="xs" variant="outline" onClick={() => openSettings({ tab: "appearance", projectId: r.projectId })}>
                Change
              </Button>
            </div>
          </Row>
          {r.series.length > 0 && (
            <div className="flex flex-col gap-1">
              <span className="text-sm">Per-series colors</span>
              {r.series.map((x, i) => {
                const custom = s.custom_series_colors[x.variable];
                return (
                  <div key={x.variable} className="flex items-center gap-2 text-xs">
                    <input
                      type="color"
                      aria-label={`Color of ${x.variable}`}
                      value={/^#[0-9a-f]{6}$/i.test(custom ?? colours[i]) ? (custom ?? colours[i]) : "#888888"}
                      onChange={(e) => edits.save({ custom_series_colors: { ...s.custom_series_colors, [x.variable]: e.target.value } })}
                      className="size-6 cursor-pointer rounded border-0 bg-transparent p-0"
                    />
                    <span className="min-w-0 flex-1 truncate">{bareName(x.variable)}</span>
                    {custom && (
                      <Button
                        size="xs"
                        variant="ghost"
                        onClick={() => {
                          const { [x.variable]: _gone, ...rest } = s.custom_series_colors;
                          void _gone;
                          edits.save({ custom_series_colors: rest });
                        }}
                      >
                        Reset
                      </Button>
                    )}
                  </div>
                );
              })}
            </div>
          )}
        </section>
        <section className="flex flex-col gap-2.5">
          <span className="text-xs font-medium text-muted-foreground">Labels and text</span>
          <Row label="Tick labels">
            <Switch aria-label="Tick labels" checked={ticksOn} onCheckedChange={(v) => edits.save({ show_x_tick_labels: v, show_y_tick_labels: v })} />
          </Row>
          {toggle("show_x_tick_labels", "X tick labels")}
          {toggle("show_y_tick_labels", "Y tick labels")}
          {toggle("show_axis_labels", "Axis titles")}
          {toggle("show_legend", "Legend")}
          {s.show_legend && (
            <Row label="Legend position">
              <SimpleSelect
                aria-label="Legend position"
                className="w-28"
                value={s.legend_position}
                onValueChange={(v) => edits.save({ legend_position: v })}
                options={[
                  { value: "bottom", label: "Bottom" },
                  { value: "top", label: "Top" },
                  { value: "right", label: "Right" },
                ]}
              />
            </Row>
          )}
          {toggle("show_tooltips", "Tooltips")}
          <StyleSlider slider={sl.tick_font_size} style={s} edits={edits} />
          <StyleSlider slider={sl.legend_font_size} style={s} edits={edits} />
          <StyleSlider slider={sl.axis_label_font_size} style={s} edits={edits} />
          <StyleSlider slider={sl.x_axis_label_rotation} style={s} edits={edits} />
          <div className="flex flex-col gap-1">
            <Label htmlFor="custom-x-title">Custom X-axis title</Label>
            <Input
              id="custom-x-title"
              placeholder="Time"
              defaultValue={s.custom_x_axis_label}
              onBlur={(e) => edits.save({ custom_x_axis_label: e.target.value })}
            />
            <span className="text-xs text-muted-foreground">Leave blank for default</span>
          </div>
          <div className="flex flex-col gap-1">
            <Label htmlFor="custom-y-title">Custom Y-axis title</Label>
            <Input
              id="custom-y-title"
              placeholder="Flow (m³/s)"
              defaultValue={s.custom_y_axis_label}
              onBlur={(e) => edits.save({ custom_y_axis_label: e.target.value })}
            />
            <span className="text-xs text-muted-foreground">Leave blank to use series unit</span>
          </div>
        </section>
        <section className="flex flex-col gap-2.5">
          <span className="text-xs font-medium text-muted-foreground">Lines and grid</span>
          <StyleSlider slider={sl.line_stroke_width} style={s} edits={edits} />
          <Row label="Line curve">
            <SimpleSelect
              aria-label="Line curve"
              className="w-32"
              value={s.line_curve}
              onValueChange={(v) => edits.save({ line_curve: v })}
              options={[
                { value: "monotone", label: "Smooth" },
                { value: "linear", label: "Linear" },
                { value: "step", label: "Step" },
                { value: "stepBefore", label: "Step before" },
                { value: "stepAfter", label: "Step after" },
              ]}
            />
          </Row>
          {toggle("show_data_points", "Data points")}
          {s.show_data_points && <StyleSlider slider={sl.point_size} style={s} edits={edits} />}
          {(r.kind === "hydrograph" || r.kind === "scatter") && <StyleSlider slider={sl.scatter_opacity} style={s} edits={edits} />}
          {toggle("show_grid", "Grid lines")}
          {s.show_grid && (
            <Row label="Grid style">
              <SimpleSelect
                aria-label="Grid style"
                className="w-28"
                value={s.grid_style}
                onValueChange={(v) => edits.save({ grid_style: v })}
                options={[
                  { value: "dashed", label: "Dashed" },
                  { value: "solid", label: "Solid" },
                  { value: "dotted", label: "Dotted" },
                ]}
              />
            </Row>
          )}
          {toggle("animation", "Animations")}
        </section>
      </PopoverContent>
    </Popover>
  );
}
