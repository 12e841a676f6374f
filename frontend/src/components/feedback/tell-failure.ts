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
    notify.error(title, describeApiError(e));
  }
}
