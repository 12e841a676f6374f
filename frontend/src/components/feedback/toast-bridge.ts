// Notices asked for before the notices' corner is on the page wait for it:
// the library shows only what is asked once its corner listens.
let mounted: () => void = () => undefined;
const ready = new Promise<void>((resolve) => (mounted = resolve));

/** Said by the corner once it listens. */
export function toasterMounted() {
  mounted();
}

type Kind = "success" | "error" | "warning" | "info";

/** Shows a notice of `kind` once the corner listens. */
export function showToast(kind: Kind, title: string, description?: string) {
  void ready.then(() => import("./toaster")).then(({ toast }) => toast[kind](title, description ? { description } : undefined));
}
