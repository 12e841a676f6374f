// How a visual form's text reaches the file's draft: each new text waits a
// short delay, and goes at once when the next one arrives sooner or when the
// form closes. The texts handed out are remembered, so that the form can tell
// its own text coming back from a change made elsewhere.

interface Scheduler {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const FORM_DRAFT_DELAY_MS = 150;
const ECHOES = 30;

export class DraftHandOut {
  private pending: string | null = null;
  private handle: unknown = null;
  private echoes: string[] = [];

  constructor(
    private readonly out: (text: string) => void,
    private readonly scheduler: Scheduler,
    private readonly delay = FORM_DRAFT_DELAY_MS,
  ) {}

  /** A new text of the form; `received` is the draft's text as the form last saw it. */
  push(text: string, received: string) {
    this.flush();
    if (text === received) return;
    this.pending = text;
    this.handle = this.scheduler.set(() => this.flush(), this.delay);
  }

  /** Hands out the waiting text now. */
  flush() {
    if (this.handle !== null) this.scheduler.clear(this.handle);
    this.handle = null;
    const text = this.pending;
    this.pending = null;
    if (text === null) return;
    if (this.echoes[this.echoes.length - 1] !== text) this.echoes = [...this.echoes, text].slice(-ECHOES);
    this.out(text);
  }

  /** Drops the waiting text. */
  cancel() {
    if (this.handle !== null) this.scheduler.clear(this.handle);
    this.handle = null;
    this.pending = null;
  }

  get waiting(): boolean {
    return this.pending !== null;
  }

  isEcho(text: string): boolean {
    return this.echoes.includes(text);
  }
}
