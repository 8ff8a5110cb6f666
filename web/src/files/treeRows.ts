// The tree as one list of rows in drawing order, so that only the rows in view need to be drawn, and
// which folder rows stay at the top of the view while their contents scroll under them.

import type { FileEntry } from "../generated/bridge";
import { isDrawnExpanded, visibleTreeLevel, type ListView, type Listings } from "./entries";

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

/** Every drawn row of the root folder's tree, a folder's open contents right after its row. */
export function treeRows(
  listings: Listings,
  rootPath: string,
  view: ListView,
  expanded: Readonly<Record<string, boolean>>,
  folderHasMatch: (folderPath: string) => boolean,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const level = (folderPath: string, depth: number, parent: number) => {
    const entries = listings.get(folderPath);
    if (!entries) return;
    for (const entry of visibleTreeLevel(entries, view, folderHasMatch)) {
      const open = entry.is_dir && isDrawnExpanded(entry.path, expanded, view.term, folderHasMatch);
      const index = rows.length;
      const row: TreeRow = { entry, depth, expanded: open, end: index + 1, parent };
      rows.push(row);
      // A child's path is always longer than its folder's, so this ends with the loaded listings.
      if (open && entry.path !== folderPath) {
        level(entry.path, depth + 1, index);
        row.end = rows.length;
      }
    }
  };
  level(rootPath, 0, -1);
  return rows;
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
export function stuckRows(rows: readonly TreeRow[], scrollTop: number): StuckRow[] {
  const stuck: StuckRow[] = [];
  if (scrollTop <= 0) return stuck;
  for (let depth = 0; ; depth++) {
    const under = Math.floor((scrollTop + depth * ROW_PITCH) / ROW_PITCH);
    if (under >= rows.length) break;
    let index = under;
    if (rows[index]!.depth < depth) break;
    while (rows[index]!.depth > depth) index = rows[index]!.parent;
    const row = rows[index]!;
    if (!row.entry.is_dir || index * ROW_PITCH - scrollTop >= depth * ROW_PITCH) break;
    stuck.push({ index, top: Math.min(depth * ROW_PITCH, row.end * ROW_PITCH - ROW_PITCH - scrollTop) });
  }
  return stuck;
}
