// Keys can still be on their way to the page when a flow starts: the window hands them over one at
// a time, and a menu accelerator or a click may overtake them. A flow that replaces or leaves the
// document first waits until input has been quiet for a moment.

export const INPUT_QUIET_MS = 120;
/** However fast someone types, a flow waits no longer than this. */
export const INPUT_WAIT_LIMIT_MS = 1500;

let lastInput = Number.NEGATIVE_INFINITY;

/** A key reached one of the editors (the plain editor, the zen sheet). */
export function noteInput(): void {
  lastInput = performance.now();
}

/** Input came in within the last INPUT_QUIET_MS: more may be on its way. */
export function inputPending(): boolean {
  return performance.now() - lastInput < INPUT_QUIET_MS;
}

/** Resolves once no key or input event came for INPUT_QUIET_MS (at once when none came lately). */
export async function inputSettled(): Promise<void> {
  const start = performance.now();
  for (;;) {
    const now = performance.now();
    const quietFor = now - lastInput;
    if (quietFor >= INPUT_QUIET_MS || now - start >= INPUT_WAIT_LIMIT_MS) return;
    await new Promise((done) => setTimeout(done, INPUT_QUIET_MS - quietFor));
  }
}
