import { Check, ChevronDown } from "lucide-react";
import { Select as S } from "radix-ui";
import * as React from "react";
import { cn } from "@/lib/cn";

export const Select = S.Root;
export const SelectValue = S.Value;
export const SelectGroup = S.Group;

export function SelectLabel({ className, ...props }: React.ComponentProps<typeof S.Label>) {
  return <S.Label className={cn("px-2 pt-2 pb-1 text-xs font-medium text-muted-foreground", className)} {...props} />;
}

export function SelectTrigger({ className, children, ...props }: React.ComponentProps<typeof S.Trigger>) {
  return (
    <S.Trigger
      className={cn(
        "inline-flex h-(--chrome-control-h) w-full min-w-0 items-center justify-between gap-2 rounded-md border border-input bg-field px-2.5 text-sm text-foreground shadow-[var(--field-highlight)] outline-none hover:border-border-strong focus-visible:border-ring focus-visible:ring-3 focus-visible:ring-ring/20 disabled:cursor-not-allowed disabled:opacity-60 data-[placeholder]:text-muted-foreground [&>span]:truncate",
        className,
      )}
      {...props}
    >
      {children}
      <S.Icon asChild>
        <ChevronDown className="size-4 shrink-0 text-muted-foreground" />
      </S.Icon>
    </S.Trigger>
  );
}

export function SelectContent({ className, children, position = "popper", ...props }: React.ComponentProps<typeof S.Content>) {
  return (
    <S.Portal>
      <S.Content
        position={position}
        sideOffset={4}
        className={cn(
          "relative z-[70] max-h-(--radix-select-content-available-height) min-w-(--radix-select-trigger-width) overflow-hidden rounded-lg border bg-popover text-popover-foreground shadow-md",
          className,
        )}
        {...props}
      >
        <S.Viewport className="p-1">{children}</S.Viewport>
      </S.Content>
    </S.Portal>
  );
}

export function SelectItem({ className, children, ...props }: React.ComponentProps<typeof S.Item>) {
  return (
    <S.Item
      className={cn(
        "relative flex w-full cursor-default items-center rounded-md py-1.5 pr-8 pl-2 text-sm outline-none select-none focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50",
        className,
      )}
      {...props}
    >
      <S.ItemText>{children}</S.ItemText>
      <span className="absolute right-2 flex size-3.5 items-center justify-center">
        <S.ItemIndicator>
          <Check className="size-4" />
        </S.ItemIndicator>
      </span>
    </S.Item>
  );
}

type ChoiceSelectProps = {
  value: string;
  onValueChange: (value: string) => void;
  options: readonly { value: string; label: string }[];
  className?: string;
  disabled?: boolean;
  id?: string;
  "aria-label"?: string;
};

function ChoiceItems({ options }: { options: ChoiceSelectProps["options"] }) {
  return options.map((o) => (
    <SelectItem key={o.value} value={o.value}>
      {o.label}
    </SelectItem>
  ));
}

/** A labelled choice of plain values: the common case of a settings row or a form field. */
export function SimpleSelect({ value, onValueChange, options, className, disabled, ...aria }: ChoiceSelectProps) {
  return (
    <Select value={value} onValueChange={onValueChange} disabled={disabled}>
      <SelectTrigger className={className} {...aria}>
        <SelectValue />
      </SelectTrigger>
      <SelectContent>
        <ChoiceItems options={options} />
      </SelectContent>
    </Select>
  );
}

/**
 * A choice of plain values whose options are made only while it is open or
 * its trigger has the focus: otherwise it is its trigger alone, showing the
 * chosen option's label (or the placeholder). For a view that shows many of
 * them at once, where a closed select that keeps all its options costs as
 * much as an open one. With the focus the closed select holds its options
 * (out of sight), so that typing on its trigger picks the option that begins
 * with what is typed, as a select does.
 */
export function ShownOnOpenSelect({ value, onValueChange, options, placeholder, className, disabled, ...aria }: ChoiceSelectProps & { placeholder?: string }) {
  const [open, setOpen] = React.useState(false);
  const [focused, setFocused] = React.useState(false);
  const chosen = options.find((o) => o.value === value);
  return (
    <Select value={chosen ? value : ""} onValueChange={onValueChange} disabled={disabled} open={open} onOpenChange={setOpen}>
      <SelectTrigger className={className} {...aria} onFocus={() => setFocused(true)} onBlur={() => setFocused(false)}>
        <SelectValue placeholder={placeholder}>{chosen?.label}</SelectValue>
      </SelectTrigger>
      <SelectContent>{(open || focused) && <ChoiceItems options={options} />}</SelectContent>
    </Select>
  );
}
