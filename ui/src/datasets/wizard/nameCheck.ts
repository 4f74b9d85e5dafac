// Whether the typed name's identifier is taken on the hub. Asked 250 ms after the last change, and
// only the answer for the latest identifier counts: a slow answer for an older name must not set
// or clear the warning of the name now in the field.

export const NAME_CHECK_DELAY_MS = 250;

export type CheckIfDatasetExists = (identifier: string) => Promise<boolean>;

export class NameCheck {
  private timer: ReturnType<typeof setTimeout> | undefined;
  private latest: string | undefined;

  constructor(
    private readonly check: CheckIfDatasetExists,
    private readonly report: (exists: boolean) => void,
    private readonly delay = NAME_CHECK_DELAY_MS,
  ) {}

  /** A new identifier to check; undefined (no name) clears the warning at once. */
  update(identifier: string | undefined): void {
    clearTimeout(this.timer);
    this.latest = identifier;
    if (!identifier) {
      this.report(false);
      return;
    }
    this.timer = setTimeout(() => {
      this.check(identifier).then(
        (exists) => {
          if (this.latest === identifier) this.report(exists);
        },
        () => {
          // A failed check leaves the warning off.
          if (this.latest === identifier) this.report(false);
        },
      );
    }, this.delay);
  }

  stop(): void {
    clearTimeout(this.timer);
    this.latest = undefined;
  }
}

/** The hub's answer for an identifier: taken when it has an `id`. */
export function answerMeansTaken(answer: unknown): boolean {
  return typeof answer === 'object' && answer !== null && 'id' in answer && (answer as { id?: unknown }).id !== undefined && (answer as { id?: unknown }).id !== null;
}
