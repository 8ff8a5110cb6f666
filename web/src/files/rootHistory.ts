// The back-and-forward history of root folders.

export interface RootHistory {
  readonly entries: readonly string[];
  /** Index of the current entry; -1 while the history is empty. */
  readonly position: number;
}

export const EMPTY_HISTORY: RootHistory = { entries: [], position: -1 };

/**
 * A root folder chosen other than by a history step: everything after the position is dropped and the
 * path appended, unless the entry at the position already is that path.
 */
export function recordRoot(history: RootHistory, path: string): RootHistory {
  if (history.entries[history.position] === path) return history;
  const entries = [...history.entries.slice(0, history.position + 1), path];
  return { entries, position: entries.length - 1 };
}

export function canGoBack(history: RootHistory): boolean {
  return history.position > 0;
}

export function canGoForward(history: RootHistory): boolean {
  return history.position < history.entries.length - 1;
}

/** The entry one step back (-1) or forward (+1) and its position, or null at either end. */
export function historyStep(history: RootHistory, step: -1 | 1): { path: string; position: number } | null {
  const position = history.position + step;
  const path = history.entries[position];
  if (history.position < 0 || path === undefined) return null;
  return { path, position };
}
