// The kept path lists (work board, path pins) and the unconfirmed test, as the file browser shows them.

import type { FileEntry } from "./entries";

/** The list with path removed when it is there, else appended. */
export function toggledPath(list: readonly string[], path: string): string[] {
  return list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
}

/** A file changed since the page last recorded it as seen; folders and unreadable times never are. */
export function isUnconfirmed(entry: FileEntry, seen: Readonly<Record<string, number>>): boolean {
  return !entry.is_dir && entry.modified !== 0 && entry.modified > (seen[entry.path] ?? 0);
}
