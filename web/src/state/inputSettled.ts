// Keys can still be on their way to the page when a flow starts. The window hands them over one at a
// time, each once the page has taken the one before, and a click, a menu accelerator or the close
// request overtakes them. A flow that replaces or leaves the document first makes sure they are in.
import { windowSync } from "../bridge";

/** Keys count as all in once none came for this long and a round trip through the window brought none. */
export const INPUT_QUIET_MS = 250;
/** However long keys keep coming, a flow waits no longer than this. */
export const INPUT_WAIT_LIMIT_MS = 3000;
/** A round trip the window does not answer in this time ends the wait (an older shell). */
export const SYNC_LIMIT_MS = 2000;

let keys = 0;
let settledKeys = 0;
// Every key event the page received, wherever it went, and when the latest came: the window sends
// downs and ups alike one at a time.
let keyEvents = 0;
let lastKeyEventAt = Number.NEGATIVE_INFINITY;

/** A key reached one of the editors (the plain editor, the zen sheet). */
export function noteInput(): void {
  keys++;
}

/** Counts every key event that reaches the page; returns the removal. */
export function countKeyEvents(target: Window): () => void {
  const count = () => {
    keyEvents++;
    lastKeyEventAt = performance.now();
  };
  target.addEventListener("keydown", count, true);
  target.addEventListener("keyup", count, true);
  return () => {
    target.removeEventListener("keydown", count, true);
    target.removeEventListener("keyup", count, true);
  };
}

/** Milliseconds since the latest key event the page received (infinite before the first). */
export function sinceLastKeyEvent(): number {
  return performance.now() - lastKeyEventAt;
}

/** Keys reached the editors since the last settling: more may be on their way. */
export function inputPending(): boolean {
  return keys !== settledKeys;
}

function limited<T>(promise: Promise<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the window did not answer")), SYNC_LIMIT_MS);
    promise.then(resolve, reject).finally(() => clearTimeout(timer));
  });
}

/**
 * Resolves once the window holds back no key: no key event came for INPUT_QUIET_MS and a round trip
 * through the window brought none (its answer comes after the next waiting key, if any). At once
 * when no key reached the editors since the last time.
 */
export async function inputSettled(): Promise<void> {
  if (keys === settledKeys) return;
  const target = keys;
  const start = performance.now();
  while (performance.now() - start < INPUT_WAIT_LIMIT_MS) {
    const before = keyEvents;
    try {
      await limited(windowSync());
    } catch {
      break;
    }
    if (keyEvents === before && performance.now() - lastKeyEventAt >= INPUT_QUIET_MS) break;
    await new Promise((done) => setTimeout(done, 20));
  }
  settledKeys = Math.max(settledKeys, target);
}
