import { useMemo, type MouseEvent as ReactMouseEvent } from "react";
import type { EntrySources } from "../files/collections";
import { followColumnDrag } from "../pointerDrag";
import type { EditorArea } from "./editor";
import type { FileBrowserArea } from "./fileBrowser";
import type { RecentChangesArea } from "./recentChanges";
import { createStore, useStore } from "./store";

export const SIDEBAR_START_WIDTH = 240;
export const SIDEBAR_MIN_WIDTH = 180;
export const SIDEBAR_MAX_WIDTH = 450;

/** The width for a drag that started at startWidth and has moved the pointer by dx pixels. */
export function draggedSidebarWidth(startWidth: number, dx: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, startWidth + dx));
}

export interface SidebarState {
  open: boolean;
  width: number;
}

/** Whether the sidebar is shown and how wide, made once per page outside React. */
export function createSidebar() {
  const store = createStore<SidebarState>({ open: true, width: SIDEBAR_START_WIDTH });
  let endDrag: (() => void) | null = null;
  return {
    store,
    toggle: () => store.set((s) => ({ open: !s.open })),
    /** Follows the pointer from this press on the resizer until it is released. */
    startResize(event: ReactMouseEvent) {
      event.preventDefault();
      endDrag?.();
      const startX = event.clientX;
      const startWidth = store.get().width;
      endDrag = followColumnDrag((move) => store.set({ width: draggedSidebarWidth(startWidth, move.clientX - startX) }));
    },
    dispose() {
      endDrag?.();
      endDrag = null;
    },
  };
}

export type SidebarArea = ReturnType<typeof createSidebar>;

/** The areas whose entries the board and pin rows take names, sizes and times from. */
export interface EntryAreas {
  browser: Pick<FileBrowserArea, "store">;
  recent: Pick<RecentChangesArea, "store">;
  editor: Pick<EditorArea, "store">;
}

/** What the board and pin rows are drawn from; drawn again only when one of these changes. */
export function useEntrySources({ browser, recent, editor }: EntryAreas): EntrySources {
  const openDocument = useStore(editor.store, (s) => s.openDocument);
  const listings = useStore(browser.store, (s) => s.listings);
  const flatFiles = useStore(browser.store, (s) => s.flatFiles);
  const list = useStore(recent.store, (s) => s.list);
  return useMemo(() => ({ openDocument, listings, flatFiles, recent: list }), [openDocument, listings, flatFiles, list]);
}
