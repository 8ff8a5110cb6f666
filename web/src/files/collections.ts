// The kept path lists (work board, path pins) and the unconfirmed test, as the file browser shows them.

import type { FileEntry } from "../generated/bridge";
import type { Listings } from "./entries";
import { lastComponent } from "./paths";

/** The list with path removed when it is there, else appended. */
export function toggledPath(list: readonly string[], path: string): string[] {
  return list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
}

/** A file changed since the page last recorded it as seen; folders and unreadable times never are. */
export function isUnconfirmed(entry: FileEntry, seen: Readonly<Record<string, number>>): boolean {
  return !entry.is_dir && entry.modified !== 0 && entry.modified > (seen[entry.path] ?? 0);
}

/** Where the page knows a path from, as of the latest render. */
export interface EntrySources {
  openDocument: { path: string; name: string } | null;
  listings: Listings;
  flatFiles: readonly FileEntry[];
  recent: readonly FileEntry[];
}

function firstInListings(path: string, listings: Listings): FileEntry | undefined {
  for (const entries of listings.values()) {
    const found = entries.find((entry) => entry.path === path);
    if (found) return found;
  }
  return undefined;
}

/**
 * The entry the page knows for a path: the open document, then the folder listings, the flat list,
 * the recent list. The open document keeps its shown name but takes its time and size from the
 * freshest list that holds it (the recent list is read again after every save).
 */
export function lookupEntry(path: string, sources: EntrySources): FileEntry | null {
  const open = sources.openDocument;
  if (open && open.path === path) {
    const listed = freshestEntry(path, sources);
    return { name: open.name || lastComponent(path), path, is_dir: false, modified: listed?.modified ?? 0, size: listed?.size ?? 0 };
  }
  return (
    firstInListings(path, sources.listings) ??
    sources.flatFiles.find((entry) => entry.path === path) ??
    sources.recent.find((entry) => entry.path === path) ??
    null
  );
}

export interface ResolvedItem {
  path: string;
  name: string;
  isDir: boolean;
  modified: number;
  size: number;
}

/** A name ends in "." and at least one character other than "/" and ".". */
function hasExtension(name: string): boolean {
  return /\.[^/.]+$/.test(name);
}

/**
 * A board or pin row drawn from its path: the known entry's name and kind, else the path's last
 * component, taken for a folder when it has no extension. Clicks use the same kind.
 */
export function resolvedItem(path: string, sources: EntrySources): ResolvedItem {
  const entry = lookupEntry(path, sources);
  const name = entry?.name || lastComponent(path) || path;
  return {
    path,
    name,
    isDir: entry ? entry.is_dir : !hasExtension(name),
    modified: entry?.modified ?? 0,
    size: entry?.size ?? 0,
  };
}

/** The entry of the recent list, the flat list or a listing, the first that holds the path. */
function freshestEntry(path: string, sources: EntrySources): FileEntry | undefined {
  return (
    sources.recent.find((e) => e.path === path) ?? sources.flatFiles.find((e) => e.path === path) ?? firstInListings(path, sources.listings)
  );
}

/** The modification time a path is marked seen at: the recent list's, the flat list's, a listing's, else none. */
export function knownModifiedTime(path: string, sources: EntrySources): number | null {
  return freshestEntry(path, sources)?.modified ?? null;
}

/** The seen times with path raised to time; the same object when it is already that late. */
export function raisedSeenTime(seen: Readonly<Record<string, number>>, path: string, time: number): Readonly<Record<string, number>> {
  const known = seen[path];
  if (known !== undefined && known >= time) return seen;
  return { ...seen, [path]: time };
}
