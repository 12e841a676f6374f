interface FieldErrorItem {
  message?: string;
}

/** The messages a field error shows: de-duplicated, the order of first occurrence kept. */
export function fieldErrorMessages(errors: (FieldErrorItem | undefined)[] | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const e of errors ?? []) {
    const m = e?.message;
    if (m === undefined || m === "" || seen.has(m)) continue;
    seen.add(m);
    out.push(m);
  }
  return out;
}
