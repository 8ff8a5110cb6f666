import { memo, useMemo, type CSSProperties } from "react";
import {
  folderContentMatcher,
  isDrawnExpanded,
  visibleFlatFiles,
  visibleTreeLevel,
  type FileEntry,
  type ListView,
} from "../files/entries";
import { isUnconfirmed } from "../files/collections";
import { relativeFolder } from "../files/paths";
import type { FileBrowser } from "../state/fileBrowser";
import type { PathCollections } from "../state/pathCollections";
import { FileRow, type RowActions } from "./FileRow";

export interface FileTreeProps {
  browser: FileBrowser;
  /** The search box's filter term, or null. */
  term: string | null;
  activePath: string | null;
  collections: PathCollections;
  onOpenDocument(path: string): void;
}

interface LevelProps {
  folderPath: string;
  depth: number;
  tree: TreeContext;
}

interface TreeContext {
  browser: FileBrowser;
  view: ListView;
  folderHasMatch(path: string): boolean;
  activePath: string | null;
  collections: PathCollections;
  actions: RowActions;
}

function rowMarks(entry: FileEntry, tree: TreeContext) {
  const { collections } = tree;
  return {
    active: entry.path === tree.activePath,
    pinned: collections.pinned.has(entry.path),
    onBoard: collections.onBoard.has(entry.path),
    unconfirmed: isUnconfirmed(entry, collections.seen),
  };
}

/** One folder's level, drawn from its listing (nothing while it is not loaded). */
function TreeLevel({ folderPath, depth, tree }: LevelProps) {
  const { browser, view, folderHasMatch } = tree;
  const entries = browser.listings.get(folderPath);
  if (!entries) return null;
  return (
    <>
      {visibleTreeLevel(entries, view, folderHasMatch).map((entry) => {
        if (!entry.is_dir) {
          return <FileRow key={entry.path} entry={entry} depth={depth} actions={tree.actions} {...rowMarks(entry, tree)} />;
        }
        const expanded = isDrawnExpanded(entry.path, browser.expanded, view.term, folderHasMatch);
        return (
          <div key={entry.path} className="tree-folder" role="none">
            <FileRow entry={entry} depth={depth} expanded={expanded} actions={tree.actions} {...rowMarks(entry, tree)} />
            {expanded && (
              <div className="tree-children" role="group" style={{ "--guide-left": `${depth * 12 + 15}px` } as CSSProperties}>
                <TreeLevel folderPath={entry.path} depth={depth + 1} tree={tree} />
              </div>
            )}
          </div>
        );
      })}
    </>
  );
}

function FlatList({ tree, rootPath }: { tree: TreeContext; rootPath: string }) {
  const files = visibleFlatFiles(tree.browser.flatFiles, tree.view);
  if (files.length === 0) return <div className="tree-empty">一致するファイルがありません</div>;
  return (
    <>
      {files.map((entry, i) => (
        // The walk may list one path twice (through links): the position keeps keys unique.
        <FileRow
          key={`${i}:${entry.path}`}
          entry={{ ...entry, is_dir: false }}
          depth={0}
          flat={relativeFolder(entry.path, rootPath)}
          actions={tree.actions}
          {...rowMarks(entry, tree)}
        />
      ))}
    </>
  );
}

/** The root folder's lazily loaded tree, or its flat list in files-only mode. */
export const FileTree = memo(function FileTree({ browser, term, activePath, collections, onOpenDocument }: FileTreeProps) {
  const { listings, typeFilter, sortKey, sortDirection, rootFolder } = browser;
  const folderHasMatch = useMemo(
    () => (term === null ? () => false : folderContentMatcher(listings, term)),
    [listings, term],
  );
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
  if (!rootFolder) return null;

  const tree: TreeContext = {
    browser,
    view: { typeFilter, sortKey, sortDirection, term },
    folderHasMatch,
    activePath,
    collections,
    actions,
  };
  const rootEntries = listings.get(rootFolder.path);
  return (
    <div className="file-tree" role="tree">
      {browser.filesOnly ? (
        <FlatList tree={tree} rootPath={rootFolder.path} />
      ) : (
        <>
          <TreeLevel folderPath={rootFolder.path} depth={0} tree={tree} />
          {rootEntries?.length === 0 && <div className="tree-empty">空のディレクトリ</div>}
        </>
      )}
    </div>
  );
});
