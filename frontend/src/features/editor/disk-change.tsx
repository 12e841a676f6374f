// What the editor says of a draft that the file on disk may no longer hold as
// the draft was begun on: it changed on disk since, or the draft was kept
// without the version it was begun on. A save of such a draft is refused (or
// not sent) and says why; the note above the text offers the choice between
// the text on disk and the draft. Nothing is lost until the user chooses.
// Another note says when another window keeps a draft of the same file.
import { Button } from "@/components/ui/button";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Spinner } from "@/components/ui/spinner";
import type { DraftStanding } from "@/lib/model-drafts";
import type { OtherDraft } from "@/lib/draft-windows";

const NOTE: Partial<Record<DraftStanding, (filename: string) => string>> = {
  changed: (f) =>
    `${f} changed on disk (in another window, or by another program) since this draft was made. Reload the text on disk and drop the draft, or overwrite the file with your draft.`,
  unknown: (f) =>
    `This draft of ${f} was kept without the version of the file it was made on, so a change made on disk since cannot be told. Reload the text on disk and drop the draft, or overwrite the file with your draft.`,
};

/** The note and the choice over a draft that the file on disk may not hold as it was begun on; nothing for another draft. */
export function DiskChangeNote({
  filename,
  standing,
  busy,
  onReload,
  onOverwrite,
}: {
  filename: string;
  standing: DraftStanding;
  busy: boolean;
  onReload: () => void;
  onOverwrite: () => void;
}) {
  const note = NOTE[standing];
  if (!note) return null;
  return (
    <Alert variant="warning" className="m-3 w-auto" data-testid="disk-change-note">
      <AlertDescription className="flex flex-wrap items-center justify-between gap-3">
        <span className="min-w-0 flex-1">{note(filename)}</span>
        <span className="flex shrink-0 items-center gap-2">
          <Button variant="outline" size="sm" disabled={busy} onClick={onReload}>
            Reload from disk
          </Button>
          <Button variant="destructive" size="sm" disabled={busy} onClick={onOverwrite}>
            {busy && <Spinner />}
            Overwrite with draft
          </Button>
        </span>
      </AlertDescription>
    </Alert>
  );
}

const OTHER: Record<OtherDraft["held"], (filename: string) => string> = {
  open: (f) =>
    `${f} has unsaved changes in another window. Each window keeps its own draft apart from the other's: the first saved is written, and the other window is then told that the file changed on disk.`,
  gone: (f) => `Another unsaved draft of ${f}, kept from a window since closed, is waiting: it opens here once this window's draft is saved or reverted.`,
};

/** Says that another window keeps a draft of the file apart from this window's; nothing when none does. */
export function OtherWindowNote({ filename, held }: { filename: string; held: OtherDraft["held"] | undefined }) {
  if (!held) return null;
  return (
    <Alert variant="info" className="m-3 mb-0 w-auto" data-testid="other-window-draft-note">
      <AlertDescription>{OTHER[held](filename)}</AlertDescription>
    </Alert>
  );
}
