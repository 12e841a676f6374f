import * as React from "react";
import { Input } from "./input";

/**
 * A text field that writes each acceptable value at once and keeps what the
 * user types while it is not (yet) acceptable, with the reason below it.
 * `onInput` writes the value and answers null, or answers why it cannot.
 */
export function DraftInput({
  value,
  onInput,
  ...props
}: Omit<React.ComponentProps<typeof Input>, "value" | "onChange" | "onInput"> & { value: string; onInput: (raw: string) => string | null }) {
  const [draft, setDraft] = React.useState<{ text: string; error: string | null } | null>(null);
  const ref = React.useRef<HTMLInputElement>(null);
  // A value changed elsewhere (another mode, Revert) replaces what was typed, unless the field is in use.
  React.useEffect(() => {
    if (document.activeElement !== ref.current) setDraft(null);
  }, [value]);
  return (
    <>
      <Input
        {...props}
        ref={ref}
        value={draft?.text ?? value}
        aria-invalid={draft?.error ? true : undefined}
        onChange={(e) => setDraft({ text: e.target.value, error: onInput(e.target.value) })}
        onBlur={() => setDraft((d) => (d?.error ? d : null))}
      />
      {draft?.error && <span className="text-xs text-destructive">{draft.error}</span>}
    </>
  );
}
