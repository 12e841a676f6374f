// The Dates menu of the time-series charts: presets, evaluation periods and
// exact start and end days.
import { CalendarDays, Check, ChevronLeft, ChevronRight } from "lucide-react";
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Popover, PopoverContent, PopoverTrigger } from "@/components/ui/popover";
import { calendarYear, clampRange, lastDays, periodLabel, periodWindow, rangePreset, shortRangeLabel, yearsOf, type DateRange } from "@/lib/chart-display";
import { cn } from "@/lib/cn";
import { useResults } from "./results-state";

const WEEKDAYS = ["Mo", "Tu", "We", "Th", "Fr", "Sa", "Su"];
const pad = (n: number) => String(n).padStart(2, "0");

function MonthCalendar({ value, min, max, onPick }: { value: string; min: string; max: string; onPick: (day: string) => void }) {
  const start = value || min;
  const [month, setMonth] = React.useState(() => ({ y: Number(start.slice(0, 4)), m: Number(start.slice(5, 7)) - 1 }));
  const first = new Date(Date.UTC(month.y, month.m, 1));
  const days = new Date(Date.UTC(month.y, month.m + 1, 0)).getUTCDate();
  const lead = (first.getUTCDay() + 6) % 7;
  const step = (d: number) => setMonth(({ y, m }) => ({ y: y + Math.floor((m + d) / 12), m: (((m + d) % 12) + 12) % 12 }));
  const title = new Intl.DateTimeFormat(undefined, { month: "long", year: "numeric", timeZone: "UTC" }).format(first);
  return (
    <div className="flex w-64 flex-col gap-2" data-testid="month-calendar">
      <div className="flex items-center justify-between">
        <Button variant="ghost" size="icon-xs" aria-label="Previous month" onClick={() => step(-1)}>
          <ChevronLeft />
        </Button>
        <span className="text-sm font-medium">{title}</span>
        <Button variant="ghost" size="icon-xs" aria-label="Next month" onClick={() => step(1)}>
          <ChevronRight />
        </Button>
      </div>
      <div className="grid grid-cols-7 gap-0.5 text-center text-xs">
        {WEEKDAYS.map((d) => (
          <span key={d} className="py-1 text-muted-foreground">
            {d}
          </span>
        ))}
        {Array.from({ length: lead }, (_, i) => (
          <span key={`b${i}`} />
        ))}
        {Array.from({ length: days }, (_, i) => {
          const day = `${month.y}-${pad(month.m + 1)}-${pad(i + 1)}`;
          const disabled = day < min || day > max;
          return (
            <button
              key={day}
              type="button"
              disabled={disabled}
              onClick={() => onPick(day)}
              className={cn(
                "h-7 rounded-md tabular-nums hover:bg-accent disabled:pointer-events-none disabled:opacity-35",
                day === value && "bg-primary text-primary-foreground hover:bg-primary",
              )}
            >
              {i + 1}
            </button>
          );
        })}
      </div>
    </div>
  );
}

function DayPicker({ label, value, min, max, onPick }: { label: string; value: string; min: string; max: string; onPick: (d: string) => void }) {
  const { dateText } = useResults();
  const [open, setOpen] = React.useState(false);
  return (
    <div className="flex flex-col gap-1">
      <span className="text-xs text-muted-foreground">{label}</span>
      <Popover open={open} onOpenChange={setOpen}>
        <PopoverTrigger asChild>
          <Button variant="outline" size="sm" className="justify-start tabular-nums" aria-label={label}>
            <CalendarDays />
            {value ? dateText(value) : "Pick a date"}
          </Button>
        </PopoverTrigger>
        <PopoverContent className="w-auto p-3">
          <MonthCalendar
            value={value}
            min={min}
            max={max}
            onPick={(d) => {
              onPick(d);
              setOpen(false);
            }}
          />
        </PopoverContent>
      </Popover>
    </div>
  );
}

function Entry({ active, onClick, children, hint }: { active: boolean; onClick: () => void; children: React.ReactNode; hint?: string }) {
  return (
    <button type="button" onClick={onClick} aria-pressed={active} className="flex items-start gap-2 rounded-md px-2 py-1 text-left hover:bg-accent">
      <Check className={cn("mt-0.5 size-4 shrink-0", !active && "opacity-0")} />
      <span>
        <span className="block">{children}</span>
        {hint && <span className="block text-xs text-muted-foreground">{hint}</span>}
      </span>
    </button>
  );
}

export function DatesMenu({ bounds }: { bounds: DateRange }) {
  const r = useResults();
  const range = r.range;
  const preset = range.min ? rangePreset(range, bounds) : undefined;
  const set = (x: DateRange) => r.setRange(clampRange(x.min, x.max, bounds));
  const label = !range.min ? "All dates" : preset === "full" ? "Whole run" : shortRangeLabel(range, r.formats);
  const years = yearsOf(bounds);
  const choosePeriod = (name: string) => {
    r.setPeriod(name);
    const w = periodWindow(name, r.periods, bounds);
    if (w) r.setRange(w);
  };
  return (
    <Popover>
      <PopoverTrigger asChild>
        <Button variant="ghost" size="sm" data-testid="dates-button">
          <CalendarDays />
          {label}
        </Button>
      </PopoverTrigger>
      <PopoverContent align="end" className="max-h-[70vh] w-80 gap-3 overflow-y-auto" data-testid="dates-popover">
        <section className="flex flex-col gap-0.5">
          <span className="text-xs font-medium text-muted-foreground">Show</span>
          <Entry active={preset === "full"} onClick={() => r.resetRange(bounds)}>
            Whole run
          </Entry>
          <Entry active={preset === "365"} onClick={() => set(lastDays(365, bounds))}>
            Last year
          </Entry>
          <Entry active={preset === "90"} onClick={() => set(lastDays(90, bounds))}>
            Last 3 months
          </Entry>
          <Entry active={preset === "30"} onClick={() => set(lastDays(30, bounds))}>
            Last month
          </Entry>
          {years.length >= 2 && years.length <= 24 && (
            <div className="mt-1 grid grid-cols-4 gap-1">
              {years.map((y) => (
                <Button key={y} size="xs" variant={preset === `year-${y}` ? "toolbarActive" : "ghost"} onClick={() => set(calendarYear(y, bounds))}>
                  {y}
                </Button>
              ))}
            </div>
          )}
        </section>
        <section className="flex flex-col gap-0.5">
          <span className="text-xs font-medium text-muted-foreground">Evaluation period</span>
          {r.periods.length === 0 ? (
            <p className="px-2 text-xs text-muted-foreground">
              Scores use every date, including warm-up. To leave warm-up out, add <code className="font-mono">:EvaluationPeriod</code> lines to the .rvi.
            </p>
          ) : (
            <>
              <Entry active={r.period.toUpperCase() === "ALL"} onClick={() => choosePeriod("all")} hint="Includes spin-up, so scores can look better.">
                All dates
              </Entry>
              {r.periods.map((p) => (
                <Entry
                  key={p.name}
                  active={r.period.toLowerCase() === p.name.toLowerCase()}
                  onClick={() => choosePeriod(p.name)}
                  hint="Scores and plots use this window."
                >
                  {periodLabel(p)}
                </Entry>
              ))}
            </>
          )}
        </section>
        <section className="flex flex-col gap-1.5">
          <span className="text-xs font-medium text-muted-foreground">Exact dates</span>
          <div className="grid grid-cols-2 gap-2">
            <DayPicker label="Start" value={range.min} min={bounds.min} max={range.max || bounds.max} onPick={(d) => set({ min: d, max: range.max })} />
            <DayPicker label="End" value={range.max} min={range.min || bounds.min} max={bounds.max} onPick={(d) => set({ min: range.min, max: d })} />
          </div>
        </section>
        <p className="text-xs text-muted-foreground">Tip: drag across the hydrograph to zoom in, double-click to reset.</p>
      </PopoverContent>
    </Popover>
  );
}
