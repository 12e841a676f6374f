// A colour chooser with a text field for a hex value; shared by the diagram's
// and the map's style panels.
import * as React from "react";
import { Button } from "@/components/ui/button";
import { Input } from "@/components/ui/input";
import { Label } from "@/components/ui/label";
import { FALLBACK_COLOR, normalizeHex } from "@/theme/colour";

export function DiagramColorField({
  id,
  label,
  value,
  onChange,
  onReset,
  showReset,
}: {
  id: string;
  label: string;
  value: string | null;
  onChange: (color: string) => void;
  onReset?: () => void;
  showReset?: boolean;
}) {
  const [text, setText] = React.useState(value ?? "");
  React.useEffect(() => setText(value ?? ""), [value]);
  const apply = () => {
    const c = normalizeHex(text);
    // Show the normalised form at once: when it equals the current colour the
    // value does not change, so the effect above would leave the typed text.
    setText(c ?? value ?? "");
    if (c && c !== value) onChange(c);
  };
  return (
    <div className="flex flex-col gap-1">
      <Label htmlFor={id} className="text-xs text-muted-foreground">
        {label}
      </Label>
      <div className="flex items-center gap-1.5">
        <input
          type="color"
          aria-label={`${label} picker`}
          className="h-8 w-9 cursor-pointer rounded border bg-transparent"
          value={value ?? FALLBACK_COLOR}
          onChange={(e) => onChange(e.target.value)}
        />
        <Input
          id={id}
          className="h-8"
          placeholder="#RRGGBB"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onBlur={apply}
          onKeyDown={(e) => {
            if (e.key === "Enter") apply();
          }}
        />
        {showReset && onReset && (
          <Button variant="ghost" size="sm" onClick={onReset}>
            Reset
          </Button>
        )}
      </div>
    </div>
  );
}
