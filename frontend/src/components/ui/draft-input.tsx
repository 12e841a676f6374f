import * as React from "react";
import { Input } from "./input";

/**
 * What a field needs to keep the user's text while it is not (yet) acceptable:
 * its props for the input and the reason the text is refused. `check` takes
 * each typed text, writes it where it is acceptable and answers null, or
 * answers why it cannot. A value changed elsewhere (another mode, Revert)
 * replaces what was typed, unless the field is in use.
 */
export function useDraftField(value: string, check: (raw: string) => string | null) {
  const [draft, setDraft] = React.useState<{ text: string; error: string | null } | null>(null);
  const ref = React.useRef<HTMLInputElement>(null);
  React.useEffect(() => {
    if (document.activeElement !== ref.current) setDraft(null);
  }, [value]);
  const error = draft?.error ?? null;
  const inputProps = {
    ref,
    value: draft?.text ?? value,
    "aria-invalid": error ? true : undefined,
    onChange: (e: React.ChangeEvent<HTMLInputElement>) => setDraft({ text: e.target.value, error: check(e.target.value) }),
    onBlur: () => setDraft((d) => (d?.error ? d : null)),
  } as const;
  return { error, inputProps };
}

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
  const { error, inputProps } = useDraftField(value, onInput);
  return (
    <>
      <Input {...props} {...inputProps} />
      {error && <span className="text-xs text-destructive">{error}</span>}
    </>
  );
}
