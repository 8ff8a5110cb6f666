import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode, type RefObject } from "react";
import { folderContentMatcher, searchTerm, visibleFlatFiles, type ListView } from "../files/entries";
import { isUnconfirmed } from "../files/collections";
import { relativeFolder } from "../files/paths";
import { ROW_PITCH, stuckRows, treeRows } from "../files/treeRows";
import type { FileEntry } from "../generated/bridge";
import type { FileBrowserArea } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import type { SearchBoxArea } from "../state/searchBox";
import { useStore } from "../state/store";
import { FileRow, type RowActions } from "./FileRow";

export interface FileTreeProps {
  browser: FileBrowserArea;
  /** Its text filters the rows. */
  searchBox: Pick<SearchBoxArea, "store">;
  activePath: string | null;
  collections: PathCollections;
  onOpenDocument(path: string): void;
  /** The tree container, which scrolls the work board and the rows together; null until it is in the page. */
  scrollElement: HTMLElement | null;
}

interface Marks {
  activePath: string | null;
  collections: PathCollections;
}

function rowMarks(entry: FileEntry, { activePath, collections }: Marks) {
  return {
    active: entry.path === activePath,
    pinned: collections.pinned.has(entry.path),
    onBoard: collections.onBoard.has(entry.path),
    unconfirmed: isUnconfirmed(entry, collections.seen),
  };
}

// Rows beyond the view drawn on either side, so a short scroll shows rows already drawn; few, since
// every row drawn is painted again when a key in the search box changes the rows.
const OVERSCAN = 4;

interface Viewport {
  top: number;
  height: number;
}

/** The view's scroll offset and height, read again at every scroll and resize; before it is laid out its height counts as the window's. */
function useViewport(view: HTMLElement | null): Viewport {
  const [viewport, setViewport] = useState<Viewport>({ top: 0, height: window.innerHeight });
  useLayoutEffect(() => {
    if (!view) return;
    const read = () => {
      const top = view.scrollTop;
      const height = view.offsetHeight > 0 ? view.offsetHeight : window.innerHeight;
      setViewport((last) => (last.top === top && last.height === height ? last : { top, height }));
    };
    read();
    view.addEventListener("scroll", read, { passive: true });
    const resizes = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(read);
    resizes?.observe(view);
    return () => {
      view.removeEventListener("scroll", read);
      resizes?.disconnect();
    };
  }, [view]);
  return viewport;
}

interface RowWindow {
  /** The first row drawn and the one just past the last. */
  first: number;
  end: number;
  /** How far the view has scrolled past the first row. */
  scrolled: number;
}

/**
 * Only the rows in view (and a few beyond) are in the page; `rows` is the element that holds them,
 * which begins below the top of the scrolled content (the work board is above it). Rows are all
 * ROW_PITCH apart, so which are in view is found without going through the list.
 */
function useRowWindow(count: number, view: HTMLElement | null, rows: RefObject<HTMLElement | null>): RowWindow {
  const [marginTop, setMarginTop] = useState(0);
  const viewport = useViewport(view);
  // Whatever sits above the rows may change size: measured again at every drawing. No dependency
  // list, since what moves the rows is the layout above them, which no value here names; the
  // state is set only when the offset changed, so drawings settle.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    // The view is the rows' offset parent (it is positioned): this is their place in its content.
    const top = rows.current?.offsetTop ?? 0;
    if (top !== marginTop) setMarginTop(top);
  });
  const scrolled = viewport.top - marginTop;
  // A view scrolled past the last row (a key left fewer rows, and the rows box keeps its size for
  // two frames) is about to be scrolled back to show the last rows: those are the ones drawn.
  const inView = Math.ceil(viewport.height / ROW_PITCH);
  const firstInView = Math.max(0, Math.min(Math.floor(scrolled / ROW_PITCH), count - inView));
  const lastInView = Math.max(firstInView, Math.ceil((scrolled + viewport.height) / ROW_PITCH) - 1);
  return {
    first: Math.max(0, firstInView - OVERSCAN),
    end: Math.min(count, lastInView + 1 + OVERSCAN),
    scrolled,
  };
}

/**
 * How many rows the rows box is sized for. After a key typed into the search box it keeps the
 * count it had for two frames: sizing the scrolled content again repaints every row in view, which
 * would hold back the frame that shows the key's rows. Any other change sizes it at once.
 */
function useRowsExtent(count: number, term: string | null): number {
  const [settled, setSettled] = useState({ count, term });
  const waiting = settled.term !== term;
  useEffect(() => {
    if (!waiting) {
      if (settled.count !== count) setSettled({ count, term });
      return;
    }
    let frame = requestAnimationFrame(() => {
      frame = requestAnimationFrame(() => setSettled({ count, term }));
    });
    return () => cancelAnimationFrame(frame);
  }, [waiting, settled.count, count, term]);
  return waiting ? settled.count : count;
}

function RowsBox({ count, boxRef, children }: { count: number; boxRef: RefObject<HTMLDivElement | null>; children: ReactNode }) {
  return (
    <div className="file-tree-rows" ref={boxRef} style={{ height: count * ROW_PITCH }}>
      {children}
    </div>
  );
}

interface ListProps extends Marks {
  browser: Pick<FileBrowserArea, "store">;
  view: ListView;
  actions: RowActions;
  scrollElement: HTMLElement | null;
}

/** The root folder's level and every open folder's contents; folder rows stay at the top while their contents scroll. */
function Tree({ browser, view, actions, scrollElement, ...marks }: ListProps & { rootPath: string }) {
  const listings = useStore(browser.store, (s) => s.listings);
  const expanded = useStore(browser.store, (s) => s.expanded);
  const { term, typeFilter, sortKey, sortDirection } = view;
  const rows = useMemo(() => {
    const folderHasMatch = term === null ? () => false : folderContentMatcher(listings, term);
    return treeRows(listings, marks.rootPath, { term, typeFilter, sortKey, sortDirection }, expanded, folderHasMatch);
  }, [listings, marks.rootPath, expanded, term, typeFilter, sortKey, sortDirection]);
  const box = useRef<HTMLDivElement | null>(null);
  const { first, end, scrolled } = useRowWindow(rows.length, scrollElement, box);
  const extent = useRowsExtent(rows.length, term);

  const stuck = stuckRows(rows, scrolled);
  const stuckTop = new Map(stuck.map(({ index, top }) => [index, top]));
  const indexes = new Set<number>();
  for (let index = first; index < end; index++) indexes.add(index);
  for (const { index } of stuck) indexes.add(index);

  return (
    <RowsBox count={extent} boxRef={box}>
      {[...indexes]
        .sort((a, b) => a - b)
        .map((index) => {
          const row = rows.at(index);
          const held = stuckTop.get(index);
          return (
            <FileRow
              key={row.entry.path}
              entry={row.entry}
              depth={row.depth}
              expanded={row.expanded}
              top={held === undefined ? index * ROW_PITCH : scrolled + held}
              actions={actions}
              {...rowMarks(row.entry, marks)}
            />
          );
        })}
    </RowsBox>
  );
}

/** Every file below the root folder, each with its folder under its name. */
function FlatList({ browser, view, actions, scrollElement, rootPath, ...marks }: ListProps & { rootPath: string }) {
  const flatFiles = useStore(browser.store, (s) => s.flatFiles);
  const { term, typeFilter, sortKey, sortDirection } = view;
  const files = useMemo(
    () => visibleFlatFiles(flatFiles, { term, typeFilter, sortKey, sortDirection }),
    [flatFiles, term, typeFilter, sortKey, sortDirection],
  );
  // The walk may list one path twice (through links): a second one gets a key of its own. Looked
  // for once per walk, so that a key typed into the search box does not go through the list again.
  const repeats = useMemo(() => new Set(flatFiles.map((entry) => entry.path)).size < flatFiles.length, [flatFiles]);
  const keys = useMemo(() => {
    if (!repeats) return null;
    const seen = new Map<string, number>();
    return Array.from({ length: files.length }, (_, i) => {
      const entry = files.at(i)!;
      const count = (seen.get(entry.path) ?? 0) + 1;
      seen.set(entry.path, count);
      return count === 1 ? entry.path : `${entry.path}\n${count}`;
    });
  }, [files, repeats]);
  const box = useRef<HTMLDivElement | null>(null);
  const { first, end } = useRowWindow(files.length, scrollElement, box);
  const extent = useRowsExtent(files.length, term);
  if (files.length === 0) return <div className="tree-empty">一致するファイルがありません</div>;
  return (
    <RowsBox count={extent} boxRef={box}>
      {Array.from({ length: end - first }, (_, i) => {
        const index = first + i;
        const entry = files.at(index)!;
        return (
          <FileRow
            key={keys?.[index] ?? entry.path}
            entry={entry}
            depth={0}
            top={index * ROW_PITCH}
            flat={relativeFolder(entry.path, rootPath)}
            actions={actions}
            {...rowMarks(entry, marks)}
          />
        );
      })}
    </RowsBox>
  );
}

/** The root folder's lazily loaded tree, or its flat list in files-only mode; only the rows in view are drawn. */
export const FileTree = memo(function FileTree(props: FileTreeProps) {
  const { browser, activePath, collections, onOpenDocument, scrollElement } = props;
  const term = useStore(props.searchBox.store, (s) => searchTerm(s.text));
  const typeFilter = useStore(browser.store, (s) => s.typeFilter);
  const sortKey = useStore(browser.store, (s) => s.sortKey);
  const sortDirection = useStore(browser.store, (s) => s.sortDirection);
  const filesOnly = useStore(browser.store, (s) => s.filesOnly);
  const rootFolder = useStore(browser.store, (s) => s.rootFolder);
  const rootEmpty = useStore(browser.store, (s) => s.rootFolder !== null && s.listings.get(s.rootFolder.path)?.length === 0);
  const { toggleFolder, openItemMenu, openNameDialog } = browser;
  const { togglePin, toggleBoard } = collections;
  const actions: RowActions = useMemo(
    () => ({
      open: onOpenDocument,
      toggleFolder: (path) => void toggleFolder(path),
      openMenu: openItemMenu,
      newFileIn: (folder) => openNameDialog("new_file", folder),
      togglePin,
      toggleBoard,
    }),
    [onOpenDocument, toggleFolder, openItemMenu, openNameDialog, togglePin, toggleBoard],
  );
  // Another root folder is shown from its top, not from where the last one was scrolled to.
  const rootPath = rootFolder?.path ?? null;
  useLayoutEffect(() => {
    if (scrollElement) scrollElement.scrollTop = 0;
  }, [rootPath, scrollElement]);
  if (!rootFolder) return null;

  const list: ListProps & { rootPath: string } = {
    browser,
    view: { typeFilter, sortKey, sortDirection, term },
    actions,
    scrollElement,
    activePath,
    collections,
    rootPath: rootFolder.path,
  };
  return (
    <div className="file-tree" role="tree">
      {filesOnly ? (
        <FlatList {...list} />
      ) : (
        <>
          <Tree {...list} />
          {rootEmpty && <div className="tree-empty">空のディレクトリ</div>}
        </>
      )}
    </div>
  );
});
