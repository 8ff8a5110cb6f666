// The tree as one list of rows in drawing order, so that only the rows in view need to be drawn, and
// which folder rows stay at the top of the view while their contents scroll under them.

import type { FileEntry } from "../generated/bridge";
import { isDrawnExpanded, visibleTreeLevel, type EntryList, type ListView, type Listings } from "./entries";

/** Rows are 30 px high with 2 px between them. */
export const ROW_HEIGHT = 30;
export const ROW_PITCH = 32;

export interface TreeRow {
  entry: FileEntry;
  depth: number;
  /** For a folder: drawn open. */
  expanded: boolean;
  /** The index just past the rows drawn inside this one (its own index + 1 for a file or a closed folder). */
  end: number;
  /** The index of the folder row it is drawn in; -1 on the root folder's level. */
  parent: number;
}

/** The drawn rows of a tree, each made when it is asked for. */
export interface TreeRows {
  readonly length: number;
  at(index: number): TreeRow;
}

/** A run of consecutive rows: entries that follow each other on one level. */
interface Run {
  /** The index of its first row. */
  start: number;
  entries: EntryList;
  /** The place of its first row's entry in `entries`. */
  from: number;
  depth: number;
  parent: number;
}

/**
 * Every drawn row of the root folder's tree, a folder's open contents right after its row. Only the
 * open folders are visited and only the rows asked for are made, so laying out a folder of 20,000
 * entries costs what one of 20 does.
 */
export function treeRows(
  listings: Listings,
  rootPath: string,
  view: ListView,
  expanded: Readonly<Record<string, boolean>>,
  folderHasMatch: (folderPath: string) => boolean,
): TreeRows {
  const runs: Run[] = [];
  // Open folder row → the index just past its contents.
  const ends = new Map<number, number>();
  let length = 0;
  const level = (folderPath: string, depth: number, parent: number) => {
    const entries = listings.get(folderPath);
    if (!entries) return;
    const visible = visibleTreeLevel(entries, view, folderHasMatch);
    let from = 0;
    // Folders come first in every order: the open ones are among them.
    for (let i = 0; i < visible.length && visible.at(i)!.is_dir; i++) {
      const entry = visible.at(i)!;
      if (!isDrawnExpanded(entry.path, expanded, view.term, folderHasMatch)) continue;
      runs.push({ start: length, entries: visible, from, depth, parent });
      length += i + 1 - from;
      from = i + 1;
      const index = length - 1;
      // A child's path is always longer than its folder's, so this ends with the loaded listings.
      if (entry.path !== folderPath) level(entry.path, depth + 1, index);
      ends.set(index, length);
    }
    if (from < visible.length) {
      runs.push({ start: length, entries: visible, from, depth, parent });
      length += visible.length - from;
    }
  };
  level(rootPath, 0, -1);

  return {
    length,
    at(index) {
      // The last run that starts at or before the row.
      let low = 0;
      let high = runs.length - 1;
      while (low < high) {
        const middle = (low + high + 1) >> 1;
        if (runs[middle]!.start <= index) low = middle;
        else high = middle - 1;
      }
      const run = runs[low]!;
      const end = ends.get(index);
      return {
        entry: run.entries.at(run.from + index - run.start)!,
        depth: run.depth,
        expanded: end !== undefined,
        end: end ?? index + 1,
        parent: run.parent,
      };
    },
  };
}

export interface StuckRow {
  index: number;
  /** Pixels from the top of the view. */
  top: number;
}

/**
 * The folder rows held at the top of the view, one per depth, `scrollTop` pixels into the tree: a
 * folder whose own row has scrolled above depth × 32 px stays there while its contents pass under
 * it, and the end of its contents pushes it up and away.
 */
export function stuckRows(rows: TreeRows, scrollTop: number): StuckRow[] {
  const stuck: StuckRow[] = [];
  if (scrollTop <= 0) return stuck;
  for (let depth = 0; ; depth++) {
    const under = Math.floor((scrollTop + depth * ROW_PITCH) / ROW_PITCH);
    if (under >= rows.length) break;
    let index = under;
    let row = rows.at(index);
    if (row.depth < depth) break;
    while (row.depth > depth) row = rows.at((index = row.parent));
    if (!row.entry.is_dir || index * ROW_PITCH - scrollTop >= depth * ROW_PITCH) break;
    stuck.push({ index, top: Math.min(depth * ROW_PITCH, row.end * ROW_PITCH - ROW_PITCH - scrollTop) });
  }
  return stuck;
}
