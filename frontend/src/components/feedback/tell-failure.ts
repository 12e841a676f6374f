// Work the user does not wait on (a preference saved in the background, a
// download after a save) still tells them when it fails.
import { describeApiError } from "@/api";

/** What `tellFailure` needs of the notify service. */
export interface FailureTeller {
  error: (title: string, description?: string) => void;
}

/**
 * Waits for `work`; a failure is told as `title` with the reason the server
 * or the browser gave, and the returned promise never rejects.
 */
export async function tellFailure(work: Promise<unknown>, notify: FailureTeller, title: string): Promise<void> {
  try {
    await work;
  } catch (e) {
    failureTeller(notify, title)(e);
  }
}

/** Tells a failure handed to it as `title` with its reason: for a provider that reports its own failures through a callback. */
export function failureTeller(notify: FailureTeller, title: string): (error: unknown) => void {
  return (error) => notify.error(title, describeApiError(error));
}
