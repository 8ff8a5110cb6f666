import { useEffect } from "react";
import { errorText, invoke } from "../bridge";
import {
  compactEntries,
  keptListing,
  treeNameLocale,
  type Listings,
  type SortDirection,
  type SortKey,
  type TypeFilter,
} from "../files/entries";
import { nameProblem, newFileName } from "../files/names";
import { beforeLastSlash, isFilesystemRoot, isInside, pathAfterRename, renamedPath, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import { EMPTY_HISTORY, historyStep, recordRoot, type RootHistory } from "../files/rootHistory";
import type { DirectoryHead, DirectoryTree, FileEntry } from "../generated/bridge";
import { latestOnly, latestOnlyPer, type StillLatest } from "../latestOnly";
import type { EditorArea } from "./editor";
import { createStore, useStore } from "./store";

export interface RootFolder {
  /** The folder's path as it was chosen; every area reads it as the current workspace. */
  path: string;
  name: string;
  hasParent: boolean;
}

/** An entry the item menu and the name dialog act on. */
export interface BrowserItem {
  path: string;
  isDir: boolean;
  name: string;
}

export interface ItemMenu extends BrowserItem {
  x: number;
  y: number;
}

export type NameDialogType = "new_file" | "new_dir" | "rename";

export interface NameDialog {
  type: NameDialogType;
  /** The folder to create in, or the item to rename. */
  targetPath: string;
  title: string;
  input: string;
  /** Why the typed name was refused, shown under the input. */
  problem: string | null;
}

function createdToast(kind: "file" | "folder", existed: boolean): string {
  if (kind === "file") return existed ? "同名のファイルが既にあるため、そのファイルを開きました" : "新規ファイルを作成しました";
  return existed ? "同名のフォルダが既にあります" : "新規フォルダを作成しました";
}

const DIALOG_TITLES: Record<NameDialogType, string> = {
  new_file: "新規マークダウンファイル作成",
  new_dir: "新規フォルダ作成",
  rename: "名前の変更",
};

export interface BrowserState {
  rootFolder: RootFolder | null;
  history: RootHistory;
  listings: Listings;
  expanded: Readonly<Record<string, boolean>>;
  flatFiles: readonly FileEntry[];
  typeFilter: TypeFilter;
  filesOnly: boolean;
  sortKey: SortKey;
  sortDirection: SortDirection;
  itemMenu: ItemMenu | null;
  nameDialog: NameDialog | null;
}

const START: BrowserState = {
  rootFolder: null,
  history: EMPTY_HISTORY,
  listings: new Map(),
  expanded: {},
  flatFiles: [],
  typeFilter: "all",
  filesOnly: false,
  sortKey: "name",
  sortDirection: "asc",
  itemMenu: null,
  nameDialog: null,
};

/** How a new root folder affects the history. */
type HistoryMove = "record" | { position: number };

/** What the browser's flows need of the rest of the page. */
export interface FileBrowserDeps {
  showToast(message: string): void;
  editor: Pick<EditorArea, "now" | "setOpenDocument" | "closeDocument">;
  reloadRecent(folder: string | null): void;
  rebuildIndex(folder: string | null): void;
  /** Opens a file the browser created. */
  openDocument(path: string): void;
}

/**
 * More rows than the tree shows at once (32 px each, a few drawn on either side of the view): a large
 * folder's first rows are asked for on their own, and drawn before its whole listing has arrived.
 */
const FIRST_ROWS = 100;

/**
 * Folder listings, and for a folder whose drawn listing holds only its first rows, the whole listing
 * drawn before them: the whole listing that follows keeps that one's entries, so no row draws again.
 */
class HeldListings {
  private readonly wholeBefore = new Map<string, readonly FileEntry[]>();

  /** The listings with the folder's entries replaced; the same map when nothing in them changed. */
  whole(listings: Listings, path: string, entries: readonly FileEntry[]): Listings {
    const drawn = listings.get(path);
    const kept = keptListing(this.wholeBefore.get(path) ?? drawn, entries);
    this.wholeBefore.delete(path);
    return kept === drawn ? listings : new Map(listings).set(path, kept);
  }

  /** The listings with the folder's first entries in place of what it held, until its whole listing comes. */
  first(listings: Listings, path: string, entries: readonly FileEntry[]): Listings {
    const drawn = listings.get(path);
    if (drawn && !this.wholeBefore.has(path)) this.wholeBefore.set(path, drawn);
    const kept = keptListing(this.wholeBefore.get(path), entries);
    return kept === drawn ? listings : new Map(listings).set(path, kept);
  }

  clear() {
    this.wholeBefore.clear();
  }
}

const withExpanded = (expanded: BrowserState["expanded"], path: string) =>
  expanded[path] === true ? expanded : { ...expanded, [path]: true };

/**
 * The file browser, made once per page outside React: root folder and history, folder listings, flat
 * list, filters, item menu, name dialog. Each flow reads the state as of now and drops an answer that a
 * newer request made stale: root folder changes are one line, folder listings one per folder, the flat
 * list its own.
 */
export function createFileBrowser(deps: FileBrowserDeps) {
  const store = createStore<BrowserState>(START);
  const now = store.get;
  const update = store.set;
  const rootChanges = latestOnly();
  const flatLists = latestOnly();
  const folderListings = latestOnlyPer<string>();
  const toast = deps.showToast;

  const held = new HeldListings();
  const withListing = (listings: Listings, path: string, entries: readonly FileEntry[]) => held.whole(listings, path, entries);
  /** A listing drawn by listToDraw: the whole one, or the first rows until it comes. */
  const withDrawn = (listings: Listings, path: string, tree: DirectoryTree, whole: boolean) =>
    whole ? held.whole(listings, path, tree.entries) : held.first(listings, path, tree.entries);

  const rootPath = () => now().rootFolder?.path ?? null;

  /**
   * Lists a folder to draw it: first its first rows in the tree's order, which `show` gets (with `whole`
   * true when they are the whole folder) and tells whether it drew them; then, for a larger folder, its
   * whole listing, which takes their place unless a newer listing of the folder began. The whole listing
   * is asked for only then: its answer, which takes the window a while to hand over, must not hold back
   * the first rows' frame. Rejects with the whole listing's failure when the first rows failed too.
   */
  const listToDraw = async (path: string, listing: StillLatest, show: (tree: DirectoryTree, whole: boolean) => boolean) => {
    const { sortKey, sortDirection } = now();
    let head: DirectoryHead | null = null;
    try {
      head = await invoke("get_directory_head", { dirPath: path, sortKey, sortDirection, locale: treeNameLocale, count: FIRST_ROWS });
    } catch {
      // The whole listing answers instead, or tells the failure.
    }
    if (head === null) {
      show(await invoke("get_directory_entries", { dirPath: path }), true);
      return;
    }
    const complete = head.total <= head.listing.entries.length;
    if (!show(head.listing, complete) || complete) return;
    // Compact: the window carries it to the page in a quarter of the whole listing's time.
    invoke("get_directory_compact", { dirPath: path }).then(
      (compact) => {
        if (listing()) update((s) => ({ listings: withListing(s.listings, path, compactEntries(compact)) }));
      },
      (error) => console.error(`Failed to list folder ${path}:`, error),
    );
  };

  const adoptRoot = (path: string, tree: DirectoryTree, move: HistoryMove, listing: StillLatest, whole = true) => {
    const fresh = listing();
    update((s) => {
      const root = s.rootFolder;
      const same = root?.path === path && root.name === tree.current_name && root.hasParent === tree.has_parent;
      const history = move === "record" ? recordRoot(s.history, path) : { ...s.history, position: move.position };
      return {
        rootFolder: same ? root : { path, name: tree.current_name, hasParent: tree.has_parent },
        listings: fresh ? withDrawn(s.listings, path, tree, whole) : s.listings,
        expanded: withExpanded(s.expanded, path),
        history: history.position === s.history.position && history.entries === s.history.entries ? s.history : history,
      };
    });
  };

  /** Lists the folder and makes it the root folder; false when refused, failed or overtaken. */
  const goToRoot = async (path: string, move: HistoryMove): Promise<boolean> => {
    if (isFilesystemRoot(path)) {
      toast(WHOLE_FILESYSTEM_REFUSED);
      return false;
    }
    const stillLatest = rootChanges.begin();
    const listing = folderListings.begin(path);
    let adopted = false;
    try {
      await listToDraw(path, listing, (tree, whole) => {
        if (!stillLatest()) return false;
        adoptRoot(path, tree, move, listing, whole);
        adopted = true;
        return true;
      });
    } catch (error) {
      if (stillLatest()) window.alert(`フォルダの移動に失敗しました: ${errorText(error)}`);
      return false;
    }
    return adopted;
  };

  const loadFlatFiles = async () => {
    const root = rootPath();
    if (!root) return;
    const stillLatest = flatLists.begin();
    try {
      const files = await invoke("get_flat_files", { dirPath: root });
      if (stillLatest()) update((s) => ({ flatFiles: keptListing(s.flatFiles, files) }));
    } catch (error) {
      console.error("Failed to load flat files:", error);
    }
  };

  /** Lists the folder again; false when that failed. */
  const relist = async (path: string): Promise<boolean> => {
    const stillLatest = folderListings.begin(path);
    try {
      const tree = await invoke("get_directory_entries", { dirPath: path });
      if (stillLatest()) update((s) => ({ listings: withListing(s.listings, path, tree.entries) }));
      return true;
    } catch (error) {
      console.error(`Failed to refresh folder ${path}:`, error);
      return false;
    }
  };

  /** The flat list (in files-only mode) and the recent list follow a change inside the root folder. */
  const followChange = () => {
    if (now().filesOnly) void loadFlatFiles();
    deps.reloadRecent(rootPath());
  };

  const refreshFolder = async (path: string) => {
    if (await relist(path)) followChange();
  };

  const markExpanded = (path: string) => update((s) => ({ expanded: withExpanded(s.expanded, path) }));
  const rebuildIndex = deps.rebuildIndex;

  const closeNameDialog = () => update(() => ({ nameDialog: null }));

  /**
   * A new file (opened once created) or folder in the folder. Creating leaves an item of that name
   * alone and answers its path, so whether it was there is asked first: the toast must not claim a
   * creation that did not happen.
   */
  const create = async (kind: "file" | "folder", folder: string, name: string) => {
    const itemName = kind === "file" ? newFileName(name) : name;
    let path: string;
    let existed: boolean;
    try {
      const before = await invoke("resolve_path_type", { inputPath: `${folder}/${itemName}`, baseDir: folder });
      existed = before.exists;
      path =
        kind === "file"
          ? await invoke("create_new_file", { parentDir: folder, name: itemName })
          : await invoke("create_new_directory", { parentDir: folder, name: itemName });
    } catch (error) {
      window.alert(`作成に失敗しました: ${errorText(error)}`);
      return;
    }
    await refreshFolder(folder);
    rebuildIndex(rootPath());
    markExpanded(folder);
    if (kind === "file") deps.openDocument(path);
    toast(createdToast(kind, existed));
  };

  const rename = async (itemPath: string, name: string) => {
    const newPath = renamedPath(itemPath, name);
    try {
      await invoke("rename_item", { oldPath: itemPath, newPath });
    } catch (error) {
      window.alert(`名前変更に失敗しました: ${errorText(error)}`);
      return;
    }
    const { editor } = deps;
    const open = editor.now().openDocument;
    const moved = open && pathAfterRename(open.path, itemPath, newPath);
    if (open && moved) editor.setOpenDocument({ path: moved, name: moved === newPath ? name : open.name });
    const wasRoot = rootPath() === itemPath;
    if (wasRoot) await goToRoot(newPath, "record");
    await refreshFolder(beforeLastSlash(itemPath));
    rebuildIndex(wasRoot ? newPath : rootPath());
    toast("名前を変更しました");
  };

  return {
    store,
    now,
    /** Refuses a filesystem root, else lists the folder and makes it the root folder. */
    makeRootFolder: (path: string) => goToRoot(path, "record"),
    /** True until another root folder change begins (or one under way is dropped). */
    watchRoot: (): StillLatest => rootChanges.watch(),

    /**
     * Stores a folder listing already fetched (opening a document does this for its folder), marks
     * the folder expanded and, when asked, makes it the root folder without the refusal of roots.
     */
    showFolder(path: string, tree: DirectoryTree, asRoot: boolean) {
      const listing = folderListings.begin(path);
      if (!asRoot) {
        update((s) => ({ listings: withListing(s.listings, path, tree.entries), expanded: withExpanded(s.expanded, path) }));
        return;
      }
      rootChanges.drop();
      adoptRoot(path, tree, "record", listing);
    },

    async goBack() {
      const target = historyStep(now().history, -1);
      if (target) await goToRoot(target.path, { position: target.position });
    },

    async goForward() {
      const target = historyStep(now().history, 1);
      if (target) await goToRoot(target.path, { position: target.position });
    },

    async goUp() {
      const current = rootPath();
      if (!current) return;
      const stillLatest = rootChanges.begin();
      try {
        const parent = await invoke("get_parent_path", { filePath: current });
        if (!stillLatest() || parent === null) return;
        if (isFilesystemRoot(parent)) {
          toast(WHOLE_FILESYSTEM_REFUSED);
          return;
        }
        const listing = folderListings.begin(parent);
        await listToDraw(parent, listing, (tree, whole) => {
          if (!stillLatest()) return false;
          adoptRoot(parent, tree, "record", listing, whole);
          return true;
        });
      } catch (error) {
        if (stillLatest()) console.error("Navigation root up failed:", error);
      }
    },

    /** Collapses an expanded folder; otherwise loads its listing when needed and expands it. */
    async toggleFolder(path: string) {
      const state = now();
      if (state.expanded[path]) {
        update((s) => ({ expanded: { ...s.expanded, [path]: false } }));
        return;
      }
      if (state.listings.has(path)) {
        markExpanded(path);
        return;
      }
      const stillLatest = folderListings.begin(path);
      try {
        await listToDraw(path, stillLatest, (tree, whole) => {
          if (!stillLatest()) return false;
          update((s) => ({
            listings: withDrawn(s.listings, path, tree, whole),
            expanded: withExpanded(s.expanded, path),
          }));
          return true;
        });
      } catch (error) {
        if (stillLatest()) window.alert(`フォルダの展開に失敗しました: ${errorText(error)}`);
      }
    },

    refreshFolder,
    loadFlatFiles,

    /** After a change made elsewhere (an applied patch): the folders among these that the tree holds, else the flat list. */
    async refreshFolders(folders: readonly string[]) {
      const root = rootPath();
      const inTree = (folder: string) => root !== null && (folder === root || isInside(folder, root));
      const drawn = [...new Set(folders)].filter((folder) => inTree(folder) && now().listings.has(folder));
      // Once for all of them: the flat and recent lists do not depend on which folder changed.
      const listed = await Promise.all(drawn.map(relist));
      if (drawn.length === 0 || listed.includes(true)) followChange();
    },

    setTypeFilter: (typeFilter: TypeFilter) => update(() => ({ typeFilter })),
    toggleFilesOnly: () => update((s) => ({ filesOnly: !s.filesOnly })),
    setSortKey: (sortKey: SortKey) => update(() => ({ sortKey })),
    toggleSortDirection: () => update((s) => ({ sortDirection: s.sortDirection === "asc" ? "desc" : "asc" })),

    openItemMenu: (item: BrowserItem, point: { x: number; y: number }) => update(() => ({ itemMenu: { ...item, x: point.x, y: point.y } })),
    closeItemMenu: () => update((s) => (s.itemMenu ? { itemMenu: null } : {})),

    openNameDialog: (type: NameDialogType, targetPath: string, input = "") =>
      update(() => ({ nameDialog: { type, targetPath, title: DIALOG_TITLES[type], input, problem: null } })),
    setNameInput: (input: string) => update((s) => (s.nameDialog ? { nameDialog: { ...s.nameDialog, input, problem: null } } : {})),
    closeNameDialog,

    /** Runs the dialog with its typed name; a name that would reach another folder keeps it open. */
    async confirmNameDialog() {
      const dialog = now().nameDialog;
      if (!dialog) return;
      const name = dialog.input.trim();
      const problem = name === "" ? null : nameProblem(name);
      if (problem) {
        update((s) => (s.nameDialog ? { nameDialog: { ...s.nameDialog, problem } } : {}));
        return;
      }
      closeNameDialog();
      if (name === "") return;
      if (dialog.type === "rename") await rename(dialog.targetPath, name);
      else await create(dialog.type === "new_file" ? "file" : "folder", dialog.targetPath, name);
    },

    /** Deletes after the confirmation box; a deleted root folder empties the browser. */
    async deleteItem(item: BrowserItem) {
      const { editor } = deps;
      const touchesOpen = (path: string | undefined) => path !== undefined && (path === item.path || isInside(path, item.path));
      const open = editor.now().openDocument;
      let question = `${item.isDir ? "フォルダ" : "ファイル"}「${item.name}」を削除してもよろしいですか？`;
      // The editor's text goes with the file: unsaved edits must not vanish without a word.
      if (open && touchesOpen(open.path) && !editor.now().saved) {
        question += `\n\n開いている「${open.name}」の未保存の変更も失われます。`;
      }
      if (!window.confirm(question)) return;
      try {
        await invoke("delete_item", { path: item.path });
      } catch (error) {
        window.alert(`削除に失敗しました: ${errorText(error)}`);
        return;
      }
      if (touchesOpen(editor.now().openDocument?.path)) editor.closeDocument();
      if (rootPath() === item.path) {
        rootChanges.drop();
        flatLists.drop();
        folderListings.dropAll();
        held.clear();
        update(() => ({ rootFolder: null, history: EMPTY_HISTORY, listings: new Map(), expanded: {}, flatFiles: [] }));
      } else {
        await refreshFolder(beforeLastSlash(item.path));
        rebuildIndex(rootPath());
      }
      toast("削除しました");
    },

    async revealInFolder(path: string) {
      try {
        await invoke("reveal_in_folder", { path });
        toast("Finderで表示しました");
      } catch (error) {
        window.alert(`Finderで開くのに失敗しました: ${errorText(error)}`);
      }
    },

    async openInTerminal(dirPath: string) {
      try {
        await invoke("open_in_terminal", { dirPath });
        toast("ターミナルを起動しました");
      } catch (error) {
        window.alert(`ターミナルで開くのに失敗しました: ${errorText(error)}`);
      }
    },
  };
}

export type FileBrowserArea = ReturnType<typeof createFileBrowser>;

/** The flat list follows the root folder while files-only mode is on. */
export function useFlatListFollowsRoot(area: FileBrowserArea): void {
  const filesOnly = useStore(area.store, (s) => s.filesOnly);
  const rootPath = useStore(area.store, (s) => s.rootFolder?.path ?? null);
  useEffect(() => {
    if (filesOnly && rootPath) void area.loadFlatFiles();
  }, [area, filesOnly, rootPath]);
}
