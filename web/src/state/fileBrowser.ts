import { useEffect, useMemo, useRef, useState, type RefObject } from "react";
import { errorText, invoke } from "../bridge";
import { keptListing, type Listings, type SortDirection, type SortKey, type TypeFilter } from "../files/entries";
import { nameProblem, newFileName } from "../files/names";
import { beforeLastSlash, isFilesystemRoot, isInside, pathAfterRename, renamedPath, WHOLE_FILESYSTEM_REFUSED } from "../files/paths";
import { EMPTY_HISTORY, historyStep, recordRoot, type RootHistory } from "../files/rootHistory";
import type { DirectoryTree, FileEntry } from "../generated/bridge";
import { areasOf, type AreasRef } from "./areas";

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

type Update = (change: (state: BrowserState) => Partial<BrowserState>) => void;

/** How a new root folder affects the history. */
type HistoryMove = "record" | { position: number };

interface Context {
  latest: RefObject<BrowserState>;
  update: Update;
  showToast: RefObject<(message: string) => void>;
  areas: AreasRef;
}

/** The listings with the folder's entries replaced; the same map when nothing in them changed, so no row draws again. */
function withListing(listings: Listings, path: string, entries: readonly FileEntry[]): Listings {
  const old = listings.get(path);
  const kept = keptListing(old, entries);
  return kept === old ? listings : new Map(listings).set(path, kept);
}

const withExpanded = (expanded: BrowserState["expanded"], path: string) =>
  expanded[path] === true ? expanded : { ...expanded, [path]: true };

/** Only what changed, so that an answer equal to what is drawn draws nothing again. */
function changed(state: BrowserState, next: Partial<BrowserState>): Partial<BrowserState> {
  const delta: Partial<BrowserState> = {};
  for (const key of Object.keys(next) as (keyof BrowserState)[]) {
    if (next[key] !== state[key]) (delta as Record<string, unknown>)[key] = next[key];
  }
  return delta;
}

/**
 * The browser's flows. Each reads the state as of the latest render and drops an answer that a newer
 * request made stale: root folder changes by one counter, folder listings by one per folder, the flat
 * list by its own.
 */
function browserFlows({ latest, update, showToast, areas }: Context) {
  let rootTicket = 0;
  let flatTicket = 0;
  let listingSequence = 0;
  const listingTickets = new Map<string, number>();
  const toast = (message: string) => showToast.current(message);

  const claimListing = (path: string) => {
    listingTickets.set(path, ++listingSequence);
    return listingSequence;
  };
  const isLatestListing = (path: string, ticket: number) => listingTickets.get(path) === ticket;
  const rootPath = () => latest.current.rootFolder?.path ?? null;

  const adoptRoot = (path: string, tree: DirectoryTree, move: HistoryMove, listing: number) => {
    const fresh = isLatestListing(path, listing);
    update((s) => {
      const root = s.rootFolder;
      const same = root?.path === path && root.name === tree.current_name && root.hasParent === tree.has_parent;
      const history = move === "record" ? recordRoot(s.history, path) : { ...s.history, position: move.position };
      return changed(s, {
        rootFolder: same ? root : { path, name: tree.current_name, hasParent: tree.has_parent },
        listings: fresh ? withListing(s.listings, path, tree.entries) : s.listings,
        expanded: withExpanded(s.expanded, path),
        history: history.position === s.history.position && history.entries === s.history.entries ? s.history : history,
      });
    });
  };

  /** Lists the folder and makes it the root folder; false when refused, failed or overtaken. */
  const goToRoot = async (path: string, move: HistoryMove): Promise<boolean> => {
    if (isFilesystemRoot(path)) {
      toast(WHOLE_FILESYSTEM_REFUSED);
      return false;
    }
    const ticket = ++rootTicket;
    const listing = claimListing(path);
    let tree: DirectoryTree;
    try {
      tree = await invoke("get_directory_entries", { dirPath: path });
    } catch (error) {
      if (ticket === rootTicket) window.alert(`フォルダの移動に失敗しました: ${errorText(error)}`);
      return false;
    }
    if (ticket !== rootTicket) return false;
    adoptRoot(path, tree, move, listing);
    return true;
  };

  const loadFlatFiles = async () => {
    const root = rootPath();
    if (!root) return;
    const ticket = ++flatTicket;
    try {
      const files = await invoke("get_flat_files", { dirPath: root });
      if (ticket === flatTicket) update((s) => changed(s, { flatFiles: keptListing(s.flatFiles, files) }));
    } catch (error) {
      console.error("Failed to load flat files:", error);
    }
  };

  const refreshFolder = async (path: string) => {
    const ticket = claimListing(path);
    try {
      const tree = await invoke("get_directory_entries", { dirPath: path });
      if (isLatestListing(path, ticket)) update((s) => changed(s, { listings: withListing(s.listings, path, tree.entries) }));
      if (latest.current.filesOnly) void loadFlatFiles();
      void areasOf(areas).recent.reload(rootPath());
    } catch (error) {
      console.error(`Failed to refresh folder ${path}:`, error);
    }
  };

  const markExpanded = (path: string) => update((s) => changed(s, { expanded: withExpanded(s.expanded, path) }));
  const rebuildIndex = (folder: string | null) => void areasOf(areas).searchIndex.rebuild(folder);

  const closeNameDialog = () => update(() => ({ nameDialog: null }));

  /**
   * A new file (opened once created) or folder in the folder. Creating leaves an item of that name
   * alone and answers its path, so whether it was there is asked first: the toast must not claim a
   * creation that did not happen.
   */
  const create = async (kind: "file" | "folder", folder: string, name: string) => {
    const itemName = kind === "file" ? newFileName(name) : name;
    let path: string;
    let existed = false;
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
    if (kind === "file") areasOf(areas).documents.open(path);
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
    const { editor } = areasOf(areas);
    const open = editor.documentRef.current;
    const moved = open && pathAfterRename(open.path, itemPath, newPath);
    if (open && moved) editor.setOpenDocument({ path: moved, name: moved === newPath ? name : open.name });
    const wasRoot = rootPath() === itemPath;
    if (wasRoot) await goToRoot(newPath, "record");
    await refreshFolder(beforeLastSlash(itemPath));
    rebuildIndex(wasRoot ? newPath : rootPath());
    toast("名前を変更しました");
  };

  return {
    /** Refuses a filesystem root, else lists the folder and makes it the root folder. */
    makeRootFolder: (path: string) => goToRoot(path, "record"),

    /**
     * Stores a folder listing already fetched (opening a document does this for its folder), marks
     * the folder expanded and, when asked, makes it the root folder without the refusal of roots.
     */
    showFolder(path: string, tree: DirectoryTree, asRoot: boolean) {
      const listing = claimListing(path);
      if (!asRoot) {
        update((s) => changed(s, { listings: withListing(s.listings, path, tree.entries), expanded: withExpanded(s.expanded, path) }));
        return;
      }
      ++rootTicket;
      adoptRoot(path, tree, "record", listing);
    },

    async goBack() {
      const target = historyStep(latest.current.history, -1);
      if (target) await goToRoot(target.path, { position: target.position });
    },

    async goForward() {
      const target = historyStep(latest.current.history, 1);
      if (target) await goToRoot(target.path, { position: target.position });
    },

    async goUp() {
      const current = rootPath();
      if (!current) return;
      const ticket = ++rootTicket;
      try {
        const parent = await invoke("get_parent_path", { filePath: current });
        if (ticket !== rootTicket || parent === null) return;
        if (isFilesystemRoot(parent)) {
          toast(WHOLE_FILESYSTEM_REFUSED);
          return;
        }
        const listing = claimListing(parent);
        const tree = await invoke("get_directory_entries", { dirPath: parent });
        if (ticket === rootTicket) adoptRoot(parent, tree, "record", listing);
      } catch (error) {
        if (ticket === rootTicket) console.error("Navigation root up failed:", error);
      }
    },

    /** Collapses an expanded folder; otherwise loads its listing when needed and expands it. */
    async toggleFolder(path: string) {
      const state = latest.current;
      if (state.expanded[path]) {
        update((s) => ({ expanded: { ...s.expanded, [path]: false } }));
        return;
      }
      if (state.listings.has(path)) {
        markExpanded(path);
        return;
      }
      const ticket = claimListing(path);
      let tree: DirectoryTree;
      try {
        tree = await invoke("get_directory_entries", { dirPath: path });
      } catch (error) {
        if (isLatestListing(path, ticket)) window.alert(`フォルダの展開に失敗しました: ${errorText(error)}`);
        return;
      }
      if (!isLatestListing(path, ticket)) return;
      update((s) => changed(s, { listings: withListing(s.listings, path, tree.entries), expanded: withExpanded(s.expanded, path) }));
    },

    refreshFolder,
    loadFlatFiles,

    /** After a change made elsewhere (an applied patch): the folders among these that the tree holds, else the flat list. */
    async refreshFolders(folders: readonly string[]) {
      const root = rootPath();
      const inTree = (folder: string) => root !== null && (folder === root || isInside(folder, root));
      const drawn = [...new Set(folders)].filter((folder) => inTree(folder) && latest.current.listings.has(folder));
      if (drawn.length > 0) {
        await Promise.all(drawn.map(refreshFolder));
        return;
      }
      if (latest.current.filesOnly) void loadFlatFiles();
      void areasOf(areas).recent.reload(rootPath());
    },

    setTypeFilter: (typeFilter: TypeFilter) => update(() => ({ typeFilter })),
    toggleFilesOnly: () => update((s) => ({ filesOnly: !s.filesOnly })),
    setSortKey: (sortKey: SortKey) => update(() => ({ sortKey })),
    toggleSortDirection: () => update((s) => ({ sortDirection: s.sortDirection === "asc" ? "desc" : "asc" })),

    openItemMenu: (item: BrowserItem, point: { x: number; y: number }) =>
      update(() => ({ itemMenu: { ...item, x: point.x, y: point.y } })),
    closeItemMenu: () => update((s) => (s.itemMenu ? { itemMenu: null } : {})),

    openNameDialog: (type: NameDialogType, targetPath: string, input = "") =>
      update(() => ({ nameDialog: { type, targetPath, title: DIALOG_TITLES[type], input, problem: null } })),
    setNameInput: (input: string) =>
      update((s) => (s.nameDialog ? { nameDialog: { ...s.nameDialog, input, problem: null } } : {})),
    closeNameDialog,

    /** Runs the dialog with its typed name; a name that would reach another folder keeps it open. */
    async confirmNameDialog() {
      const dialog = latest.current.nameDialog;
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
      const { editor } = areasOf(areas);
      const touchesOpen = (path: string | undefined) => path !== undefined && (path === item.path || isInside(path, item.path));
      const open = editor.documentRef.current;
      let question = `${item.isDir ? "フォルダ" : "ファイル"}「${item.name}」を削除してもよろしいですか？`;
      // The editor's text goes with the file: unsaved edits must not vanish without a word.
      if (open && touchesOpen(open.path) && !editor.savedRef.current) {
        question += `\n\n開いている「${open.name}」の未保存の変更も失われます。`;
      }
      if (!window.confirm(question)) return;
      try {
        await invoke("delete_item", { path: item.path });
      } catch (error) {
        window.alert(`削除に失敗しました: ${errorText(error)}`);
        return;
      }
      if (touchesOpen(editor.documentRef.current?.path)) editor.closeDocument();
      if (rootPath() === item.path) {
        ++rootTicket;
        ++flatTicket;
        listingTickets.clear();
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

export type FileBrowserFlows = ReturnType<typeof browserFlows>;
export type FileBrowser = BrowserState & FileBrowserFlows;

/** The file browser: root folder and history, folder listings, flat list, filters, item menu, name dialog. */
export function useFileBrowser(showToast: (message: string) => void, areas: AreasRef): FileBrowser {
  const [state, setState] = useState<BrowserState>(START);
  const latest = useRef(state);
  latest.current = state;
  const toastRef = useRef(showToast);
  toastRef.current = showToast;

  const [flows] = useState(() =>
    browserFlows({
      latest,
      update: (change) =>
        setState((s) => {
          const delta = change(s);
          return Object.keys(delta).length > 0 ? { ...s, ...delta } : s;
        }),
      showToast: toastRef,
      areas,
    }),
  );

  // The flat list follows the root folder while files-only mode is on.
  const rootPath = state.rootFolder?.path ?? null;
  useEffect(() => {
    if (state.filesOnly && rootPath) void flows.loadFlatFiles();
  }, [flows, state.filesOnly, rootPath]);

  return useMemo(() => ({ ...state, ...flows }), [state, flows]);
}
