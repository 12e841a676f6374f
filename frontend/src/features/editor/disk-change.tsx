// What the editor says of a draft that the file on disk may no longer hold as
// the draft was begun on: a note above the text while it is so, and at a save
// the choice between the text on disk and the draft. Nothing is lost until the
// user chooses: the draft stays a draft, the file stays as it is on disk.
import { Button } from "@/components/ui/button";
import { Alert, AlertDescription } from "@/components/ui/alert";
import { Dialog, DialogBody, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "@/components/ui/dialog";
import type { DraftStanding } from "@/lib/model-drafts";

type Doubt = Extract<DraftStanding, "changed" | "unknown">;

const NOTE: Record<Doubt, (filename: string) => string> = {
  changed: (f) => `${f} changed on disk since this draft was made. Saving asks whether to overwrite that change.`,
  unknown: (f) => `This draft of ${f} was kept without the version of the file it was made on, so a change on disk since cannot be told. Saving asks first.`,
};

const QUESTION: Record<Doubt, { title: string; description: (filename: string) => string }> = {
  changed: {
    title: "The file changed on disk",
    description: (f) =>
      `${f} was changed on disk (in another window, or by another program) since this draft was made, so your draft was not saved. Reload the text on disk and drop the draft, or keep the draft and overwrite the file with it.`,
  },
  unknown: {
    title: "Overwrite the file with this draft?",
    description: (f) =>
      `This draft of ${f} was kept without the version of the file it was made on, so a change made on disk since cannot be told. Reload the text on disk and drop the draft, or keep the draft and overwrite the file with it.`,
  },
};

/** The note above a draft that the file on disk may not hold as it was begun on; nothing for another draft. */
export function DiskChangeNote({ filename, standing, onReload }: { filename: string; standing: DraftStanding; onReload: () => void }) {
  if (standing !== "changed" && standing !== "unknown") return null;
  return (
    <Alert variant="warning" className="m-3" data-testid="disk-change-note">
      <AlertDescription className="flex items-center justify-between gap-3">
        <span>{NOTE[standing](filename)}</span>
        <Button variant="outline" size="sm" onClick={onReload}>
          Reload from disk
        </Button>
      </AlertDescription>
    </Alert>
  );
}

/** The choice a refused (or doubtful) save asks for; closing it keeps both the draft and the file. */
export function DiskChangeDialog({
  filename,
  reason,
  onReload,
  onOverwrite,
  onClose,
}: {
  filename: string;
  reason: Doubt | null;
  onReload: () => void;
  onOverwrite: () => void;
  onClose: () => void;
}) {
  const question = reason ? QUESTION[reason] : null;
  return (
    <Dialog open={question !== null} onOpenChange={(open) => !open && onClose()}>
      {question && (
        <DialogContent variant="sectioned" className="sm:max-w-[30rem]" data-testid="disk-change-dialog">
          <DialogHeader>
            <DialogTitle>{question.title}</DialogTitle>
            <DialogDescription>{question.description(filename)}</DialogDescription>
          </DialogHeader>
          <DialogBody className="pb-3" />
          <DialogFooter variant="band">
            <Button size="sm" variant="ghost" onClick={onClose}>
              Cancel
            </Button>
            <Button size="sm" variant="outline" onClick={onReload}>
              Reload from disk
            </Button>
            <Button size="sm" variant="destructive" onClick={onOverwrite}>
              Overwrite with draft
            </Button>
          </DialogFooter>
        </DialogContent>
      )}
    </Dialog>
  );
}
